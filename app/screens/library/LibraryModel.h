// LibraryModel: the library screen's table. It holds the filed documents
// (the snapshots of the list it was given, shared, never copied), lets
// through the documents of one month or of all months, and sorts the rows by
// an ordered list of criteria: the first criterion decides, rows it finds
// equal go to the next one, and rows equal under all of them keep the
// library's order.
//
// The text keys (vendor, file name) compare as a file browser orders names:
// case ignored, runs of digits by value, under the application's locale.
//
// The documents, their keys, the rows and the totals are those of a
// LibraryIndex; the model turns a new list into documents put in and taken
// out of it, with the rows' signals. The application hands over a new list
// after every processed file, and the library may hold 100,000 documents:
// a document that comes back unchanged keeps its keys and its row.
//
// Thread contract: the thread the model lives on only. A model with no view
// may take a list on another thread, be moved to the GUI thread and handed
// to a shown one (takeOver): a large first list is prepared so.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/screens/library/LibraryIndex.h"
#include "app/shell/state/DocumentList.h"
#include "core/model/DocumentSnapshot.h"
#include "core/platform/Decimal.h"

namespace tavelo {

struct LibrarySortCriterion {
  LibrarySortKey key = LibrarySortKey::date;
  Qt::SortOrder order = Qt::DescendingOrder;

  friend bool operator==(const LibrarySortCriterion&, const LibrarySortCriterion&) = default;
};

// What the library table's actions take of the documents they act on (a
// copy: the documents may leave the table meanwhile).
struct LibraryDocument {
  Uuid id;
  std::filesystem::path currentURL;
  ExtractionResult extraction;
  std::optional<std::string> error;
};

// The month key ("2026-09") of a dated document; nothing for an undated one.
std::optional<std::string> periodKeyOf(const DocumentSnapshot& document);
// The distinct month keys of the dated documents, newest first.
std::vector<std::string> libraryPeriods(const std::vector<DocumentSnapshot>& library);

class LibraryModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { dateColumn, vendorColumn, amountColumn, fileColumn, kColumnCount };

  explicit LibraryModel(QObject* parent = nullptr);
  ~LibraryModel() override;

  // Takes a copy of the library (newest added first) and redoes the rows.
  // Returns false, and leaves the model untouched, when the list shows the
  // same documents in the same order (their texts play no part). A list that
  // differs by a few documents (kFewChanges at most, in or out; a changed
  // one counts as both) changes the rows by removals and insertions; any
  // other list resets the model.
  // With `onlyChanged`, the caller knows that every document of the list
  // but that one is as it was in the list the model took last (the
  // application's lists say which document each change concerned): only
  // that one is compared, and only its row goes and comes back; no other
  // document moves, and no list as long as the library is made (a library
  // of 100,000 documents changes one file at a time).
  // A document the model keeps is the list's own snapshot (the model
  // holds its pointer).
  bool setLibrary(const DocumentList& library, const Uuid* onlyChanged = nullptr);
  // The same over documents not yet shared: the model shares them itself.
  bool setLibrary(std::vector<DocumentSnapshot> library, const Uuid* onlyChanged = nullptr);
  // Takes the documents, orders and rows of `prepared` (a model that took a
  // list on another thread and was then moved to this one), keeping this
  // model's month and sort; `prepared` gets this model's previous content.
  // Resets the model.
  void takeOver(LibraryModel& prepared);
  // libraryPeriods of the library.
  const std::vector<std::string>& periods() const { return m_index.periods(); }

  // Missing: all months. A key no document has leaves the table empty.
  void setPeriod(const std::optional<std::string>& period);
  const std::optional<std::string>& period() const { return m_period; }

  // The criteria in the order they apply. Clicking a column header puts that
  // column's criterion first with the header's direction and keeps the others
  // after it, in their previous order.
  void setSortOrder(std::vector<LibrarySortCriterion> order);
  const std::vector<LibrarySortCriterion>& sortOrder() const { return m_sortOrder; }
  static LibrarySortKey keyForColumn(int column);
  static int columnForKey(LibrarySortKey key);

  std::size_t filteredCount() const { return m_index.rows().size(); }
  // "Total : " part of the footer: the per-currency totals of the filtered documents.
  QString filteredTotalsText() const;

  // REQUIRES: 0 <= row < rowCount().
  const DocumentSnapshot& documentAt(int row) const {
    return m_index.document(m_index.rows()[static_cast<std::size_t>(row)]);
  }
  // The row showing that document; -1 when it is filtered out or gone.
  int rowOf(const Uuid& id) const;
  // The documents of the whole library whose id is in `ids`, in library order.
  std::vector<LibraryDocument> documentsWithIds(const std::unordered_set<Uuid>& ids) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order) override;

 private:
  // The list taken in `library`'s order, its changes put in row by row when
  // they are few (and the index can place them), else the list taken whole
  // with a reset. `changed`: the positions in `library` of documents to put
  // in; `gone`: the slots to take out.
  bool applyChanges(const DocumentList& library, const std::vector<std::size_t>& changed,
                    const std::vector<LibraryIndex::Slot>& gone);
  void takeWhole(const DocumentList& library);
  std::vector<LibraryIndex::Criterion> indexCriteria() const;

  // Beyond this many documents in or out, a new list resets the model.
  static constexpr std::size_t kFewChanges = 32;

  LibraryIndex m_index;
  std::optional<std::string> m_period;
  std::vector<LibrarySortCriterion> m_sortOrder{{LibrarySortKey::date, Qt::DescendingOrder}};
};

}  // namespace tavelo
