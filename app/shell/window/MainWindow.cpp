/*
 * Builds the main window as a stack of four pages (starting, fatal, onboarding, running) and keeps
 * it in step with AppState. Each state signal goes to an update method, and the constructor calls
 * them all once so the window matches the state before any signal arrives. The running page has a
 * sidebar list with badges and a status footer, beside a detail stack whose two slots hold
 * placeholders until setInboxScreen and setLibraryScreen replace them. showEvent starts the state
 * and reports the shown section through sectionShown.
 */
#include "app/shell/window/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QHideEvent>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/screens/common/FocusRing.h"
#include "app/shell/look/ElidedLabel.h"
#include "app/shell/look/Icons.h"
#include "app/shell/onboarding/OnboardingView.h"
#include "app/shell/look/ShellStyle.h"
#include "app/shell/state/Updater.h"
#include "app/shell/state/Version.h"

namespace tavelo {

namespace {

// Sidebar rows follow the order in which buildRunningPage adds them; the detail indices follow the
// order of its placeholders.
constexpr int kInboxRow = 0;
constexpr int kLibraryRow = 1;
constexpr int kInboxDetail = 0;
constexpr int kLibraryDetail = 1;

// Paints the row as usual, then its count in a rounded badge on the right.
class BadgeDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Draws the standard row first so the badge sits on top. A row whose badge string is empty,
  // which updateBadges sets for a zero count, gets nothing more.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    const QString badge = index.data(MainWindow::kBadgeRole).toString();
    if (badge.isEmpty()) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QFont font = option.font;
    font.setPointSizeF(font.pointSizeF() * 0.85);
    const QFontMetrics metrics(font);
    // The badge uses a font 85% of the row's size. It is never narrower than it is tall, so a
    // single digit gives a circle, and its text is padded 6 px on each side. It sits 8 px in from
    // the right edge, centred vertically; with a 16 px line height the badge is 18 px high and at
    // least 18 px wide.
    const int height = metrics.height() + 2;
    const int width = std::max(height, metrics.horizontalAdvance(badge) + 12);
    const QRect box(option.rect.right() - 8 - width, option.rect.center().y() - height / 2, width, height);
    const bool selected = option.state & QStyle::State_Selected;
    // On a selected row the badge takes its tint from the highlighted text colour at a higher
    // alpha, so it stays visible against the highlight.
    QColor fill = option.palette.color(selected ? QPalette::HighlightedText : QPalette::WindowText);
    fill.setAlpha(selected ? 70 : 30);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(box, height / 2.0, height / 2.0);
    painter->setFont(font);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::WindowText));
    painter->drawText(box, Qt::AlignCenter, badge);
    painter->restore();
  }
};

// std::filesystem gives an empty filename for a path ending in a separator, hence the fallback to
// the parent's name. A root such as "/" has no name either way and yields an empty string.
QString lastComponent(const std::filesystem::path& folder) {
  std::filesystem::path name = folder.filename();
  if (name.empty()) name = folder.parent_path().filename();  // "/a/b/" names "b"
  return QString::fromStdString(name.string());
}

// A menu title with its mnemonic on the first letter, added to the
// translated title (the key itself carries no marker).
QString menuTitle(const QString& title) { return QStringLiteral("&") + title; }

constexpr int kStatusDotSize = 7;

// Drawn at the given device pixel ratio so the dot stays sharp: at ratio 2 the pixmap is 14×14
// pixels, painted in 7×7 logical units.
QPixmap statusDot(const QColor& colour, qreal ratio) {
  QPixmap circle(QSize(kStatusDotSize, kStatusDotSize) * ratio);
  circle.setDevicePixelRatio(ratio);
  circle.fill(Qt::transparent);
  QPainter painter(&circle);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawEllipse(QRectF(0, 0, kStatusDotSize, kStatusDotSize));
  return circle;
}

// An unparented plain widget that only holds a slot in the detail stack; replaceDetailScreen
// deletes it when a real screen arrives.
QWidget* emptyPlaceholder(const QString& objectName) {
  auto* placeholder = new QWidget();
  placeholder->setObjectName(objectName);
  return placeholder;
}

}  // namespace

MainWindow::MainWindow(AppState& state, Updater& updater, FolderChoosing& chooser, QWidget* parent)
    : QMainWindow(parent), m_state(state), m_updater(updater), m_chooser(chooser) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(tr("Tavelo"));
  setWindowIcon(symbolIcon(QStringLiteral("tavelo")));
  resize(1180, 760);

  // Pages are switched by pointer in showPhase, so their order in the stack only decides which
  // page shows before the first showPhase call.
  m_pages = new QStackedWidget(this);
  m_startingPage = buildStartingPage();
  m_fatalPage = buildFatalPage();
  m_onboardingPage = new QWidget();
  m_onboardingPage->setObjectName(QStringLiteral("onboardingPage"));
  // The onboarding page keeps only an empty layout with no margins; showPhase puts a fresh
  // OnboardingView into it each time onboarding begins.
  new QVBoxLayout(m_onboardingPage);
  m_onboardingPage->layout()->setContentsMargins(0, 0, 0, 0);
  m_runningPage = buildRunningPage();
  for (QWidget* page : {m_startingPage, m_fatalPage, m_onboardingPage, m_runningPage}) m_pages->addWidget(page);
  setCentralWidget(m_pages);

  buildMenus();

  // Undo depends on both the phase and the library, so it is refreshed when either changes.
  connect(&m_state, &AppState::phaseChanged, this, [this] {
    showPhase();
    updateUndoLast();
  });
  connect(&m_state, &AppState::libraryChanged, this, [this] {
    updateUndoLast();
    updateBadges();
  });
  connect(&m_state, &AppState::inboxChanged, this, &MainWindow::updateBadges);
  connect(&m_state, &AppState::foldersChanged, this, &MainWindow::updateFooter);
  connect(&m_state, &AppState::watchFailureChanged, this, &MainWindow::updateFooter);
  connect(&m_state, &AppState::alertChanged, this, &MainWindow::showAlert);
  // The menu action follows the updater's availability, which starts false and is first reported a
  // turn of the event loop later.
  connect(&m_updater, &Updater::canCheckForUpdatesChanged, this,
          [this] { m_checkForUpdatesAction->setEnabled(m_updater.canCheckForUpdates()); });

  // Run once here because the state may already be past its first phase, with folders, counts or
  // an alert, before any signal arrives.
  showPhase();
  updateUndoLast();
  updateBadges();
  updateFooter();
  showAlert();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenus() {
  QMenu* file = menuBar()->addMenu(menuTitle(tr("Fichier")));
  m_settingsAction = file->addAction(tr("Réglages…"));
  m_settingsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  m_settingsAction->setMenuRole(QAction::PreferencesRole);
  // Disabled until setSettingsOpener supplies a non-empty function; the trigger handler checks it
  // again.
  m_settingsAction->setEnabled(false);
  connect(m_settingsAction, &QAction::triggered, this, [this] {
    if (m_openSettings) m_openSettings();
  });
  file->addSeparator();
  m_quitAction = file->addAction(tr("Quitter"));
  m_quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  m_quitAction->setMenuRole(QAction::QuitRole);
  // Queued so that quitting happens after the menu has finished handling the trigger.
  connect(m_quitAction, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

  QMenu* edit = menuBar()->addMenu(menuTitle(tr("Édition")));
  m_undoLastAction = edit->addAction(tr("Annuler le dernier classement"));
  m_undoLastAction->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Z));
  connect(m_undoLastAction, &QAction::triggered, this, [this] { m_state.undoLast(); });

  QMenu* help = menuBar()->addMenu(menuTitle(tr("Aide")));
  m_aboutAction = help->addAction(tr("À propos de Tavelo"));
  m_aboutAction->setMenuRole(QAction::AboutRole);
  connect(m_aboutAction, &QAction::triggered, this, &MainWindow::showAbout);
  m_checkForUpdatesAction = help->addAction(tr("Rechercher les mises à jour…"));
  // Read once now, and afterwards kept up to date by the canCheckForUpdatesChanged connection in
  // the constructor.
  m_checkForUpdatesAction->setEnabled(m_updater.canCheckForUpdates());
  connect(m_checkForUpdatesAction, &QAction::triggered, this, [this] { m_updater.checkForUpdates(); });
}

QWidget* MainWindow::buildStartingPage() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("startingPage"));
  auto* layout = new QVBoxLayout(page);
  auto* progress = new QProgressBar(page);
  progress->setObjectName(QStringLiteral("startingProgress"));
  progress->setRange(0, 0);  // indeterminate
  progress->setTextVisible(false);
  progress->setFixedWidth(220);
  layout->addStretch(1);
  layout->addWidget(progress, 0, Qt::AlignCenter);
  layout->addStretch(1);
  return page;
}

QWidget* MainWindow::buildFatalPage() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("fatalPage"));
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(10);
  auto* icon = new QLabel(page);
  icon->setPixmap(style::symbolPixmap(QStringLiteral("exclamationmark.triangle"), 48,
                                      style::secondaryTextColor(*page)));
  icon->setAlignment(Qt::AlignCenter);
  auto* title = new QLabel(tr("Tavelo ne peut pas démarrer"), page);
  title->setObjectName(QStringLiteral("fatalTitle"));
  QFont titleFont = font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
  titleFont.setWeight(QFont::Bold);
  title->setFont(titleFont);
  title->setAlignment(Qt::AlignCenter);
  m_fatalMessage = new QLabel(page);
  m_fatalMessage->setObjectName(QStringLiteral("fatalMessage"));
  m_fatalMessage->setTextFormat(Qt::PlainText);
  // As wide as it may be (up to 520), wrapped, each line centred.
  QSizePolicy wide(QSizePolicy::Expanding, QSizePolicy::Preferred);
  wide.setHeightForWidth(true);
  m_fatalMessage->setSizePolicy(wide);
  m_fatalMessage->setWordWrap(true);
  m_fatalMessage->setAlignment(Qt::AlignCenter);
  m_fatalMessage->setMaximumWidth(520);
  style::setTextColor(*m_fatalMessage, style::secondaryTextColor(*page));
  // Centred between stretches rather than by an alignment flag: a widget
  // placed with an alignment gets its own preferred width, but only the
  // height that its text needs at the page's full width (one line), and a
  // wrapped message would be cut.
  // The label's stretch outweighs the spacers': it widens up to its maximum
  // before they take the rest.
  auto* messageRow = new QHBoxLayout();
  messageRow->addStretch(1);
  messageRow->addWidget(m_fatalMessage, 1000);
  messageRow->addStretch(1);
  layout->addStretch(1);
  layout->addWidget(icon, 0, Qt::AlignCenter);
  layout->addWidget(title, 0, Qt::AlignCenter);
  layout->addLayout(messageRow);
  layout->addStretch(1);
  return page;
}

QWidget* MainWindow::buildRunningPage() {
  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->setObjectName(QStringLiteral("runningPage"));
  // Neither pane can be dragged down to zero width; the sidebar also stops at its 180 px minimum.
  splitter->setChildrenCollapsible(false);

  auto* sidebar = new QWidget(splitter);
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->setMinimumWidth(180);
  auto* column = new QVBoxLayout(sidebar);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  m_sidebar = new QListWidget(sidebar);
  m_sidebar->setObjectName(QStringLiteral("sidebarList"));
  m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
  m_sidebar->setFrameShape(QFrame::NoFrame);
  m_sidebar->setIconSize(QSize(18, 18));
  // Parented to the list, because a view does not take ownership of the delegate set on it.
  m_sidebar->setItemDelegate(new BadgeDelegate(m_sidebar));
  auto addRow = [this](const QString& label, const QString& symbol) {
    // The symbol takes the highlighted text's colour on the selected row.
    auto* item = new QListWidgetItem(symbolIcon(symbol), label, m_sidebar);
    // A width of 0 leaves the width to the list; only the 30 px row height is set.
    item->setSizeHint(QSize(0, 30));
  };
  addRow(tr("À valider"), QStringLiteral("tray"));
  addRow(tr("Classés"), QStringLiteral("archivebox"));
  m_sidebar->setCurrentRow(kInboxRow);
  // Every change of selection goes through updateDetail, whether it comes from the mouse, the
  // keyboard or setCurrentRow.
  connect(m_sidebar, &QListWidget::itemSelectionChanged, this, &MainWindow::updateDetail);
  // Frameless, the list looks the same with the keyboard on it or not: the
  // ring tells, as around the other lists.
  column->addWidget(new FocusRing(m_sidebar, sidebar), 1);

  auto* footer = new QWidget(sidebar);
  footer->setObjectName(QStringLiteral("statusFooter"));
  auto* rows = new QVBoxLayout(footer);
  rows->setContentsMargins(12, 12, 12, 12);
  rows->setSpacing(4);
  auto* statusRow = new QHBoxLayout();
  statusRow->setSpacing(6);
  m_statusDot = new QLabel(footer);
  m_statusDot->setObjectName(QStringLiteral("statusDot"));
  m_statusDot->setFixedSize(kStatusDotSize, kStatusDotSize);
  m_statusLabel = new QLabel(footer);
  m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
  QFont status = style::captionFont(font());
  status.setWeight(QFont::Medium);
  m_statusLabel->setFont(status);
  statusRow->addWidget(m_statusDot, 0, Qt::AlignVCenter);
  statusRow->addWidget(m_statusLabel, 1, Qt::AlignVCenter);
  rows->addLayout(statusRow);
  m_foldersLabel = new ElidedLabel(footer);
  m_foldersLabel->setObjectName(QStringLiteral("foldersLabel"));
  m_foldersLabel->setFont(style::captionFont(font()));
  style::setTextColor(*m_foldersLabel, style::secondaryTextColor(*footer));
  rows->addWidget(m_foldersLabel);
  auto* privacy = new QLabel(tr("Tout reste sur cet ordinateur."), footer);
  privacy->setObjectName(QStringLiteral("privacyLabel"));
  privacy->setFont(style::smallCaptionFont(font()));
  style::setTextColor(*privacy, style::tertiaryTextColor(*footer));
  rows->addWidget(privacy);
  column->addWidget(footer);

  m_detail = new QStackedWidget(splitter);
  m_detail->setObjectName(QStringLiteral("detailArea"));
  m_detail->addWidget(emptyPlaceholder(QStringLiteral("inboxPlaceholder")));
  m_detail->addWidget(emptyPlaceholder(QStringLiteral("libraryPlaceholder")));

  splitter->addWidget(sidebar);
  splitter->addWidget(m_detail);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  // These are starting sizes only; the stretch factors give any extra width to the detail side
  // when the window grows.
  splitter->setSizes({200, 980});
  return splitter;
}

void MainWindow::setInboxScreen(QWidget* screen) { replaceDetailScreen(kInboxDetail, screen); }
void MainWindow::setLibraryScreen(QWidget* screen) { replaceDetailScreen(kLibraryDetail, screen); }

// Inserting at index pushes the old widget to index + 1 before it is removed, so the new screen
// takes the same slot. The old one is deleted, so a screen set twice frees the first, and
// updateDetail then shows the slot of the current section.
void MainWindow::replaceDetailScreen(int index, QWidget* screen) {
  QWidget* old = m_detail->widget(index);
  m_detail->insertWidget(index, screen);
  m_detail->removeWidget(old);
  delete old;
  updateDetail();
}

void MainWindow::setSettingsOpener(std::function<void()> open) {
  m_openSettings = std::move(open);
  // An empty function disables the menu entry again.
  m_settingsAction->setEnabled(static_cast<bool>(m_openSettings));
}

// Empty when nothing is selected; any selected row other than the library row reads as the inbox.
std::optional<AppState::SidebarItem> MainWindow::section() const {
  const QList<QListWidgetItem*> selected = m_sidebar->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  return m_sidebar->row(selected.front()) == kLibraryRow ? AppState::SidebarItem::library
                                                          : AppState::SidebarItem::inbox;
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (event->spontaneous()) return;  // un-minimised, not opened again
  // Each opening starts on "À valider", shown afresh; the state starts only
  // the first time.
  m_sidebar->setCurrentRow(kInboxRow);
  updateDetail();
  m_state.start();
}

void MainWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  // Forgetting the shown section makes the next opening announce its section again, even when it
  // is the same one.
  if (!event->spontaneous()) m_shownSection.reset();  // closed, not minimised
}

void MainWindow::showPhase() {
  const AppState::Phase phase = m_state.phase();
  switch (phase.kind) {
    case AppState::Phase::Kind::starting:
      m_pages->setCurrentWidget(m_startingPage);
      break;
    case AppState::Phase::Kind::fatal:
      // A fatal phase without a message shows the title with an empty line below it.
      m_fatalMessage->setText(phase.message.value_or(QString()));
      m_pages->setCurrentWidget(m_fatalPage);
      break;
    case AppState::Phase::Kind::onboarding: {
      // A new screen each time: both choices start empty. The old one may be
      // inside its own button's signal, so it goes once control returns.
      if (m_onboarding) {
        m_onboarding->hide();
        m_onboarding->deleteLater();
      }
      // The new view is built with the phase's message and added to the page's layout, which makes
      // it a child of m_onboardingPage.
      m_onboarding = new OnboardingView(m_state, m_chooser, phase.message, m_onboardingPage);
      m_onboarding->setObjectName(QStringLiteral("onboarding"));
      m_onboardingPage->layout()->addWidget(m_onboarding);
      m_pages->setCurrentWidget(m_onboardingPage);
      break;
    }
    case AppState::Phase::Kind::running:
      m_pages->setCurrentWidget(m_runningPage);
      break;
  }
  updateWindowTitle();
  // Leaving onboarding drops the view, and the pointer is set to null so that the next onboarding
  // phase does not schedule its deletion a second time.
  if (phase.kind != AppState::Phase::Kind::onboarding && m_onboarding) {
    m_onboarding->hide();
    m_onboarding->deleteLater();
    m_onboarding = nullptr;
  }
}

void MainWindow::updateUndoLast() {
  // Undoing needs the running phase and at least one filed item in the library.
  m_undoLastAction->setEnabled(m_state.phase().kind == AppState::Phase::Kind::running && !m_state.library().empty());
}

void MainWindow::updateBadges() {
  // A zero count gives an empty string, which BadgeDelegate draws as no badge at all; a count of 3
  // shows "3".
  auto badge = [](std::size_t count) { return count == 0 ? QString() : QString::number(count); };
  m_sidebar->item(kInboxRow)->setData(kBadgeRole, badge(m_state.inbox().size()));
  m_sidebar->item(kLibraryRow)->setData(kBadgeRole, badge(m_state.library().size()));
}

void MainWindow::updateFooter() {
  // Watching stopped on purpose (folders being switched) keeps the footer as
  // it was; only a watch that failed turns it red.
  const std::optional<AppState::WatchFailure> failure = m_state.watchFailure();
  if (failure) {
    m_statusLabel->setText(m_state.isDemo() ? tr("Surveillance (démo) inactive") : tr("Surveillance inactive"));
  } else {
    m_statusLabel->setText(m_state.isDemo() ? tr("Surveillance (démo)") : tr("Surveillance active"));
  }
  // A failure with no reason gives an empty tooltip, which shows nothing.
  const QString reason = failure ? failure->reason.value_or(QString()) : QString();
  m_statusLabel->setToolTip(reason);
  m_statusDot->setToolTip(reason);
  // Redrawn on every update at the window's current device pixel ratio.
  m_statusDot->setPixmap(statusDot(failure ? QColor(0xff, 0x3b, 0x30) : QColor(0x34, 0xc7, 0x59), devicePixelRatioF()));
  const auto inbox = m_state.inboxFolder();
  const auto destination = m_state.destinationFolder();
  // The folder line shows only when both folders are known; otherwise it is emptied and hidden, so
  // it takes no space in the footer.
  if (inbox && destination) {
    m_foldersLabel->setFullText(lastComponent(*inbox) + QStringLiteral(" → ") + lastComponent(*destination));
    m_foldersLabel->show();
  } else {
    m_foldersLabel->setFullText(QString());
    m_foldersLabel->hide();
  }
}

void MainWindow::updateDetail() {
  // No selection counts as the inbox, the same default that section() uses for any row other than
  // the library.
  const AppState::SidebarItem shown =
      section() == AppState::SidebarItem::library ? AppState::SidebarItem::library : AppState::SidebarItem::inbox;
  m_detail->setCurrentIndex(shown == AppState::SidebarItem::library ? kLibraryDetail : kInboxDetail);
  updateWindowTitle();
  // Announced only while the window is open, and once per switch.
  if (!isVisible() || m_shownSection == shown) return;
  m_shownSection = shown;
  Q_EMIT sectionShown(shown);
}

void MainWindow::updateWindowTitle() {
  // The running screens name themselves in the title; elsewhere it is the
  // program's name alone.
  if (m_state.phase().kind != AppState::Phase::Kind::running) {
    setWindowTitle(tr("Tavelo"));
    return;
  }
  // Example: with the library selected in the running phase, the title reads "Classés — Tavelo".
  const QString screen = section() == AppState::SidebarItem::library ? tr("Classés") : tr("À valider");
  setWindowTitle(tr("%1 — Tavelo").arg(screen));
}

void MainWindow::showAlert() {
  const std::optional<QString> text = m_state.alert();
  if (!text) {
    // Closing the box runs its finished handler below, which resets m_alertBox and clears the
    // state's alert.
    if (m_alertBox) m_alertBox->close();
    return;
  }
  if (m_alertBox) {  // only the latest text is ever shown
    m_alertBox->setText(*text);
    return;
  }
  auto* box = new QMessageBox(this);
  box->setObjectName(QStringLiteral("alert"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(tr("Tavelo"));
  box->setIcon(QMessageBox::Warning);
  box->setText(*text);
  box->setTextFormat(Qt::PlainText);
  QPushButton* ok = box->addButton(tr("OK"), QMessageBox::RejectRole);
  box->setDefaultButton(ok);
  box->setEscapeButton(ok);
  // Any dismissal clears the alert; the box is gone before the state says so.
  connect(box, &QDialog::finished, this, [this, box] {
    // The pointer is reset only while it still names this box.
    if (m_alertBox == box) m_alertBox = nullptr;
    m_state.clearAlert();
  });
  m_alertBox = box;
  // open() makes the box modal to this window and returns at once, so state updates keep arriving
  // while it is shown.
  box->open();
}

void MainWindow::showAbout() {
  auto* box = new QMessageBox(this);
  box->setObjectName(QStringLiteral("about"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(tr("À propos de Tavelo"));
  box->setIconPixmap(symbolIcon(QStringLiteral("tavelo")).pixmap(64, 64));
  box->setText(tr("Tavelo"));
  // Appends versionText's "<version> (<build number>)" after the word "Version".
  box->setInformativeText(tr("Version ") + versionText());
  box->addButton(tr("OK"), QMessageBox::AcceptRole);
  box->open();
}

}  // namespace tavelo
