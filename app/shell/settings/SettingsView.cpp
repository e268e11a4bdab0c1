/*
 * Builds the settings window's four tab pages, each a widget that reads AppState or UpdateControls
 * and redraws itself from their change signals. User edits go straight into a setter. The pattern,
 * threshold and model pages then redraw from AppSettings' changed signals and ask AppState to
 * apply the settings. The folders page hands both folders to AppState::chooseFolders instead. Free
 * functions convert between the threshold slider's integer stops and stored fractions, format the
 * percentage and the last-check instant, and supply the sample document for the naming preview.
 * SettingsView keeps the selected tab and AppState::settingsTab in step in both directions.
 */
#include "app/shell/settings/SettingsView.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "app/shell/look/ElidedLabel.h"
#include "app/screens/common/Formatting.h"
#include "app/shell/state/AppState.h"
#include "app/shell/look/FolderChooser.h"
#include "app/shell/look/Icons.h"
#include "app/shell/look/ShellStyle.h"
#include "app/shell/state/UpdateControls.h"
#include "app/shell/state/Version.h"

namespace tavelo {

namespace {

// The slider's top value rather than its count: values 0 through 8 make nine positions, and
// sliderStopForThreshold clamps into this same range.
constexpr int kSliderStops = 8;  // 0.6 to 1.0 in steps of 0.05

// A wrapped explanatory line, sized at 85 % of the inherited point size and given the palette's
// placeholder colour so it reads as secondary text under a group.
QLabel* noteLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  label->setPalette(palette);
  return label;
}

// The same dimmed text colour as noteLabel, without changing the widget's size or wrapping.
void makeSecondary(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  widget->setPalette(palette);
}

// A group of rows drawn as one framed block, as a grouped form shows them.
QFrame* groupFrame(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setFrameShape(QFrame::StyledPanel);
  return frame;
}

// A folder not yet set shows missingValueText instead of an empty label; the path's narrow string
// is read as UTF-8 by QString::fromStdString.
QString pathText(const std::optional<std::filesystem::path>& folder) {
  return folder ? QString::fromStdString(folder->string()) : missingValueText;
}

}  // namespace

// The first non-empty variable wins, in POSIX precedence, so an empty LC_ALL does not hide LC_TIME
// or LANG.
std::string userTimeLocale() {
  QByteArray chosen;
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    chosen = qgetenv(variable);
    if (!chosen.isEmpty()) break;
  }
  // "de_DE.UTF-8@euro": the language and region only.
  const qsizetype end = chosen.indexOf('.') >= 0 ? chosen.indexOf('.') : chosen.indexOf('@');
  // Cuts at the first '.', or at '@' when there is no '.': "de_DE.UTF-8@euro" and "de_DE@euro"
  // both end as "de_DE", since a cut at the dot drops the modifier too.
  if (end >= 0) chosen.truncate(end);
  // "C" and "POSIX" name no language or region, so the application's own locale is handed to ICU
  // instead.
  if (chosen.isEmpty() || chosen == "C" || chosen == "POSIX") return appLocale();
  return chosen.toStdString();
}

// Uses ICU's medium date style with its short time style for the given locale, in ICU's default
// time zone.
QString lastCheckText(const QDateTime& instant, const std::string& locale) {
  const std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale(locale.c_str())));
  // When ICU cannot build a formatter for the locale, the instant is shown in Qt's ISO 8601 form
  // instead of an empty label.
  if (!format) return instant.toString(Qt::ISODate);
  icu::UnicodeString text;
  // UDate is milliseconds since the epoch held in a double, so the Qt instant passes over with no
  // unit conversion.
  format->format(static_cast<UDate>(instant.toMSecsSinceEpoch()), text);
  // UnicodeString stores UTF-16 code units, the same layout as QChar, so its buffer is copied as
  // is; the explicit length matters because getBuffer is not guaranteed to be NUL-terminated.
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}


const RenameFields& templateSampleFields() {
  // C++ initialises this static once, on the first call, and every later call returns the same
  // object by reference.
  static const RenameFields fields = [] {
    RenameFields sample;
    // A fixed date, so the preview's year and month folders, which proposedPath derives from it,
    // do not move with the clock.
    sample.date = DocumentDate::make(2026, 9, 2);
    sample.vendor = "Free";
    sample.amount = Decimal::parse("59.99");
    sample.currency = "EUR";
    sample.invoiceNumber = "F-1042";
    return sample;
  }();
  return fields;
}

// No range check is made: stop 9 would give 21 / 20 = 1.05, so callers pass only the slider's
// values 0 to 8.
double thresholdForSliderStop(int stop) {
  // Computed from the stop rather than by adding 0.05 steps: 0.6 + 4 × 0.05
  // is 0.8000000000000002, and documents read at exactly 0.8 would wait.
  return (12 + stop) / 20.0;
}

int sliderStopForThreshold(double threshold) {
  // Infinities go to the nearer end: +inf to stop 8 and -inf to stop 0. NaN fails threshold > 0
  // and lands on stop 0.
  if (!std::isfinite(threshold)) return threshold > 0 ? kSliderStops : 0;
  // The inverse of (12 + stop) / 20 rounded to the nearest stop: 0.8 gives round(16) - 12 = 4, and
  // 0.83 gives round(16.6) - 12 = 5.
  const double stop = std::round(threshold * 20.0) - 12.0;
  // Clamped while still a double, so a hand-edited 50 becomes 988 and then 8 before the int cast;
  // 0.3 gives -6 and becomes 0.
  return static_cast<int>(std::clamp(stop, 0.0, double(kSliderStops)));
}

QString thresholdPercentText(double threshold) {
  const double percent = threshold * 100.0;
  // Past the 64-bit range (only a hand-edited value gets there) the digits of
  // the rounded value are shown as they come.
  if (std::isfinite(percent) && std::fabs(percent) < 9.2e18) {
    // llround gives the nearest whole percent with halves away from zero, and printing a long long
    // avoids decimals or an exponent: 0.83 shows as "83 %".
    return QString::number(static_cast<long long>(std::llround(percent))) + QStringLiteral(" %");
  }
  // Here the value stays a double; 'f' with zero decimals prints every integer digit rather than
  // scientific notation.
  return QString::number(std::round(percent), 'f', 0) + QStringLiteral(" %");
}

// MARK: Folders

FoldersSettings::FoldersSettings(AppState& state, FolderPicker pickFolder, QWidget* parent)
    : QWidget(parent), m_state(state), m_pickFolder(std::move(pickFolder)) {
  auto* layout = new QVBoxLayout(this);
  auto* group = groupFrame(this);
  auto* form = new QFormLayout(group);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  // Builds one form row: an elided, right-aligned, dimmed path label beside a change button. The
  // label is handed back through pathLabel so update can fill it, and `watched` tells change which
  // of the two folders the button replaces.
  const auto row = [&](const QString& title, QLabel*& pathLabel, const QString& name, bool watched) {
    auto* field = new QWidget(group);
    auto* fieldLayout = new QHBoxLayout(field);
    fieldLayout->setContentsMargins(0, 0, 0, 0);
    auto* path = new ElidedLabel(field);
    // Object names derive from `name`: inboxPath and inboxChange, destinationPath and
    // destinationChange.
    path->setObjectName(name + QStringLiteral("Path"));
    path->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    makeSecondary(path);
    auto* button = new QPushButton(tr("Changer…"), field);
    button->setObjectName(name + QStringLiteral("Change"));
    fieldLayout->addWidget(path, 1);
    fieldLayout->addWidget(button);
    form->addRow(title, field);
    pathLabel = path;
    connect(button, &QPushButton::clicked, this, [this, watched] { change(watched); });
  };
  row(tr("Dossier surveillé"), m_inboxPath, QStringLiteral("inbox"), true);
  row(tr("Destination"), m_destinationPath, QStringLiteral("destination"), false);
  layout->addWidget(group);
  m_note = noteLabel({}, this);
  m_note->setObjectName(QStringLiteral("foldersNote"));
  layout->addWidget(m_note);
  layout->addStretch(1);

  // The paths come from the folders and the page's enabled state from the phase, so either signal
  // redraws the whole page.
  connect(&m_state, &AppState::foldersChanged, this, &FoldersSettings::update);
  connect(&m_state, &AppState::phaseChanged, this, &FoldersSettings::update);
  // Run once here so the page shows the current state before any signal fires.
  update();
}

void FoldersSettings::update() {
  // The members are typed QLabel*, but row only ever stores ElidedLabel objects in them, which is
  // what makes this static_cast hold.
  static_cast<ElidedLabel*>(m_inboxPath)->setFullText(pathText(m_state.inboxFolder()));
  static_cast<ElidedLabel*>(m_destinationPath)->setFullText(pathText(m_state.destinationFolder()));
  m_note->setText(m_state.isDemo()
                      ? tr("Mode démonstration : dossiers fixes dans le dossier de données de l'application.")
                      : tr("Les documents déjà classés restent où ils sont. Tavelo ne supprime ni n'écrase jamais un "
                           "fichier."));
  // Disabled as a whole, buttons included, in demo mode and in every phase but running (starting,
  // onboarding, fatal).
  setEnabled(!m_state.isDemo() && m_state.phase().kind == AppState::Phase::Kind::running);
}

// Opens the picker at the folder being replaced; a cancel returns nothing and leaves everything as
// it was.
void FoldersSettings::change(bool watched) {
  const QString message = watched ? tr("Dossier surveillé") : tr("Destination");
  const auto chosen = m_pickFolder(message, watched ? m_state.inboxFolder() : m_state.destinationFolder());
  if (!chosen) return;
  if (watched) {
    const auto destination = m_state.destinationFolder();
    // chooseFolders needs both folders, so the other one comes from the state; when it is unset
    // the choice is dropped without a message.
    if (!destination) return;
    m_state.chooseFolders(*chosen, *destination);
  } else {
    const auto inbox = m_state.inboxFolder();
    if (!inbox) return;
    m_state.chooseFolders(*inbox, *chosen);
  }
}

// MARK: Template

TemplateSettings::TemplateSettings(AppState& state, QWidget* parent) : QWidget(parent), m_state(state) {
  AppSettings& settings = m_state.settings();
  const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  auto* layout = new QVBoxLayout(this);
  auto* group = groupFrame(this);
  auto* form = new QFormLayout(group);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

  // Starts with the stored pattern; update keeps the field in step with later outside changes.
  m_pattern = new QLineEdit(settings.templatePattern(), group);
  m_pattern->setObjectName(QStringLiteral("templatePattern"));
  m_pattern->setFont(mono);
  form->addRow(tr("Modèle"), m_pattern);

  // The error row and the example row share the space below the pattern: update shows exactly one
  // of them.
  m_errorRow = new QWidget(group);
  m_errorRow->setObjectName(QStringLiteral("templateErrorRow"));
  auto* errorLayout = new QHBoxLayout(m_errorRow);
  errorLayout->setContentsMargins(0, 0, 0, 0);
  auto* errorIcon = new QLabel(m_errorRow);
  errorIcon->setObjectName(QStringLiteral("templateErrorIcon"));
  errorIcon->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle"), style::warningColor()).pixmap(16, 16));
  m_errorText = new QLabel(m_errorRow);
  m_errorText->setObjectName(QStringLiteral("templateError"));
  style::setTextColor(*m_errorText, style::warningColor());
  errorLayout->addWidget(errorIcon, 0, Qt::AlignTop);
  errorLayout->addWidget(m_errorText, 1);
  form->addRow(m_errorRow);

  m_exampleRow = new QWidget(group);
  m_exampleRow->setObjectName(QStringLiteral("templateExampleRow"));
  auto* exampleLayout = new QHBoxLayout(m_exampleRow);
  exampleLayout->setContentsMargins(0, 0, 0, 0);
  auto* exampleTitle = new QLabel(tr("Exemple"), m_exampleRow);
  m_example = new QLabel(m_exampleRow);
  m_example->setObjectName(QStringLiteral("templateExample"));
  QFont exampleFont = mono;
  exampleFont.setPointSizeF(exampleFont.pointSizeF() * 0.93);
  m_example->setFont(exampleFont);
  m_example->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_example->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  exampleLayout->addWidget(exampleTitle);
  exampleLayout->addWidget(m_example, 1);
  form->addRow(m_exampleRow);

  m_reset = new QPushButton(tr("Rétablir le modèle par défaut"), group);
  m_reset->setObjectName(QStringLiteral("templateReset"));
  form->addRow(m_reset);
  layout->addWidget(group);
  layout->addWidget(noteLabel(tr("Jetons : {date:yyyy-MM-dd}, {date}, {vendor}, {amount}, {currency}, {number}, {ext}. "
                                 "Les dossiers année/mois sont ajoutés automatiquement."),
                              this));
  layout->addStretch(1);

  // textEdited fires only for typing, not for setText, so update's own rewrite of the field never
  // writes back into the settings.
  connect(m_pattern, &QLineEdit::textEdited, this,
          [this](const QString& text) { m_state.settings().setTemplatePattern(text); });
  // The reset goes through the same setter as typing, so the same changed signal redraws the page
  // and applies the default.
  connect(m_reset, &QPushButton::clicked, this, [this] {
    m_state.settings().setTemplatePattern(QString::fromUtf8(RenameTemplate::defaultPattern.data(),
                                                            qsizetype(RenameTemplate::defaultPattern.size())));
  });
  // Each real pattern change, typed or reset, redraws the page and pushes the pattern to the
  // pipeline. applySettings returns at once when there is no pipeline or no destination.
  connect(&settings, &AppSettings::templatePatternChanged, this, [this] {
    update();
    m_state.applySettings();
  });
  update();
}

void TemplateSettings::update() {
  const QString pattern = m_state.settings().templatePattern();
  // Compared first so typing keeps the cursor: after a keystroke the field already equals the
  // stored pattern, and only a reset rewrites the field.
  if (m_pattern->text() != pattern) m_pattern->setText(pattern);
  const auto error = m_state.settings().templateError();
  m_errorRow->setVisible(error.has_value());
  m_exampleRow->setVisible(!error.has_value());
  if (error) {
    // An invalid pattern is still stored; proposedPath and the pipeline settings fall back to the
    // default template, which is what this message tells the user.
    m_errorText->setText(*error + tr(" \u2014 le modèle par défaut reste utilisé."));
  } else {
    // Renders the sample document with the current pattern, placed under its year and month
    // folders, with "pdf" as the extension.
    m_example->setText(m_state.proposedPath(templateSampleFields(), QStringLiteral("pdf")));
  }
  // Compared as UTF-8 text against the built-in default; the button is disabled only when the two
  // match exactly.
  m_reset->setEnabled(pattern.toStdString() != RenameTemplate::defaultPattern);
}

// MARK: Extraction

ExtractionSettings::ExtractionSettings(AppState& state, QWidget* parent) : QWidget(parent), m_state(state) {
  AppSettings& settings = m_state.settings();
  auto* layout = new QVBoxLayout(this);

  auto* thresholdGroup = groupFrame(this);
  auto* thresholdLayout = new QVBoxLayout(thresholdGroup);
  auto* percentRow = new QHBoxLayout();
  percentRow->addWidget(new QLabel(tr("Seuil de classement automatique"), thresholdGroup));
  percentRow->addStretch(1);
  m_percent = new QLabel(thresholdGroup);
  m_percent->setObjectName(QStringLiteral("thresholdPercent"));
  percentRow->addWidget(m_percent);
  thresholdLayout->addLayout(percentRow);
  auto* sliderRow = new QHBoxLayout();
  auto* low = new QLabel(tr("Plus auto"), thresholdGroup);
  auto* high = new QLabel(tr("Plus prudent"), thresholdGroup);
  for (QLabel* end : {low, high}) {
    QFont font = end->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    end->setFont(font);
  }
  m_slider = new QSlider(Qt::Horizontal, thresholdGroup);
  m_slider->setObjectName(QStringLiteral("thresholdSlider"));
  // The slider holds integer stops rather than the fraction. A page step of 1 makes PageUp,
  // PageDown and clicks on the groove move one stop at a time.
  m_slider->setRange(0, kSliderStops);
  m_slider->setPageStep(1);
  m_slider->setTickPosition(QSlider::TicksBelow);
  m_slider->setTickInterval(1);
  sliderRow->addWidget(low);
  sliderRow->addWidget(m_slider, 1);
  sliderRow->addWidget(high);
  thresholdLayout->addLayout(sliderRow);
  layout->addWidget(thresholdGroup);
  layout->addWidget(noteLabel(tr("Sous ce seuil, un document attend votre validation. Recommandé : 80 %."), this));

  auto* modelGroup = groupFrame(this);
  auto* modelLayout = new QVBoxLayout(modelGroup);
  m_useModel = new QCheckBox(tr("Confirmer avec un modèle de langage local"), modelGroup);
  m_useModel->setObjectName(QStringLiteral("useModel"));
  modelLayout->addWidget(m_useModel);
  layout->addWidget(modelGroup);
  m_modelNote = noteLabel({}, this);
  m_modelNote->setObjectName(QStringLiteral("modelNote"));
  layout->addWidget(m_modelNote);
  layout->addStretch(1);

  // Only the user's moves write the threshold: placing the slider on a stored
  // value (one between two stops, or outside the slider's range) writes nothing.
  connect(m_slider, &QSlider::valueChanged, this,
          [this](int stop) { m_state.settings().setThreshold(thresholdForSliderStop(stop)); });
  // A real threshold change redraws the percent and the slider, then pushes the threshold to the
  // running pipeline.
  connect(&settings, &AppSettings::thresholdChanged, this, [this] {
    showThreshold();
    m_state.applySettings();
  });
  // clicked, not toggled: showModel's setChecked emits no clicked, so redrawing never writes the
  // setting back.
  connect(m_useModel, &QCheckBox::clicked, this, [this](bool checked) { m_state.settings().setUseModel(checked); });
  connect(&settings, &AppSettings::useModelChanged, this, [this] {
    showModel();
    m_state.applySettings();
  });
  // Availability only redraws; it changes no stored setting, so nothing is applied.
  connect(&m_state, &AppState::modelAvailableChanged, this, &ExtractionSettings::showModel);
  showThreshold();
  showModel();
}

void ExtractionSettings::showThreshold() {
  const double threshold = m_state.settings().threshold();
  // The label shows the stored value itself, so 0.83 reads "83 %" while the slider sits at stop 5
  // (85 %).
  m_percent->setText(thresholdPercentText(threshold));
  // Blocks valueChanged while the slider is placed. Without it, a stored 0.83 would be rewritten
  // as 0.85, the value of stop 5.
  const QSignalBlocker blocker(m_slider);
  m_slider->setValue(sliderStopForThreshold(threshold));
}

void ExtractionSettings::showModel() {
  // The stored choice is shown even while the box is disabled, so the user sees what will apply
  // once a model answers.
  m_useModel->setChecked(m_state.settings().useModel());
  // Until the model has answered (once, at launch) the switch waits,
  // disabled and without a note.
  const std::optional<bool> available = m_state.modelAvailability();
  // value_or(false) disables the box both while the answer is pending and when no model is
  // available.
  m_useModel->setEnabled(available.value_or(false));
  if (!available) {
    m_modelNote->clear();
    m_modelNote->hide();
    return;
  }
  // The note explains either what the model does or that none answers; it is shown only once the
  // answer is known.
  m_modelNote->setText(*available
                           ? tr("Quand la lecture hésite, un modèle de langage exécuté sur cet ordinateur vérifie les "
                                "champs. Il ne classe un document que s'il confirme ce qui figure dans le texte.")
                           : tr("Aucun modèle de langage local ne répond sur cet ordinateur (voir la documentation)."));
  m_modelNote->show();
}

// MARK: Updates

UpdateSettings::UpdateSettings(UpdateControls& updater, QWidget* parent) : QWidget(parent), m_updater(updater) {
  auto* layout = new QVBoxLayout(this);
  auto* group = groupFrame(this);
  auto* groupLayout = new QVBoxLayout(group);
  m_automatic = new QCheckBox(tr("Rechercher automatiquement les mises à jour"), group);
  m_automatic->setObjectName(QStringLiteral("automaticChecks"));
  groupLayout->addWidget(m_automatic);
  auto* checkRow = new QHBoxLayout();
  m_checkNow = new QPushButton(tr("Rechercher maintenant"), group);
  m_checkNow->setObjectName(QStringLiteral("checkNow"));
  // The version text is set once here; it does not change while the window is open.
  auto* version = new QLabel(tr("Version ") + versionText(), group);
  version->setObjectName(QStringLiteral("versionLabel"));
  makeSecondary(version);
  checkRow->addWidget(m_checkNow);
  checkRow->addStretch(1);
  checkRow->addWidget(version);
  groupLayout->addLayout(checkRow);
  m_lastCheckRow = new QWidget(group);
  m_lastCheckRow->setObjectName(QStringLiteral("lastCheckRow"));
  auto* lastLayout = new QHBoxLayout(m_lastCheckRow);
  lastLayout->setContentsMargins(0, 0, 0, 0);
  lastLayout->addWidget(new QLabel(tr("Dernière vérification"), m_lastCheckRow));
  lastLayout->addStretch(1);
  m_lastCheck = new QLabel(m_lastCheckRow);
  m_lastCheck->setObjectName(QStringLiteral("lastCheck"));
  makeSecondary(m_lastCheck);
  lastLayout->addWidget(m_lastCheck);
  groupLayout->addWidget(m_lastCheckRow);
  layout->addWidget(group);
  layout->addWidget(noteLabel(
      tr("Désactivée par défaut : sans votre action, Tavelo ne contacte pas le serveur de mises à jour. Seul le numéro "
         "de version est demandé ; aucun document ni information personnelle n'est envoyé. Tavelo n'installe rien "
         "lui-même : installez la nouvelle version comme vous avez installé Tavelo."),
      this));
  layout->addStretch(1);

  // clicked, like the model switch, so update's setChecked does not write the preference back.
  connect(m_automatic, &QCheckBox::clicked, this,
          [this](bool checked) { m_updater.setAutomaticallyChecksForUpdates(checked); });
  connect(m_checkNow, &QPushButton::clicked, this, [this] { m_updater.checkForUpdates(); });
  // All three updater signals run the same update, which rereads every value instead of the one
  // that changed.
  connect(&m_updater, &UpdateControls::canCheckForUpdatesChanged, this, &UpdateSettings::update);
  connect(&m_updater, &UpdateControls::automaticallyChecksForUpdatesChanged, this, &UpdateSettings::update);
  connect(&m_updater, &UpdateControls::lastUpdateCheckDateChanged, this, &UpdateSettings::update);
  update();
}

void UpdateSettings::update() {
  // Without a feed the box could never do anything: it shows off and stays
  // so, while the stored setting is left as it is.
  const bool feed = m_updater.hasUpdateFeed();
  m_automatic->setEnabled(feed);
  m_automatic->setChecked(feed && m_updater.automaticallyChecksForUpdates());
  // Enabled independently of the feed: the updater alone decides whether a manual check can start
  // now.
  m_checkNow->setEnabled(m_updater.canCheckForUpdates());
  const auto last = m_updater.lastUpdateCheckDate();
  // Hidden until a first check has a date. lastCheckText's default argument reruns userTimeLocale
  // on each call, so the locale follows the environment.
  m_lastCheckRow->setVisible(last.has_value());
  if (last) m_lastCheck->setText(lastCheckText(*last));
}

// MARK: Window

SettingsView::SettingsView(AppState& state, UpdateControls& updater, FolderPicker pickFolder, QWidget* parent)
    : QWidget(parent), m_state(state) {
  if (!pickFolder) {
    // window() is read when the picker runs, so the dialog opens over whatever top-level window
    // holds this view at that moment.
    pickFolder = [this](const QString& message, const std::optional<std::filesystem::path>& current) {
      return FileDialogFolderChooser().pickFolder(window(), message, current);
    };
  }
  setWindowTitle(tr("Réglages"));
  // A window of its own: closed from the keyboard as a dialog is.
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    auto* shortcut = new QShortcut(keys, this);
    // WindowShortcut makes Escape and Ctrl+W work whenever this window is active, whichever tab or
    // field has focus.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &QWidget::close);
  }
  setFixedWidth(540);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 8, 0, 8);
  m_tabs = new QTabWidget(this);
  m_tabs->setObjectName(QStringLiteral("settingsTabs"));
  // In the order of AppState::SettingsTab.
  m_tabs->addTab(new FoldersSettings(state, std::move(pickFolder), m_tabs), symbolIcon(QStringLiteral("folder")),
                 tr("Dossiers"));
  m_tabs->addTab(new TemplateSettings(state, m_tabs), symbolIcon(QStringLiteral("textformat")), tr("Nommage"));
  m_tabs->addTab(new ExtractionSettings(state, m_tabs), symbolIcon(QStringLiteral("doc.text.magnifyingglass")),
                 tr("Extraction"));
  m_tabs->addTab(new UpdateSettings(updater, m_tabs), symbolIcon(QStringLiteral("arrow.triangle.2.circlepath")),
                 tr("Mises à jour"));
  layout->addWidget(m_tabs);
  // Selected before currentChanged is connected, so this first selection does not write back; the
  // first addTab already made tab 0 current.
  m_tabs->setCurrentIndex(static_cast<int>(state.settingsTab()));
  // The two connections cannot loop: setSettingsTab returns without a signal when the tab is
  // unchanged, and QTabWidget emits nothing when given its current index.
  connect(m_tabs, &QTabWidget::currentChanged, this,
          [this](int index) { m_state.setSettingsTab(static_cast<AppState::SettingsTab>(index)); });
  connect(&m_state, &AppState::settingsTabChanged, this,
          [this] { m_tabs->setCurrentIndex(static_cast<int>(m_state.settingsTab())); });
}

}  // namespace tavelo
