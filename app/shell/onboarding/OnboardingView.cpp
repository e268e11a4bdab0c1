/*
 * Builds the welcome screen around two FolderRow cards, each holding an optional path set through
 * its folder dialog. A card emits urlChanged only when its path really changes, and that signal
 * re-evaluates whether the start button is enabled. The button, and the Return or Enter key, then
 * pass both paths to the state. The view keeps references to the state and the chooser and owns
 * its widgets through Qt parenting.
 */
#include "app/shell/onboarding/OnboardingView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/shell/state/AppState.h"
#include "app/shell/look/ElidedLabel.h"
#include "app/shell/look/FolderChooser.h"
#include "app/shell/look/ShellStyle.h"

namespace tavelo {

namespace {

QLabel* wrappingLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

}  // namespace

FolderRow::FolderRow(QString title, QString detail, FolderChoosing& chooser, QWidget* parent)
    : QFrame(parent), m_title(std::move(title)), m_chooser(chooser) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 14, 14, 14);
  row->setSpacing(12);

  auto* texts = new QVBoxLayout();
  texts->setSpacing(3);
  auto* titleLabel = new QLabel(m_title, this);
  titleLabel->setObjectName(QStringLiteral("folderRowTitle"));
  titleLabel->setFont(style::headlineFont(font()));
  auto* detailLabel = wrappingLabel(detail, this);
  detailLabel->setFont(style::calloutFont(font()));
  style::setTextColor(*detailLabel, style::secondaryTextColor(*this));

  m_pathRow = new QWidget(this);
  auto* pathLayout = new QHBoxLayout(m_pathRow);
  pathLayout->setContentsMargins(0, 2, 0, 0);
  pathLayout->setSpacing(5);
  const QFont caption = style::captionFont(font());
  auto* folderIcon = new QLabel(m_pathRow);
  // The folder symbol is as tall as one caption line, so it matches the path text beside it.
  const int iconSize = QFontMetrics(caption).height();
  folderIcon->setPixmap(style::symbolPixmap(QStringLiteral("folder.fill"), iconSize, style::secondaryTextColor(*this)));
  m_pathLabel = new ElidedLabel(m_pathRow);
  m_pathLabel->setObjectName(QStringLiteral("folderRowPath"));
  m_pathLabel->setFont(caption);
  pathLayout->addWidget(folderIcon);
  pathLayout->addWidget(m_pathLabel, 1);
  // Hidden until a folder is set; setUrl shows it.
  m_pathRow->hide();

  texts->addWidget(titleLabel);
  texts->addWidget(detailLabel);
  texts->addWidget(m_pathRow);
  row->addLayout(texts, 1);

  // The button starts as "Choisir…", and setUrl switches it to "Changer…" once a folder is set.
  m_button = new QPushButton(tr("Choisir…"), this);
  m_button->setObjectName(QStringLiteral("folderRowButton"));
  row->addWidget(m_button, 0, Qt::AlignTop);
  connect(m_button, &QPushButton::clicked, this, &FolderRow::choose);
}

void FolderRow::setUrl(std::optional<std::filesystem::path> url) {
  // Choosing the folder already set returns here, so no urlChanged is emitted for it.
  if (url == m_url) return;
  m_url = std::move(url);
  m_button->setText(m_url ? tr("Changer…") : tr("Choisir…"));
  // An unset path clears both the label's text and its tooltip.
  m_pathLabel->setFullText(m_url ? QString::fromStdString(m_url->string()) : QString());
  m_pathRow->setVisible(m_url.has_value());
  Q_EMIT urlChanged();
}

void FolderRow::choose() {
  // Modal: the dialog is parented to the window and opens at the current folder; cancelling leaves
  // the row as it was.
  std::optional<std::filesystem::path> chosen = m_chooser.pickFolder(window(), m_title, m_url);
  if (chosen) setUrl(std::move(chosen));
}

void FolderRow::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The card is the text colour at an alpha of 20 out of 255, about 8%, so it reads on light and
  // dark palettes alike.
  QColor fill = palette().color(QPalette::WindowText);
  fill.setAlpha(20);  // a faint card, as the quaternary fill at half strength
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()), 10, 10);
  // The frame is drawn after the fill, on top of it.
  QFrame::paintEvent(event);
}

OnboardingView::OnboardingView(AppState& state, FolderChoosing& chooser, std::optional<QString> message,
                               QWidget* parent)
    : QWidget(parent), m_state(state) {
  auto* content = new QWidget(this);
  content->setObjectName(QStringLiteral("onboardingContent"));
  // Capped at 560 pixels wide; the outer layout centres it.
  content->setMaximumWidth(560);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(36, 36, 36, 36);
  stack->setSpacing(22);

  auto* header = new QVBoxLayout();
  header->setSpacing(6);
  auto* icon = new QLabel(content);
  icon->setPixmap(style::symbolPixmap(QStringLiteral("tray.and.arrow.down"), 34, style::accentColor(*this)));
  auto* title = new QLabel(tr("Bienvenue dans Tavelo"), content);
  title->setFont(style::largeTitleFont(font()));
  auto* intro = wrappingLabel(
      tr("Tavelo lit vos factures, les renomme et les range par mois. "
         "Tout reste sur cet ordinateur : aucun envoi, aucun compte."),
      content);
  style::setTextColor(*intro, style::secondaryTextColor(*this));
  header->addWidget(icon);
  header->addWidget(title);
  header->addWidget(intro);
  stack->addLayout(header);

  // The warning line appears only when a message was passed; without one, nothing takes its place.
  if (message) {
    auto* messageRow = new QWidget(content);
    messageRow->setObjectName(QStringLiteral("onboardingMessage"));
    auto* messageLayout = new QHBoxLayout(messageRow);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    messageLayout->setSpacing(6);
    auto* warningIcon = new QLabel(messageRow);
    warningIcon->setObjectName(QStringLiteral("onboardingMessageIcon"));
    warningIcon->setPixmap(style::symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"),
                                               fontMetrics().height(), style::warningColor()));
    auto* messageText = wrappingLabel(*message, messageRow);
    messageText->setObjectName(QStringLiteral("onboardingMessageText"));
    style::setTextColor(*messageText, style::warningColor());
    messageLayout->addWidget(warningIcon, 0, Qt::AlignTop);
    messageLayout->addWidget(messageText, 1);
    stack->addWidget(messageRow);
  }

  // Both rows share one chooser, and each passes its own title as the dialog's message.
  m_inboxRow = new FolderRow(tr("Dossier surveillé"),
                             tr("Là où arrivent vos factures (Téléchargements, un dossier de scans…)."), chooser,
                             content);
  m_inboxRow->setObjectName(QStringLiteral("inboxFolderRow"));
  m_destinationRow = new FolderRow(tr("Dossier de destination"),
                                   tr("Les factures y sont rangées en année/mois : 2026/2026-09/."), chooser, content);
  m_destinationRow->setObjectName(QStringLiteral("destinationFolderRow"));
  stack->addWidget(m_inboxRow);
  stack->addWidget(m_destinationRow);

  auto* note = wrappingLabel(tr("Les documents dont Tavelo n'est pas sûr attendent votre validation. "
                                "Chaque classement peut être annulé."),
                             content);
  note->setFont(style::calloutFont(font()));
  style::setTextColor(*note, style::secondaryTextColor(*this));
  stack->addWidget(note);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  m_startButton = new QPushButton(tr("Commencer"), content);
  m_startButton->setObjectName(QStringLiteral("startButton"));
  m_startButton->setDefault(true);
  buttons->addWidget(m_startButton);
  stack->addLayout(buttons);

  // The content keeps its natural height and at most 560 wide, centred in the
  // window.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addStretch(1);
  auto* centred = new QHBoxLayout();
  centred->addStretch(1);
  // A stretch of 100 against 1 on each side gives the content nearly all the width up to its 560
  // cap; beyond that, the side stretches take the rest.
  centred->addWidget(content, 100);
  centred->addStretch(1);
  outer->addLayout(centred);
  outer->addStretch(1);

  connect(m_inboxRow, &FolderRow::urlChanged, this, &OnboardingView::updateStartButton);
  connect(m_destinationRow, &FolderRow::urlChanged, this, &OnboardingView::updateStartButton);
  connect(m_startButton, &QPushButton::clicked, this, &OnboardingView::start);
  // Outside a dialog a default button does not answer Return by itself.
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(key, this);
    connect(shortcut, &QShortcut::activated, this, [this] {
      // Clicking through the button keeps a single path to start, and nothing happens while the
      // button is disabled.
      if (m_startButton->isEnabled()) m_startButton->click();
    });
  }
  // Both rows start empty, so the button starts disabled.
  updateStartButton();
}

void OnboardingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The keyboard starts on the first card, so Space picks the watched folder.
  QWidget* focused = window()->focusWidget();
  // Focus moves only when it is not already inside this view; findChild finds the row's choose
  // button, the row's only push button.
  if (!focused || !isAncestorOf(focused)) m_inboxRow->findChild<QPushButton*>()->setFocus(Qt::OtherFocusReason);
}

void OnboardingView::updateStartButton() {
  // Enabled only once both rows hold a path.
  m_startButton->setEnabled(m_inboxRow->url() && m_destinationRow->url());
}

void OnboardingView::start() {
  const auto& inbox = m_inboxRow->url();
  const auto& destination = m_destinationRow->url();
  // Does nothing unless both folders are set, the same condition that enables the button.
  if (!inbox || !destination) return;
  m_state.chooseFolders(*inbox, *destination);
}

}  // namespace tavelo
