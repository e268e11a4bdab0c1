// LibraryIndex: the library screen's documents, indexed for its table, with
// no toolkit in it.
//
// Each document sits in a slot that never moves while it is held: a document
// that comes or goes shifts no other one. Its place in the library (newest
// added first, then the list's own order for equal times) is an order key,
// the time added and a tie number, chosen between its neighbours' when it
// comes in and never renumbered while it stays. The keys each sort compares
// are made once per document: the date, the amount, and the collation keys
// of the vendor and of the file name (case ignored, digit runs by value,
// under the given locale). The orders by amount and by file name are kept
// sorted as documents come and go; their dense ranks are read off them only
// when a sort needs them.
//
// On top, one view: the documents of one month (or of all), sorted by a list
// of criteria, ties in library order; the months; the per-currency totals of
// the documents shown, equal to those summed afresh over them in library
// order (kept per month and currency while no sum can overflow).
//
// Thread contract: none of its own; an index is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/model/DocumentSnapshot.h"
#include "core/platform/Decimal.h"

namespace tavelo {

enum class LibrarySortKey { date, vendor, amount, file };

// Every shown field of two snapshots is the same (their texts play no part).
bool sameShownFields(const DocumentSnapshot& a, const DocumentSnapshot& b);

class LibraryIndex {
 public:
  using Shared = std::shared_ptr<const DocumentSnapshot>;
  using Slot = std::uint32_t;

  struct Criterion {
    LibrarySortKey key = LibrarySortKey::date;
    bool descending = true;
    friend bool operator==(const Criterion&, const Criterion&) = default;
  };

  // What the index keeps of one document.
  struct Entry {
    Shared document;
    std::uint64_t added = 0;  // the time added, as an unsigned key that orders as the time
    std::int64_t tie = 0;     // among equal `added`, the list's order
    std::int32_t period = -1;   // year * 100 + month; -1 when undated
    std::int32_t dateKey = -1;  // year * 10000 + month * 100 + day; -1 when undated
    Decimal amount;             // 0 when missing
    std::int32_t currency = -1;  // -1 when the amount is missing
    std::uint32_t vendor = 0;    // into the vendors' table
    std::string fileKey;         // collation key of the file name
  };

  // A document made ready to go in (its keys made), not in yet.
  struct Pending {
    Entry entry;
    std::optional<std::size_t> row;  // the row it will take; nothing when the month hides it
  };

  // `locale`: the locale the names collate under ("fr_FR").
  explicit LibraryIndex(std::string locale);
  ~LibraryIndex();
  LibraryIndex(LibraryIndex&&) noexcept;
  LibraryIndex& operator=(LibraryIndex&&) noexcept;

  std::size_t size() const { return m_order.size(); }
  // One past the highest slot in use or free.
  std::size_t slotCount() const { return m_slots.size(); }
  std::optional<Slot> slotOf(const Uuid& id) const;
  const Entry& entry(Slot slot) const { return m_slots[slot]; }
  const DocumentSnapshot& document(Slot slot) const { return *m_slots[slot].document; }
  // The slots in library order.
  const std::vector<Slot>& libraryOrder() const { return m_order; }

  // Takes `library` (newest added first) whole: documents held with the same
  // shown fields keep their keys; the others are keyed afresh. Order keys
  // come from the list's order.
  void assign(const std::vector<Shared>& library);

  // A document to put in between the held documents `newer` and `older`
  // (its neighbours in the library list; nothing at either end). Nothing when
  // no order key is left between them (the list is then taken whole).
  // REQUIRES: its id is not held; `newer` comes before `older`.
  std::optional<Pending> prepare(Shared document, std::optional<Slot> newer, std::optional<Slot> older);
  Slot commit(Pending pending);
  // The document in `slot` goes; its row (if shown) goes with it.
  void erase(Slot slot);
  // The same document again with the same shown fields, in its place.
  void replaceQuietly(Slot slot, Shared document) { m_slots[slot].document = std::move(document); }
  // Whether `newer`, `slot`, `older` (nothing at either end) are in library order.
  bool inOrder(std::optional<Slot> newer, Slot slot, std::optional<Slot> older) const;
  // Whether `a` comes before `b` in library order.
  bool before(Slot a, Slot b) const;

  // The view: one month ("2026-09"; nothing: all months; a key that names
  // no month shows nothing) and the criteria in the order they apply.
  // Rows are remade only when either changes.
  void setView(const std::optional<std::string>& period, const std::vector<Criterion>& criteria);
  const std::optional<std::string>& period() const { return m_period; }
  const std::vector<Criterion>& criteria() const { return m_criteria; }
  // The shown documents, sorted.
  const std::vector<Slot>& rows() const { return m_rows; }
  std::optional<std::size_t> rowOf(Slot slot) const;
  bool shows(Slot slot) const { return shows(m_slots[slot]); }

  // The distinct months of the dated documents ("2026-09"), newest first.
  const std::vector<std::string>& periods() const { return m_periods; }
  // The shown documents' sums by currency code (a missing code is the
  // default currency), as summed afresh over them in library order: a sum
  // that would overflow keeps its last value. Only currencies with an amount.
  std::map<std::string, Decimal> shownTotals() const;

 private:
  struct Sum {
    std::size_t count = 0;
    Decimal sum;
    Decimal magnitudes;  // the sum of the amounts' absolute values
    bool exact = true;   // `magnitudes` never overflowed: no order of adding can overflow `sum`
  };
  struct Month {
    std::size_t count = 0;
    std::vector<Sum> sums;  // by currency index
  };
  struct Vendor {
    std::string text;
    std::string key;
    std::size_t uses = 0;
  };

  Entry makeEntry(Shared document, bool withKeys);
  void makeKeys(std::vector<Entry*>& entries);
  std::uint32_t vendorFor(const std::string& text, const std::string* key);
  std::int32_t currencyFor(const std::string& code);
  void count(const Entry& entry, int sign);
  void refreshPeriods();
  bool shows(const Entry& entry) const;
  bool orderLess(const Entry& a, const Entry& b) const;
  bool rowLess(const Entry& a, const Entry& b) const;
  void rebuildRows();
  void readRanks();
  std::map<std::string, Decimal> totalsAfresh() const;

  std::string m_locale;
  std::vector<Entry> m_slots;
  std::vector<Slot> m_free;
  std::unordered_map<Uuid, Slot> m_byId;
  std::vector<Slot> m_order;     // library order
  std::vector<Slot> m_byAmount;  // by amount
  std::vector<Slot> m_byFile;    // by file collation key
  std::vector<Vendor> m_vendors;
  std::unordered_map<std::string, std::uint32_t> m_vendorByText;
  std::vector<std::string> m_currencies;
  std::map<std::int32_t, Month> m_months;  // -1: undated
  std::vector<std::string> m_periods;

  // Dense ranks, read off the orders when a sort needs them.
  bool m_ranksValid = false;
  std::vector<std::uint32_t> m_vendorRank;  // by vendor index
  std::vector<std::uint32_t> m_amountRank;  // by slot
  std::vector<std::uint32_t> m_fileRank;    // by slot

  std::optional<std::string> m_period;
  std::int32_t m_wanted = -2;  // -2: all months; -3: none
  std::vector<Criterion> m_criteria{{LibrarySortKey::date, true}};
  std::vector<Slot> m_rows;
};

}  // namespace tavelo
