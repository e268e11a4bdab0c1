// InboxView: the inbox screen ("À valider"). On the left, the documents that
// wait for review (AppState::inbox: status inbox, then failed); on the right,
// for the selected one, a preview of its file beside the review form, or a
// placeholder when nothing is selected.
//
// The selection is the screen's own: the first document when the screen
// appears, kept while it stays listed, moved to the first document when it
// leaves the list, and to the document after it once it has been filed.
// After a filing from the form the keyboard goes back to the list, on the
// row now selected.
//
// The inbox folder is watched while the screen exists, so that a row whose
// file vanished shows "Fichier introuvable" at once: the list is redrawn on
// every change in the folder, and each row asks about its file as it is
// drawn. Neither the watch nor the rows' file tests touch the disk on the GUI
// thread.
//
// Thread contract: GUI thread.
#pragma once

#include <QWidget>
#include <optional>
#include <vector>

#include "core/model/DocumentSnapshot.h"

class QLabel;
class QListView;
class QScrollArea;
class QSplitter;
class QStackedWidget;

namespace tavelo {

class AppState;
class DocumentPreview;
class FileRevealing;
class FolderChangeWatch;
class InboxListModel;
class PlaceholderView;
class ReviewForm;

class InboxView final : public QWidget {
  Q_OBJECT

 public:
  // REQUIRES: `state` and `revealer` outlive the screen.
  explicit InboxView(AppState& state, QWidget* parent = nullptr);
  InboxView(AppState& state, FileRevealing& revealer, QWidget* parent = nullptr);
  ~InboxView() override;

  std::optional<Uuid> selection() const { return m_selection; }
  // The listed document whose id is the selection; missing when there is no
  // selection or it is no longer listed.
  std::optional<DocumentSnapshot> selectedDocument() const;
  void setSelection(std::optional<Uuid> id);

  // The screen shown afresh: no selection, then the first document, with a
  // fresh review form.
  void resetViewState();

  // The selection rules.
  void selectFirstIfNone();
  void keepSelectionInInbox(const std::vector<Uuid>& ids);
  void selectDocumentAfter(const Uuid& id);

  // The detail pane's parts; null while the placeholder shows.
  DocumentPreview* preview() const { return m_preview; }
  ReviewForm* reviewForm() const { return m_form; }

 private:
  void inboxChanged();
  void showSelection();
  void syncListSelection();
  void dropReviewPane();
  void watchInboxFolder();

  AppState& m_state;
  FileRevealing& m_revealer;
  std::optional<Uuid> m_selection;
  std::vector<Uuid> m_ids;
  bool m_syncing = false;

  InboxListModel* m_model;
  QListView* m_list;
  FolderChangeWatch* m_folderWatch;
  QLabel* m_emptyOverlay;
  QStackedWidget* m_detail;
  PlaceholderView* m_placeholder;
  QSplitter* m_reviewPane = nullptr;
  DocumentPreview* m_preview = nullptr;
  QScrollArea* m_formScroll = nullptr;
  ReviewForm* m_form = nullptr;
};

}  // namespace tavelo
