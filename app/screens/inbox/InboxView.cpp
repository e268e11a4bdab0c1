/*
 * Builds the inbox screen: the list of AppState's inbox on the left, and on the right a stacked
 * detail pane that shows either a placeholder or a review pane made of a preview and a form in a
 * scroll area. The selection is a document id held in m_selection. Every path that changes it ends
 * in showSelection, which copies it into the list's selection model and then builds, refreshes or
 * drops the detail pane. m_syncing marks the view's own writes to the list selection, so the
 * currentChanged handler does not treat them as the user's clicks. inboxChanged reloads the model
 * on every change but reapplies the selection rules only when the ids themselves changed.
 */
#include "app/screens/inbox/InboxView.h"

#include <QLabel>
#include <QListView>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/screens/inbox/DocumentPreview.h"
#include "app/screens/inbox/FolderChangeWatch.h"
#include "app/screens/common/FileRevealer.h"
#include "app/screens/common/FocusRing.h"
#include "app/screens/inbox/InboxList.h"
#include "app/screens/common/PlaceholderView.h"
#include "app/screens/inbox/ReviewForm.h"
#include "app/shell/state/AppState.h"

namespace tavelo {

namespace {

// Ids in inbox order; inboxChanged compares them with m_ids to tell whether documents came, left
// or moved.
std::vector<Uuid> idsOf(const std::vector<DocumentSnapshot>& documents) {
  std::vector<Uuid> ids;
  ids.reserve(documents.size());
  for (const auto& document : documents) ids.push_back(document.id);
  return ids;
}

}  // namespace

// Uses the desktop revealer; the other constructor does all the work.
InboxView::InboxView(AppState& state, QWidget* parent) : InboxView(state, desktopFileRevealer(), parent) {}

InboxView::InboxView(AppState& state, FileRevealing& revealer, QWidget* parent)
    : QWidget(parent),
      m_state(state),
      m_revealer(revealer),
      m_model(new InboxListModel(this)),
      m_list(new QListView),
      m_folderWatch(new FolderChangeWatch(this)),
      m_emptyOverlay(new QLabel(tr("Inbox vide"))),
      m_detail(new QStackedWidget),
      m_placeholder(new PlaceholderView) {
  setWindowTitle(tr("À valider"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setObjectName(QStringLiteral("inboxSplit"));
  split->setChildrenCollapsible(false);
  layout->addWidget(split);

  m_list->setObjectName(QStringLiteral("inboxList"));
  m_list->setModel(m_model);
  m_list->setItemDelegate(new InboxRowDelegate(*m_model, m_list));
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  // Every row has the same height, so the view asks the delegate for one size only.
  m_list->setUniformItemSizes(true);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list->setMinimumWidth(240);
  m_list->setMaximumWidth(420);
  // A layout on the viewport itself keeps the "Inbox vide" label centred over the list;
  // showSelection decides whether it shows.
  auto* overlay = new QVBoxLayout(m_list->viewport());
  m_emptyOverlay->setObjectName(QStringLiteral("inboxEmpty"));
  m_emptyOverlay->setForegroundRole(QPalette::PlaceholderText);
  overlay->addWidget(m_emptyOverlay, 0, Qt::AlignCenter);
  split->addWidget(new FocusRing(m_list));

  m_placeholder->setObjectName(QStringLiteral("detailPlaceholder"));
  m_detail->setObjectName(QStringLiteral("inboxDetail"));
  m_detail->addWidget(m_placeholder);
  split->addWidget(m_detail);
  // The list keeps its width when the window grows, and the detail pane takes the extra space.
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  split->setSizes({300, 900});

  // A new current row chosen by the user moves the selection. The view's own writes (m_syncing)
  // and an invalid index, as after a clear, are ignored.
  connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (m_syncing || !current.isValid()) return;
    m_selection = m_model->document(current.row()).id;
    showSelection();
  });
  connect(&m_state, &AppState::inboxChanged, this, &InboxView::inboxChanged);
  // A file that vanishes changes no document: only its row's look changes.
  connect(m_folderWatch, &FolderChangeWatch::changed, m_list->viewport(), qOverload<>(&QWidget::update));
  // The inbox folder can change, so the watch is moved to the new folder.
  connect(&m_state, &AppState::foldersChanged, this, &InboxView::watchInboxFolder);
  watchInboxFolder();

  // m_ids comes from the same inbox as the model, so the first inboxChanged reapplies the
  // selection rules only if the ids differ.
  m_model->setDocuments(m_state.inbox());
  m_ids = idsOf(m_state.inbox());
  selectFirstIfNone();
  showSelection();
}

InboxView::~InboxView() = default;

void InboxView::watchInboxFolder() {
  // A folder that cannot be watched only means rows are redrawn later.
  m_folderWatch->watch(m_state.inboxFolder());
  // Rows ask about their file again under the new folder.
  m_list->viewport()->update();
}

// Searches the live inbox and returns a copy, which stays valid after the inbox changes.
std::optional<DocumentSnapshot> InboxView::selectedDocument() const {
  if (!m_selection) return std::nullopt;
  for (const auto& document : m_state.inbox()) {
    if (document.id == *m_selection) return document;
  }
  return std::nullopt;
}

// The id is not checked; an id that is not listed makes showSelection show the placeholder.
void InboxView::setSelection(std::optional<Uuid> id) {
  m_selection = id;
  showSelection();
}

void InboxView::resetViewState() {
  m_selection.reset();
  if (m_form) {  // a fresh form and draft, even for the same document
    // Taking the form out of the scroll area and clearing m_form makes showSelection build a new
    // one.
    m_formScroll->takeWidget()->deleteLater();
    m_form = nullptr;
  }
  selectFirstIfNone();
  showSelection();
}

// Does nothing when a selection exists, even one that is no longer listed.
void InboxView::selectFirstIfNone() {
  if (m_selection) return;
  if (!m_state.inbox().empty()) m_selection = m_state.inbox().front().id;
}

// Example: with ids {A, B} a selection of B stays, a selection of C becomes A, and empty ids leave
// no selection.
void InboxView::keepSelectionInInbox(const std::vector<Uuid>& ids) {
  if (m_selection && std::find(ids.begin(), ids.end(), *m_selection) != ids.end()) return;
  m_selection = ids.empty() ? std::nullopt : std::optional<Uuid>(ids.front());
}

// Example: with inbox {A, B, C}, after B comes C; after C, the last one, comes A; and if B already
// left the inbox, the selection goes to A.
void InboxView::selectDocumentAfter(const Uuid& id) {
  const std::vector<Uuid> ids = idsOf(m_state.inbox());
  const auto found = std::find(ids.begin(), ids.end(), id);
  if (found != ids.end() && found + 1 != ids.end()) {
    m_selection = *(found + 1);
  } else {
    m_selection = ids.empty() ? std::nullopt : std::optional<Uuid>(ids.front());
  }
  showSelection();
}

void InboxView::inboxChanged() {
  std::vector<Uuid> ids = idsOf(m_state.inbox());
  {
    // Rows removed under the current one make the list move it to a
    // neighbour: that is no choice of the user's. The selection is decided
    // below.
    QScopedValueRollback<bool> syncing(m_syncing, true);
    m_model->setDocuments(m_state.inbox());
  }
  // Same ids, for example after a document's fields changed, leave the selection as it is;
  // showSelection still passes the new snapshot to the form.
  if (ids != m_ids) {
    m_ids = std::move(ids);
    keepSelectionInInbox(m_ids);
  }
  showSelection();
}

void InboxView::syncListSelection() {
  // Set by hand around the selection model's writes, which emit currentChanged synchronously.
  m_syncing = true;
  // -1 when there is no selection or the selected document is not in the model; the list selection
  // is then cleared.
  const int row = m_selection ? m_model->rowOf(*m_selection) : -1;
  if (row >= 0) {
    const QModelIndex index = m_model->index(row);
    m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    m_list->scrollTo(index);
  } else {
    m_list->selectionModel()->clear();
  }
  m_syncing = false;
}

// The pane's children (preview, scroll area, form) go with it, so all four pointers are nulled;
// preview() and reviewForm() then return null.
void InboxView::dropReviewPane() {
  if (!m_reviewPane) return;
  m_detail->removeWidget(m_reviewPane);
  m_reviewPane->deleteLater();
  m_reviewPane = nullptr;
  m_preview = nullptr;
  m_formScroll = nullptr;
  m_form = nullptr;
}

void InboxView::showSelection() {
  // The empty label shows only for an empty inbox, whatever the selection.
  m_emptyOverlay->setVisible(m_state.inbox().empty());
  syncListSelection();
  const std::optional<DocumentSnapshot> document = selectedDocument();
  // Two placeholders: one for an empty inbox, one for a list with nothing selected.
  if (!document) {
    dropReviewPane();
    if (m_state.inbox().empty()) {
      m_placeholder->setContent(QStringLiteral("checkmark.circle"), tr("Rien à valider"),
                                tr("Les nouvelles factures sont classées automatiquement quand Tavelo est sûr de lui."));
    } else {
      m_placeholder->setContent(QStringLiteral("doc.text.magnifyingglass"), tr("Sélectionnez un document"), QString());
    }
    m_detail->setCurrentWidget(m_placeholder);
    return;
  }

  // The review pane is built once and reused from document to document; only the form is replaced.
  if (!m_reviewPane) {
    m_reviewPane = new QSplitter(Qt::Horizontal);
    m_reviewPane->setObjectName(QStringLiteral("reviewPane"));
    m_reviewPane->setChildrenCollapsible(false);
    m_preview = new DocumentPreview;
    m_preview->setObjectName(QStringLiteral("documentPreview"));
    m_formScroll = new QScrollArea;
    // Only the form's own controls take the keyboard, not the area around them.
    m_formScroll->setFocusPolicy(Qt::NoFocus);
    m_formScroll->setWidgetResizable(true);
    m_formScroll->setFrameShape(QFrame::NoFrame);
    m_formScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_formScroll->setMinimumWidth(280);
    m_formScroll->setMaximumWidth(380);
    m_reviewPane->addWidget(new FocusRing(m_preview));
    m_reviewPane->addWidget(m_formScroll);
    m_reviewPane->setStretchFactor(0, 1);
    m_reviewPane->setStretchFactor(1, 0);
    m_reviewPane->setSizes({600, 320});
    m_detail->addWidget(m_reviewPane);
  }
  m_detail->setCurrentWidget(m_reviewPane);
  // Set on every call, even for the same document, since the snapshot's currentURL may have
  // changed.
  m_preview->setUrl(document->currentURL);

  // Same document: the form keeps its draft and only receives the new snapshot.
  if (m_form && m_form->document().id == document->id) {
    m_form->setDocument(*document);
    return;
  }
  // Another document: a fresh form with a fresh draft.
  if (m_form) m_formScroll->takeWidget()->deleteLater();
  m_form = new ReviewForm(m_state, m_revealer, *document);
  m_form->setObjectName(QStringLiteral("reviewForm"));
  const Uuid id = document->id;
  // Captures the id, not the form, because selectDocumentAfter replaces the form through
  // showSelection.
  m_form->setOnDone([this, id] {
    selectDocumentAfter(id);
    // The form the keyboard was in is gone: on to the next document's row.
    if (isVisible()) m_list->setFocus(Qt::OtherFocusReason);
  });
  m_formScroll->setWidget(m_form);
}

}  // namespace tavelo
