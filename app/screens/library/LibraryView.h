// LibraryView: the library screen. A table of the filed documents with a
// month filter ("Période") and an export button in its tool bar, a context
// menu that opens, shows or un-files one document, a double-click (or Return)
// that opens the selected documents (one click never opens anything), a footer with the count and the
// per-currency totals of the month shown, and a panel when nothing is filed.
//
// Its only input is AppState::library(); its only write is AppState::undo().
// The view state (month, selection, sort, export sheet) lives as long as the
// widget; resetViewState() starts it afresh when the main window shows the
// library again.
//
// Thread contract: GUI thread only.
#pragma once

#include <QItemSelection>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/screens/library/ExportView.h"
#include "app/screens/library/LibraryModel.h"

class QComboBox;
class QLabel;
class QMenu;
class QTableView;
class QToolButton;

namespace tavelo {

class AppState;

class LibraryView final : public QWidget {
  Q_OBJECT

 public:
  // The desktop operations on one file; their results are not read. Missing
  // ones use the desktop: the default application, the file manager.
  struct FileActions {
    std::function<void(const std::filesystem::path&)> open;
    std::function<void(const std::filesystem::path&)> reveal;
  };

  // REQUIRES: `state` outlives the view. A null `saveDialog` uses the
  // desktop's file-save dialog.
  explicit LibraryView(AppState& state, FileActions actions = {}, std::shared_ptr<CsvSaveDialog> saveDialog = {},
                       QWidget* parent = nullptr);
  ~LibraryView() override;

  LibraryModel& model() { return *m_model; }
  QTableView* table() const { return m_table; }

  // The month filter; missing shows every month.
  const std::optional<std::string>& period() const { return m_model->period(); }
  void setPeriod(const std::optional<std::string>& period);
  // The months offered by the picker, newest first.
  const std::vector<std::string>& periods() const { return m_model->periods(); }

  // The ids the menu and a double-click act on. It outlives a change of month
  // (the hidden ids stay) until the user replaces it with a plain click or a
  // keyboard move; Ctrl and Shift add to it. Made on demand: the selected
  // rows are the table's ranges (select all is one), the others are ids kept
  // aside.
  const std::unordered_set<Uuid>& selection() const;

  // The context menu for the documents acted on: "Ouvrir", "Afficher dans le
  // gestionnaire de fichiers", a separator and "Annuler le classement" when
  // exactly one of the library's documents is among `ids`; no items otherwise.
  std::unique_ptr<QMenu> contextMenuFor(const std::unordered_set<Uuid>& ids);
  // Opens every library document among `ids`, in library order.
  void openDocuments(const std::unordered_set<Uuid>& ids);

  // The export sheet while it is shown.
  ExportView* exportSheet() const { return m_exportSheet; }

  // Test hook: from how many documents a first list is taken off the GUI
  // thread (5,000 unless set); for views made afterwards.
  static void TEST_setFirstListAside(std::size_t count);

 public Q_SLOTS:
  void showExport();
  // All months, empty selection, newest first, no sheet.
  void resetViewState();

 private:
  void reloadLibrary();
  // A large first list is taken by a model of its own, off the GUI thread,
  // over the state's snapshots; the table then takes that model's rows and
  // the state's list as it is by then (a few changes at most).
  void prepareFirstList();
  void firstListPrepared(std::shared_ptr<LibraryModel> prepared);
  // The month picker, the export button and the empty panel, as the list is.
  void showListState();
  void rebuildPeriodPicker();
  void updateFooter();
  void restoreSelection();
  // Drops the ids of the selection that the month filter hides.
  void keepOnlyShownSelection();
  // Keeps aside the ids of `rows` (about to go from the table).
  void keepUnshown(const QItemSelection& rows);
  void selectInsertedRows(int first, int last);
  void placeEmptyPanel();
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A double-click on `row`.
  void openFromDoubleClick(int row);

  AppState& m_state;
  FileActions m_actions;
  std::shared_ptr<CsvSaveDialog> m_saveDialog;
  LibraryModel* m_model = nullptr;
  // The selected documents the table does not show as selected rows (hidden
  // by the month, gone, or rows about to be made again).
  std::unordered_set<Uuid> m_unshownSelection;
  mutable std::unordered_set<Uuid> m_selectionMade;  // selection(), as last made
  // The selection as the last mouse press found it, and when it came.
  QItemSelection m_pressSelection;
  std::unordered_set<Uuid> m_pressUnshown;
  std::optional<quint64> m_lastPress;
  bool m_restoringSelection = false;
  bool m_takingList = false;  // a list is being taken: rows that leave stay selected
  bool m_rowsChanged = false;  // rows went in or out while a list was taken
  bool m_preparing = false;    // a first list is being taken off the GUI thread
  bool m_triedAside = false;   // a first list was taken (or tried) off the GUI thread
  std::optional<std::uint64_t> m_takenRevision;  // the state's library revision the model took
  QPointer<ExportView> m_exportSheet;

  QComboBox* m_periodPicker = nullptr;
  std::optional<std::vector<std::string>> m_pickerPeriods;  // the months the picker lists
  QToolButton* m_exportButton = nullptr;
  QTableView* m_table = nullptr;
  QWidget* m_emptyPanel = nullptr;
  QLabel* m_countLabel = nullptr;
  QLabel* m_totalsLabel = nullptr;
};

// "0 document", "1 document", "3 documents".
QString documentCountText(long long count);

}  // namespace tavelo
