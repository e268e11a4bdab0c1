/*
 * Builds the review pane for one document: four editable fields, each with a confidence dot, a
 * list of what is still wrong, a preview of where the document will be filed, and reveal and file
 * buttons. Every edit is written into the ReviewDraft member and then passed to draftChanged.
 * draftChanged switches the date row between its button and its picker, refreshes the problem
 * text, enables or disables the validate button and redraws the destination preview through
 * AppState::proposedPath. validateAndFile asks the draft for the corrected extraction, shows a
 * spinner and hands the filing to AppState::approve, whose answer is ignored once the form is
 * gone. setDocument takes in a refreshed snapshot and leaves the draft untouched.
 */
#include "app/screens/inbox/ReviewForm.h"

#include <QDateEdit>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <limits>

#include "app/screens/common/BusySpinner.h"
#include "app/screens/common/WrappedElidedLabel.h"
#include "app/screens/common/FileRevealer.h"
#include "app/screens/common/FocusRing.h"
#include "app/screens/common/Formatting.h"
#include "app/shell/state/AppState.h"
#include "app/shell/look/Icons.h"
#include "core/intake/Options.h"
#include "core/platform/Text.h"

namespace tavelo {

namespace {

const QColor kWarningOrange(0xC8, 0x6A, 0x00);

// The string is built from its pointer and byte count, so the whole std::string is decoded as
// UTF-8, including any embedded zero bytes.
QString qText(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

// Trimmed of tabs and space separators (Zs) at both ends.
std::string trimmedBlanks(const std::string& text) {
  // The vendor sent to the preview and the vendor-note check both go through this, so both see the
  // same trimmed value.
  return text::toUtf8(text::trimHorizontal(text::fromUtf8(text)));
}

// Used for the problem list and the vendor note; for example, a 10 pt base gives 8.5 pt.
QFont captionFont(const QFont& base) {
  QFont font = base;
  font.setPointSizeF(base.pointSizeF() * 0.85);
  return font;
}

// The system fixed-width family is sized from `base`, not from the fixed font's own size, so the
// path callout scales with the form's font: a 12 pt base gives 11.04 pt.
QFont monospacedCallout(const QFont& base) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(base.pointSizeF() * 0.92);
  return font;
}

QLabel* sectionHeader(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

// Auto-fill with the Base role paints the box in the field background colour rather than the
// window colour.
QFrame* sectionBox(QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setFrameShape(QFrame::StyledPanel);
  box->setAutoFillBackground(true);
  box->setBackgroundRole(QPalette::Base);
  return box;
}

// Both WindowText and Text are set, so the colour holds whether the widget paints as a label or as
// editable text.
void setForeground(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

QDate qDate(const DocumentDate& date) { return QDate(int(date.year()), int(date.month()), int(date.day())); }

// `text` with its first `letter` (in either case) marked as the mnemonic; as
// it is when the letter is missing, for instance in a translation.
QString withMnemonic(QString text, QChar letter) {
  // Existing ampersands are doubled first so they show literally and only the inserted one marks
  // the mnemonic. For example, "R&D" with 'D' becomes "R&&D", then "R&&&D", which shows "R&D" with
  // the D underlined.
  text.replace(QLatin1Char('&'), QStringLiteral("&&"));
  // The search ignores case, so 'o' finds the first 'o' of "Fournisseur" and 'v' finds the 'v' of
  // "Devise", giving "F&ournisseur" and "De&vise".
  const qsizetype at = text.indexOf(letter, 0, Qt::CaseInsensitive);
  if (at >= 0) text.insert(at, QLatin1Char('&'));
  return text;
}

}  // namespace

ConfidenceDotView::ConfidenceDotView(double confidence, FieldOrigin origin, QWidget* parent) : QWidget(parent) {
  // The fixed 12×12 size keeps the dot from stretching in its label row; set fills in the colour,
  // tooltip and accessible name.
  setFixedSize(12, 12);
  set(confidence, origin);
}

void ConfidenceDotView::set(double confidence, FieldOrigin origin) {
  // ConfidenceDot derives the colour, tooltip and accessible text from the confidence and origin;
  // update() schedules a repaint in the new colour.
  const ConfidenceDot dot{confidence, origin};
  m_color = dot.color();
  setToolTip(dot.toolTip());
  setAccessibleName(dot.accessibleText());
  update();
}

void ConfidenceDotView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_color);
  // An 8×8 circle centred in the widget; at 12×12 its top-left corner is at (2, 2).
  painter.drawEllipse(QRectF(QPointF(width() / 2.0 - 4, height() / 2.0 - 4), QSizeF(8, 8)));
}

ReviewForm::ReviewForm(AppState& state, FileRevealing& revealer, const DocumentSnapshot& document, QWidget* parent)
    : QWidget(parent),
      m_state(state),
      m_revealer(revealer),
      m_document(document),
      m_draft(document.extraction, std::string(kDefaultCurrency)) {
  // The form stays between 280 and 380 pixels wide, whatever its parent offers.
  setMinimumWidth(280);
  setMaximumWidth(380);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(6);

  // Section 1: the four fields.
  layout->addWidget(sectionHeader(tr("Vérifiez les informations"), this));
  QFrame* fieldsBox = sectionBox(this);
  auto* fields = new QFormLayout(fieldsBox);
  fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  fields->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The dots are drawn from the extraction, while the editors start from the draft.
  const ExtractionResult& read = document.extraction;
  // Each label takes the keyboard to its field with Alt and its letter. The
  // letters keep clear of the menus' (Fichier F, Édition É, Aide A).
  auto rowLabel = [fieldsBox](ConfidenceDotView*& dot, double confidence, FieldOrigin origin, const QString& text,
                              QChar mnemonic, QWidget* field) {
    // Each label is a small row holding the dot and the name. The dot pointer is written back
    // through the reference, so setDocument can recolour the same dot later.
    auto* label = new QWidget(fieldsBox);
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    dot = new ConfidenceDotView(confidence, origin, label);
    row->addWidget(dot);
    auto* name = new QLabel(withMnemonic(text, mnemonic), label);
    name->setBuddy(field);
    row->addWidget(name);
    field->setAccessibleName(text);
    return label;
  };

  // The date row stacks the "Saisir une date" button (index 0) and the picker (index 1).
  // updateDateRow chooses between them according to whether the draft holds a date.
  m_dateRow = new QStackedWidget(fieldsBox);
  m_enterDate = new QPushButton(tr("Saisir une date"), m_dateRow);
  m_enterDate->setObjectName(QStringLiteral("enterDate"));
  m_datePicker = new QDateEdit(m_dateRow);
  m_datePicker->setObjectName(QStringLiteral("datePicker"));
  m_datePicker->setCalendarPopup(true);
  const QLocale locale(QString::fromStdString(appLocale()));
  m_datePicker->setLocale(locale);
  // The picker uses the short date format of the application's locale rather than the system's.
  m_datePicker->setDisplayFormat(locale.dateFormat(QLocale::ShortFormat));
  m_dateRow->addWidget(m_enterDate);
  m_dateRow->addWidget(m_datePicker);
  m_dateRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The label's mnemonic reaches whichever of the two is shown, without
  // pressing the button; the row is no stop of its own.
  m_dateRow->setFocusPolicy(Qt::StrongFocus);
  // The proxy starts on the button because index 0 is current; updateDateRow moves the proxy with
  // the shown widget.
  m_dateRow->setFocusProxy(m_enterDate);
  m_datePicker->setAccessibleName(tr("Date"));
  fields->addRow(rowLabel(m_dateDot, read.date.confidence, read.date.origin, tr("Date"), QLatin1Char('D'), m_dateRow),
                 m_dateRow);

  m_vendor = new QLineEdit(fieldsBox);
  // A QLineEdit otherwise cuts its text at 32767 characters.
  m_vendor->setMaxLength(std::numeric_limits<int>::max());  // the whole value, however long
  m_vendor->setText(qText(m_draft.vendor));
  m_vendor->setObjectName(QStringLiteral("vendor"));
  m_vendor->setPlaceholderText(tr("Fournisseur"));
  fields->addRow(
      rowLabel(m_vendorDot, read.vendor.confidence, read.vendor.origin, tr("Fournisseur"), QLatin1Char('o'), m_vendor),
      m_vendor);

  // The amount is kept as text in the draft, so the field shows exactly what was typed;
  // parsedAmount interprets it for the preview.
  m_amount = new QLineEdit(qText(m_draft.amountText), fieldsBox);
  m_amount->setObjectName(QStringLiteral("amount"));
  m_amount->setPlaceholderText(QStringLiteral("0,00"));
  m_amount->setAlignment(Qt::AlignRight);
  fields->addRow(
      rowLabel(m_amountDot, read.amount.confidence, read.amount.origin, tr("Montant TTC"), QLatin1Char('M'), m_amount),
      m_amount);

  m_currency = new QLineEdit(qText(m_draft.currency), fieldsBox);
  m_currency->setObjectName(QStringLiteral("currency"));
  m_currency->setPlaceholderText(QString::fromUtf8(kDefaultCurrency.data(), kDefaultCurrency.size()));
  m_currency->setFixedWidth(70);
  fields->addRow(
      rowLabel(m_currencyDot, read.currency.confidence, read.currency.origin, tr("Devise"), QLatin1Char('v'), m_currency),
      m_currency);
  layout->addWidget(fieldsBox);

  // The problems label has one line per draft problem and is hidden when there are none.
  m_problems = new QLabel(this);
  m_problems->setObjectName(QStringLiteral("problems"));
  m_problems->setFont(captionFont(font()));
  m_problems->setWordWrap(true);
  setForeground(m_problems, kWarningOrange);
  layout->addWidget(m_problems);
  layout->addSpacing(8);

  // Section 2: where it will be filed.
  layout->addWidget(sectionHeader(tr("Sera rangé sous"), this));
  QFrame* destinationBox = sectionBox(this);
  auto* destination = new QVBoxLayout(destinationBox);
  destination->setSpacing(2);
  m_folder = new QLabel(destinationBox);
  m_folder->setObjectName(QStringLiteral("destinationFolder"));
  m_folder->setTextFormat(Qt::PlainText);
  m_folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_folder->setFont(monospacedCallout(font()));
  m_folder->setForegroundRole(QPalette::PlaceholderText);
  auto* fileName = new WrappedElidedLabel(2, destinationBox);
  fileName->setObjectName(QStringLiteral("destinationFileName"));
  fileName->setFont(monospacedCallout(font()));
  // The member is declared as QLabel*, and updateDestination casts it back to WrappedElidedLabel
  // to call setFullText, so it must keep pointing to that type.
  m_fileName = fileName;
  destination->addWidget(m_folder);
  destination->addWidget(m_fileName);

  m_vendorNote = new QWidget(destinationBox);
  m_vendorNote->setObjectName(QStringLiteral("vendorNote"));
  auto* note = new QHBoxLayout(m_vendorNote);
  note->setContentsMargins(0, 4, 0, 0);
  note->setSpacing(4);
  auto* brain = new QLabel(m_vendorNote);
  const QIcon brainIcon = symbolIcon(QStringLiteral("brain"));
  if (!brainIcon.isNull()) brain->setPixmap(brainIcon.pixmap(14, 14));
  // Without the icon the label is hidden, so the note shows its text with no empty gap before it.
  brain->setVisible(!brainIcon.isNull());
  m_vendorNoteText = new QLabel(m_vendorNote);
  m_vendorNoteText->setTextFormat(Qt::PlainText);
  m_vendorNoteText->setWordWrap(true);
  m_vendorNoteText->setFont(captionFont(font()));
  m_vendorNoteText->setForegroundRole(QPalette::PlaceholderText);
  note->addWidget(brain, 0, Qt::AlignTop);
  note->addWidget(m_vendorNoteText, 1);
  destination->addWidget(m_vendorNote);
  layout->addWidget(destinationBox);
  layout->addSpacing(8);

  // Section 3: the actions.
  auto* actions = new QHBoxLayout;
  m_reveal = new QPushButton(symbolIcon(QStringLiteral("magnifyingglass")), tr("Afficher"), this);
  m_reveal->setObjectName(QStringLiteral("reveal"));
  m_reveal->setToolTip(tr("Afficher dans le gestionnaire de fichiers"));
  m_validate = new QPushButton(tr("Valider et classer"), this);
  m_validate->setObjectName(QStringLiteral("validate"));
  m_validate->setDefault(true);
  // Ctrl+Return files at once (a button's own shortcut would click it a
  // moment later), and only when the button could be clicked.
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
  connect(shortcut, &QShortcut::activated, this, [this] {
    if (m_validate->isEnabled()) validateAndFile();
  });
  // The minimum width is fixed at the labelled size, so the button keeps its width when setWorking
  // clears its text to show the spinner.
  m_validate->setMinimumWidth(m_validate->sizeHint().width());
  // The spinner is a child of the button and is centred over it by setWorking.
  m_spinner = new BusySpinner(16, m_validate);
  m_spinner->hide();
  actions->addWidget(m_reveal);
  actions->addStretch(1);
  // Drawn as the default button, it looks the same with or without the
  // keyboard: the ring tells.
  actions->addWidget(new FocusRing(m_validate, this));
  layout->addLayout(actions);
  layout->addStretch(1);

  connect(m_enterDate, &QPushButton::clicked, this, [this] {
    // Clicking the button starts the draft at today's date. draftChanged then swaps in the picker,
    // which takes the focus if the button had it.
    m_draft.date = documentDateFromDate(QDateTime::currentDateTime());
    draftChanged();
  });
  connect(m_datePicker, &QDateEdit::dateChanged, this, [this](QDate picked) {
    // A day outside 1990 to 2100 is no date: the row turns back into the button.
    m_draft.date = DocumentDate::make(picked.year(), picked.month(), picked.day());
    draftChanged();
  });
  connect(m_vendor, &QLineEdit::textChanged, this, [this](const QString& text) {
    // toStdString yields UTF-8, the same encoding qText decodes, so values round-trip through the
    // draft.
    m_draft.vendor = text.toStdString();
    draftChanged();
  });
  connect(m_amount, &QLineEdit::textChanged, this, [this](const QString& text) {
    m_draft.amountText = text.toStdString();
    draftChanged();
  });
  connect(m_currency, &QLineEdit::textChanged, this, [this](const QString& text) {
    m_draft.currency = text.toStdString();
    draftChanged();
  });
  connect(m_reveal, &QPushButton::clicked, this, &ReviewForm::revealInFileManager);
  connect(m_validate, &QPushButton::clicked, this, &ReviewForm::validateAndFile);
  // The template may change in the settings while the form is shown.
  connect(&m_state.settings(), &AppSettings::templatePatternChanged, this, &ReviewForm::updateDestination);

  // One pass at the end sets the problems, button state, date row and preview from the starting
  // draft.
  draftChanged();
}

void ReviewForm::setDocument(const DocumentSnapshot& document) {
  // Only the dots and the preview follow the new snapshot; the editors and the draft keep the
  // user's values.
  m_document = document;
  const ExtractionResult& read = document.extraction;
  m_dateDot->set(read.date.confidence, read.date.origin);
  m_vendorDot->set(read.vendor.confidence, read.vendor.origin);
  m_amountDot->set(read.amount.confidence, read.amount.origin);
  m_currencyDot->set(read.currency.confidence, read.currency.origin);
  // The preview is rebuilt because the snapshot's file path, and so its extension, may have
  // changed.
  updateDestination();
}

RenameFields ReviewForm::makeRenameFields() const {
  RenameFields fields;
  fields.date = m_draft.date;
  // An empty vendor leaves the field at its default. A vendor made only of blanks is still
  // assigned, as an empty string.
  if (!m_draft.vendor.empty()) fields.vendor = trimmedBlanks(m_draft.vendor);
  fields.amount = m_draft.parsedAmount();
  fields.currency = m_draft.normalizedCurrency();
  return fields;
}

void ReviewForm::draftChanged() {
  updateDateRow();
  QStringList lines;
  for (ReviewDraft::Problem problem : m_draft.problems()) lines << qText(std::string(ReviewDraft::message(problem)));
  m_problems->setText(lines.join(QLatin1Char('\n')));
  m_problems->setVisible(!lines.isEmpty());
  // The button is enabled only for a valid draft with no filing in progress; setWorking applies
  // the same rule.
  m_validate->setEnabled(m_draft.isValid() && !m_working);
  updateDestination();
}

void ReviewForm::updateDateRow() {
  QWidget* shown = m_draft.date ? static_cast<QWidget*>(m_datePicker) : m_enterDate;
  if (m_draft.date) {
    // The blocker keeps the draft-driven setDate from emitting dateChanged and re-entering
    // draftChanged.
    const QSignalBlocker blocker(m_datePicker);
    m_datePicker->setDate(qDate(*m_draft.date));
  }
  // The picker has already been brought in line with the draft above, even when the shown widget
  // stays the same.
  if (m_dateRow->currentWidget() == shown) return;
  // The keyboard stays on the date row when the button turns into the picker
  // or back.
  const bool hadFocus = m_dateRow->currentWidget()->hasFocus();
  m_dateRow->setFocusProxy(shown);
  m_dateRow->setCurrentWidget(shown);
  if (hadFocus) shown->setFocus(Qt::OtherFocusReason);
}

void ReviewForm::updateDestination() {
  std::string extension = m_document.originalURL.extension().string();
  // extension() keeps the leading dot, so ".pdf" is passed to proposedPath as "pdf".
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  const QString path = m_state.proposedPath(makeRenameFields(), qText(extension));
  // The path is split at its last '/': "A/B/x.pdf" gives the folder "A/B/" and the name "x.pdf".
  // With no slash the index is -1, so the folder is empty and the whole path is the name.
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  m_folder->setText(path.left(slash + 1));
  static_cast<WrappedElidedLabel*>(m_fileName)->setFullText(path.mid(slash + 1));

  // The vendor as the extraction read it, or an empty string when none was read.
  const std::string read = m_document.extraction.vendor.value.value_or(std::string());
  const std::string trimmed = trimmedBlanks(m_draft.vendor);
  // A vendor of blanks alone would be remembered as nothing: no note for it.
  const bool remembers = m_draft.vendor != read && !trimmed.empty();
  // The text is refreshed even while hidden, so it is current whenever the note shows.
  m_vendorNoteText->setText(tr("Tavelo reconnaîtra « %1 » les prochaines fois.").arg(qText(trimmed)));
  m_vendorNote->setVisible(remembers);
}

void ReviewForm::setWorking(bool working) {
  m_working = working;
  // While working the label is cleared so that only the spinner shows over the button.
  m_validate->setText(working ? QString() : tr("Valider et classer"));
  // The spinner is centred over the button; for a 120×30 button and a 16×16 spinner it goes to
  // (52, 7).
  m_spinner->move((m_validate->width() - m_spinner->width()) / 2, (m_validate->height() - m_spinner->height()) / 2);
  m_spinner->setVisible(working);
  m_validate->setEnabled(m_draft.isValid() && !m_working);
}

void ReviewForm::revealInFileManager() { m_revealer.reveal(m_document.currentURL); }

void ReviewForm::validateAndFile() {
  // This keeps the button and the Ctrl+Return shortcut from starting a second filing while one
  // runs.
  if (m_working) return;
  const std::optional<ExtractionResult> corrected = m_draft.validated(m_document.extraction);
  // No corrected extraction means the draft does not validate, so nothing starts.
  if (!corrected) return;
  setWorking(true);
  // The QPointer becomes null if the form is destroyed before approve answers, and the callback
  // then does nothing.
  m_state.approve(m_document, *corrected, [form = QPointer<ReviewForm>(this)](bool filed) {
    if (!form) return;
    // Working is cleared on both outcomes, so after a failed filing the button is usable again.
    form->setWorking(false);
    // The hook may replace (and so delete) this form: call a copy, last.
    if (filed && form->m_onDone) {
      const std::function<void()> onDone = form->m_onDone;
      onDone();
    }
  });
}

}  // namespace tavelo
