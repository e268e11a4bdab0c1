// LibraryModel: the library screen's table. It holds the filed documents
// (the snapshots of the list it was given), lets through the documents of
// one month or of all months, and sorts the rows by an ordered list of
// criteria: the first criterion decides, rows it finds equal go to the next
// one, and rows equal under all of them keep the library's order.
//
// The text keys (vendor, file name) compare as a file browser orders names:
// case ignored, runs of digits by value, under the application's locale. Each
// document's place under both keys is ranked when the library changes, so a
// new month or a new sort only filters and sorts integers.
//
// The application hands over a new library after every processed file, and
// the library may hold 100,000 documents: taking a new list keeps what it can
// of the previous one. A document that comes back unchanged keeps its
// collation keys and its place in the rows; only new or changed documents
// are keyed with the collator and merged into the orders already made. The
// model holds the list's own snapshots (shared, never copied), so a library is
// held once between the application's state and the table.
//
// Thread contract: the thread the model lives on only. A model with no view
// may take a list on another thread, be moved to the GUI thread and handed
// to a shown one (takeOver): a large first list is prepared so.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <filesystem>

#include "app/shell/state/DocumentList.h"
#include "core/model/DocumentSnapshot.h"
#include "core/platform/Decimal.h"

namespace tavelo {

enum class LibrarySortKey { date, vendor, amount, file };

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
  // that one is compared, and only its row goes and comes back; the other
  // documents' places are shifted in place, no list as long as the library
  // is made (a library of 100,000 documents changes one file at a time).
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
  const std::vector<std::string>& periods() const { return m_periods; }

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

  // The documents the month filter lets through, in library order.
  std::vector<LibraryDocument> filteredDocuments() const;
  std::size_t filteredCount() const { return m_filtered.size(); }
  // "Total : " part of the footer: the per-currency totals of the filtered documents.
  QString filteredTotalsText() const;

  // REQUIRES: 0 <= row < rowCount().
  const DocumentSnapshot& documentAt(int row) const { return *m_held[m_rows[static_cast<std::size_t>(row)]]->document; }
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
  // What the filter and the sort need of one document.
  struct Entry {
    std::int32_t period = -1;   // year * 100 + month; -1 when undated
    std::int64_t dateKey = -1;  // year * 10000 + month * 100 + day; -1 (before every date) when undated
    std::uint32_t vendorRank = 0;
    std::uint32_t fileRank = 0;
    Decimal amount;  // 0 when missing
    std::int32_t currency = -1;  // index into m_currencies; -1 when the amount is missing
  };

  // One document as taken (the list's snapshot, shared), a hash of every
  // field of its snapshot but the text (a document that comes back as the
  // same snapshot, or with the same hash, is unchanged), and the collation
  // keys of its vendor and file name. Held by pointer: a new list moves
  // pointers, not documents.
  struct Held {
    DocumentList::Shared document;
    std::size_t shownHash = 0;
    std::string vendorKey;
    std::string fileKey;
  };

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Beyond this many documents in or out, a new list resets the model.
  static constexpr std::size_t kFewChanges = 32;

  // For each document of `library`, the index of the same document (by id)
  // in m_held; kNone for a new one.
  std::vector<std::size_t> matchPrevious(const DocumentList& library) const;
  // setLibrary when only the document `id` may differ from the list taken
  // last: it alone is taken out and put in again, and the indices the others
  // move by are shifted in place, with no list of the whole library made.
  // Nothing, and false in `handled`, when `library` cannot be the previous
  // list with that one document changed.
  bool setLibraryOneChanged(const DocumentList& library, const Uuid& id, bool& handled);
  // Computes what the filter and the sort need of the document at `index`
  // of m_held (its keys made or taken from `old`), counts its month and ranks
  // it in both orders.
  // A document's collation keys, those of `old` (the same document as taken
  // before) kept where their text is the same.
  static void makeKeys(Held& held, const Held* old);
  // A document's entry; its month is counted and its currency learnt.
  Entry takeEntry(const DocumentSnapshot& document);
  void enterDocument(std::size_t index, const Held* old);
  // Removes (with the model's signals) the rows whose document the new list
  // does not keep whole; `now` maps a previous index to its new one.
  void removeRowsNotKept(const std::vector<std::size_t>& now);
  std::int32_t wantedPeriod() const;
  void rebuildRows();
  bool lessThan(std::size_t a, std::size_t b) const;
  // lessThan, then library order: the order the stable sort gives.
  bool rowBefore(std::size_t a, std::size_t b) const { return lessThan(a, b) || (!lessThan(b, a) && a < b); }

  // A list in library order (newest first) kept back to front in a vector:
  // a new document, the newest as a rule, goes in at the end of the storage
  // without moving the others, and reaching one by its index stays one step.
  template <class T>
  class NewestLast {
   public:
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    T& operator[](std::size_t at) { return m_items[m_items.size() - 1 - at]; }
    const T& operator[](std::size_t at) const { return m_items[m_items.size() - 1 - at]; }
    // REQUIRES: at <= size() (insert), at < size() (erase).
    void insert(std::size_t at, T item) {
      m_items.insert(m_items.end() - static_cast<std::ptrdiff_t>(at), std::move(item));
    }
    void erase(std::size_t at) { m_items.erase(m_items.end() - 1 - static_cast<std::ptrdiff_t>(at)); }
    // `items` in library order; its room is kept for the ones to come.
    void assign(std::vector<T> items) {
      std::reverse(items.begin(), items.end());
      m_items = std::move(items);
    }

   private:
    std::vector<T> m_items;
  };

  NewestLast<std::unique_ptr<Held>> m_held;
  NewestLast<Uuid> m_ids;       // parallel to m_held
  NewestLast<Entry> m_entries;  // parallel to m_held
  std::vector<std::string> m_currencies;   // the codes the totals sum by, as met
  std::vector<std::size_t> m_vendorOrder;  // indices into m_held by vendor key
  std::vector<std::size_t> m_fileOrder;    // indices into m_held by file key
  std::map<std::int32_t, std::size_t> m_monthCounts;  // dated documents per year * 100 + month
  std::vector<std::string> m_periods;
  // The filtered documents' sums by currency (index into m_currencies), as
  // filteredTotalsText last made them, kept up to date by a one-document
  // change. Only while no sum, nor the sum of the amounts' absolute values,
  // can go beyond what a Decimal holds: then every order of adding gives the
  // same sums, and taking one amount out is exact.
  struct Totals {
    bool valid = false;
    std::vector<std::size_t> count;
    std::vector<Decimal> sum;
    std::vector<Decimal> sumOfMagnitudes;
  };
  // Adds (sign +1) or takes out (-1) the amount of the entry at `index`, when
  // it is filtered in; drops the sums when they could no longer be exact.
  void updateTotals(std::size_t index, int sign);
  mutable Totals m_totals;
  std::vector<std::size_t> m_filtered;  // indices into m_held, library order
  std::vector<std::size_t> m_rows;      // m_filtered sorted
  std::optional<std::string> m_period;
  std::vector<LibrarySortCriterion> m_sortOrder{{LibrarySortKey::date, Qt::DescendingOrder}};
};

}  // namespace tavelo
