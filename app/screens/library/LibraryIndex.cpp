/*
 * Keeps the library's filed documents in several sorted views at once, so the GUI can show,
 * reorder and total them without sorting everything again on each change. Each document lives in
 * an Entry in a slot table. Slot numbers are kept in library order (newest added first), in amount
 * order, in file-name order and in the displayed rows, which are filtered to one month, sorted by
 * up to four criteria, and fall back to library order on ties. assign rebuilds everything from a
 * whole list and reuses the collation keys of unchanged documents; prepare then commit insert one
 * document between two neighbours, and erase removes one, each keeping every view sorted by binary
 * search. Per-month counts and per-currency sums follow each change, and setView sets the filter
 * and criteria and rebuilds the rows.
 */
#include "app/screens/library/LibraryIndex.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "core/intake/Options.h"
#include "core/model/DocumentDate.h"
#include "core/platform/FanOut.h"
#include "core/store/Period.h"

namespace tavelo {

namespace {

// Room left between two equal times' tie numbers, for documents that come
// in between them later.
constexpr std::int64_t kTieGap = std::int64_t{1} << 20;

// The least work worth a thread of its own when a whole list's collation keys
// are made: vendors are fewer and longer than file names.
constexpr std::size_t kVendorKeysPerThread = 512;
constexpr std::size_t kFileKeysPerThread = 2048;

// Room for the documents that come one by one before the next whole list:
// growing a table of 100,000 documents (or rehashing its ids) on the GUI
// thread moves every one of them.
std::size_t roomFor(std::size_t count) { return count + count / 16 + 64; }

// The text a missing vendor shows and sorts as.
constexpr const char* kMissingVendor = "\u2014";

// Runs `part(begin, end)` over [0, count) cut into at most a few parts, each
// on a thread of its own, and returns once all are done. Small counts run
// here in one part.
void forEachPart(std::size_t count, std::size_t smallest, const std::function<void(std::size_t, std::size_t)>& part) {
  // hardware_concurrency may answer 0, so the thread count is clamped to at least one and at most
  // four.
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  // One part per `smallest` items, never more parts than threads: 5,000 file keys at 2,048 per
  // thread give 2 parts, 100 give 1, and 0 items still give 1 part.
  const std::size_t parts = std::clamp<std::size_t>(count / std::max<std::size_t>(smallest, 1), 1, threads);
  forEachRange(count, parts, [&part](PartRange range) { part(range.begin, range.end); });
}

// The order a file browser gives names: letter case ignored, accents kept,
// digit runs compared by value. One collator per thread and locale.
const icu::Collator& nameCollator(const std::string& locale) {
  // A collator is never shared between threads: each thread keeps its own and remakes it only when
  // asked for another locale.
  thread_local std::string madeFor;
  thread_local std::unique_ptr<icu::Collator> collator;
  if (!collator || madeFor != locale) {
    UErrorCode status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale(locale.c_str()), status));
    // A locale ICU cannot open falls back to the root collation, so a collator exists after this
    // block.
    if (U_FAILURE(status) || !collator) {
      status = U_ZERO_ERROR;
      collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    // Secondary strength compares base letters and accents but not case; numeric collation puts
    // "page 9" before "page 10".
    collator->setStrength(icu::Collator::SECONDARY);
    status = U_ZERO_ERROR;
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    madeFor = locale;
  }
  return *collator;
}

// Returns ICU's binary sort key for `utf8`. Comparing two keys byte by byte, as std::string does
// through unsigned chars, gives the collator's order, so the sorts below compare plain strings and
// never call the collator.
std::string sortKey(const icu::Collator& collator, const std::string& utf8) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  // 64 bytes hold most names in one call; getSortKey reports the length it needs, so a longer key
  // costs a second call into a buffer of exactly that size.
  std::string key(64, '\0');
  int32_t needed = collator.getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
  if (needed > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<std::size_t>(needed));
    needed = collator.getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), needed);
  }
  // Trims the buffer to the reported length, which counts ICU's terminating zero byte; a reported
  // 0 leaves an empty key.
  key.resize(static_cast<std::size_t>(std::max(needed, 0)));
  return key;
}

std::string vendorText(const DocumentSnapshot& document) {
  // Every document without a vendor maps to this one text and therefore to one vendor entry.
  return document.extraction.vendor.value ? *document.extraction.vendor.value : std::string(kMissingVendor);
}

std::string fileName(const DocumentSnapshot& document) { return document.currentURL.filename().string(); }

// A time as an unsigned number in the same order (equal times, -0 and 0
// included, give equal numbers).
std::uint64_t timeKey(double time) {
  // -0 == 0 is true, so this turns -0 into +0 and both then give the same bits.
  if (time == 0) time = 0;
  const auto bits = std::bit_cast<std::uint64_t>(time);
  // Negative doubles flip every bit, so a larger magnitude becomes a smaller number; non-negative
  // ones gain the sign bit, which puts them above every negative. -1.0 gives 0x400F… and 1.0 gives
  // 0xBFF0…, keeping -1 below 1.
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The absolute value; a negation that Decimal cannot represent leaves the amount as it is.
Decimal magnitude(const Decimal& amount) { return amount.isNegative() ? amount.negated().value_or(amount) : amount; }

int compareRank(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

// Decides in assign whether an entry built for `a` can stand for `b`: the sort and total fields
// come only from these fields, so a change of text alone keeps the cached collation keys. Paths
// are compared through their native strings.
bool sameShownFields(const DocumentSnapshot& a, const DocumentSnapshot& b) {
  // Every field but the text. (A new field of the snapshot stops the
  // bindings from compiling until it is compared here.)
  const auto& [id, sha256, originalURL, currentURL, status, extraction, text, textMethod, vendorID, batchID, addedAt,
               filedAt, error] = a;
  (void)text;
  return id == b.id && sha256 == b.sha256 && originalURL.native() == b.originalURL.native() &&
         currentURL.native() == b.currentURL.native() && status == b.status && extraction == b.extraction &&
         textMethod == b.textMethod && vendorID == b.vendorID && batchID == b.batchID && addedAt == b.addedAt &&
         filedAt == b.filedAt && error == b.error;
}

LibraryIndex::LibraryIndex(std::string locale) : m_locale(std::move(locale)) {}
LibraryIndex::~LibraryIndex() = default;
LibraryIndex::LibraryIndex(LibraryIndex&&) noexcept = default;
LibraryIndex& LibraryIndex::operator=(LibraryIndex&&) noexcept = default;

std::optional<LibraryIndex::Slot> LibraryIndex::slotOf(const Uuid& id) const {
  const auto found = m_byId.find(id);
  if (found == m_byId.end()) return std::nullopt;
  return found->second;
}

// Currencies get small indices that are never removed, so Month::sums can be indexed by them; the
// search is linear over the codes seen so far.
std::int32_t LibraryIndex::currencyFor(const std::string& code) {
  const auto known = std::find(m_currencies.begin(), m_currencies.end(), code);
  if (known != m_currencies.end()) return static_cast<std::int32_t>(known - m_currencies.begin());
  m_currencies.push_back(code);
  return static_cast<std::int32_t>(m_currencies.size() - 1);
}

// Each distinct vendor text is one table entry. A vendor added without a key gets an empty one for
// makeKeys to fill, and any new vendor makes the dense ranks stale.
std::uint32_t LibraryIndex::vendorFor(const std::string& text, const std::string* key) {
  const auto found = m_vendorByText.find(text);
  if (found != m_vendorByText.end()) return found->second;
  const auto index = static_cast<std::uint32_t>(m_vendors.size());
  m_vendors.push_back({text, key ? *key : std::string(), 0});
  m_vendorByText.emplace(text, index);
  m_ranksValid = false;
  return index;
}

// Builds an Entry's sort and total fields from a document. With `withKeys` the vendor and file
// collation keys are made here one at a time, as prepare needs; assign passes false and keys all
// its new entries together in makeKeys.
LibraryIndex::Entry LibraryIndex::makeEntry(Shared document, bool withKeys) {
  Entry entry;
  const DocumentSnapshot& d = *document;
  if (const auto& date = d.extraction.date.value) {
    // year*100+month and year*10000+month*100+day are numbers that sort like the dates; an undated
    // document keeps the Entry's default period and dateKey.
    entry.period = static_cast<std::int32_t>(date->year() * 100 + date->month());
    entry.dateKey = static_cast<std::int32_t>(date->year() * 10000 + date->month() * 100 + date->day());
  }
  if (d.extraction.amount.value) {
    entry.amount = *d.extraction.amount.value;
    // A missing currency is the default one, as the totals count it.
    entry.currency = currencyFor(d.extraction.currency.value.value_or(std::string(kDefaultCurrency)));
  }
  if (withKeys) {
    const icu::Collator& collator = nameCollator(m_locale);
    const std::string vendor = vendorText(d);
    // A known vendor's key is reused, so collation runs only for a vendor text not seen before.
    const auto known = m_vendorByText.find(vendor);
    if (known != m_vendorByText.end()) {
      entry.vendor = known->second;
    } else {
      const std::string key = sortKey(collator, vendor);
      entry.vendor = vendorFor(vendor, &key);
    }
    entry.fileKey = sortKey(collator, fileName(d));
  }
  entry.document = std::move(document);
  return entry;
}

// Adds (sign > 0) or removes an entry in its month's bucket and in that bucket's sum for its
// currency. A sum stays exact while both its total and its total of magnitudes fit a Decimal; the
// magnitudes bound the total of any subset of those amounts, which shownTotals relies on when it
// merges buckets.
void LibraryIndex::count(const Entry& entry, int sign) {
  Month& month = m_months[entry.period];
  month.count = sign > 0 ? month.count + 1 : month.count - 1;
  if (entry.currency >= 0) {
    const auto c = static_cast<std::size_t>(entry.currency);
    if (month.sums.size() <= c) month.sums.resize(c + 1);
    Sum& sum = month.sums[c];
    if (sign > 0) {
      ++sum.count;
      if (sum.exact) {
        const auto total = sum.sum.plus(entry.amount);
        const auto magnitudes = sum.magnitudes.plus(magnitude(entry.amount));
        if (total && magnitudes) {
          sum.sum = *total;
          sum.magnitudes = *magnitudes;
        } else {
          // A sum that has lost exactness stays so until its bucket's currency empties; meanwhile
          // shownTotals recomputes from the entries.
          sum.exact = false;
        }
      }
    } else if (--sum.count == 0) {
      // Removing the last amount of a currency resets its Sum, which makes it exact again.
      sum = Sum{};
    } else if (sum.exact) {
      const auto minus = entry.amount.negated();
      const auto minusMagnitude = magnitude(entry.amount).negated();
      const auto total = minus ? sum.sum.plus(*minus) : std::nullopt;
      const auto magnitudes = minusMagnitude ? sum.magnitudes.plus(*minusMagnitude) : std::nullopt;
      if (total && magnitudes) {
        sum.sum = *total;
        sum.magnitudes = *magnitudes;
      } else {
        sum.exact = false;
      }
    }
  }
  // Only a dated month gaining its first document or losing its last one changes the month list.
  // m_months[entry.period] above may have just created the bucket, and an emptied bucket is
  // dropped here.
  const bool monthChanged = entry.period >= 0 && (sign > 0 ? month.count == 1 : month.count == 0);
  if (month.count == 0) m_months.erase(entry.period);
  if (monthChanged) refreshPeriods();
}

void LibraryIndex::refreshPeriods() {
  m_periods.clear();
  // Walking the ordered month map from its largest YYYYMM number down gives the keys newest first;
  // periods below zero are skipped.
  for (auto month = m_months.rbegin(); month != m_months.rend(); ++month) {
    if (month->first >= 0) m_periods.push_back(Period::key(month->first / 100, month->first % 100));
  }
}

bool LibraryIndex::orderLess(const Entry& a, const Entry& b) const {
  // Library order: the later added time first, equal times by rising tie number. Entries with
  // different (added, tie) pairs never compare equal, which the binary searches on m_order rely
  // on.
  return a.added != b.added ? a.added > b.added : a.tie < b.tie;
}

bool LibraryIndex::before(Slot a, Slot b) const { return orderLess(m_slots[a], m_slots[b]); }

// Whether `slot` sits strictly after `newer` and before `older` in library order; a missing
// neighbour imposes nothing.
bool LibraryIndex::inOrder(std::optional<Slot> newer, Slot slot, std::optional<Slot> older) const {
  return (!newer || before(*newer, slot)) && (!older || before(slot, *older));
}

// The row order: each criterion in turn decides the first difference, with descending ones
// reversed, and library order settles the rest. It agrees with the ranks rebuildRows sorts by,
// which lets prepare, commit and rowOf binary-search the m_rows built there.
bool LibraryIndex::rowLess(const Entry& a, const Entry& b) const {
  for (const Criterion& criterion : m_criteria) {
    int comparison = 0;
    switch (criterion.key) {
      // dateKey + 1 compared as unsigned matches the date rank that rebuildRows uses.
      case LibrarySortKey::date: comparison = compareRank(std::uint64_t(a.dateKey + 1), std::uint64_t(b.dateKey + 1)); break;
      case LibrarySortKey::vendor:
        // The same vendor index skips the key comparison; different vendors with equal keys
        // compare equal, just as they share one dense rank.
        if (a.vendor != b.vendor) comparison = m_vendors[a.vendor].key.compare(m_vendors[b.vendor].key);
        break;
      case LibrarySortKey::amount: {
        const auto order = a.amount <=> b.amount;
        comparison = order < 0 ? -1 : (order > 0 ? 1 : 0);
        break;
      }
      case LibrarySortKey::file: comparison = a.fileKey.compare(b.fileKey); break;
    }
    if (comparison != 0) return criterion.descending ? comparison > 0 : comparison < 0;
  }
  return orderLess(a, b);
}

// m_wanted is -2 for all months and -3 for a key naming no month; otherwise it is a YYYYMM number
// compared with the entry's period.
bool LibraryIndex::shows(const Entry& entry) const { return m_wanted == -2 || entry.period == m_wanted; }

// Gives each entry its vendor index and file key. Vendor indices are assigned first on this
// thread, because vendorFor grows shared tables; the keys are then made in parallel, each part
// writing only its own vendors or entries while no table is resized.
void LibraryIndex::makeKeys(std::vector<Entry*>& entries) {
  // The vendors are few: each new one is keyed once.
  std::vector<std::uint32_t> unkeyed;
  for (Entry* entry : entries) {
    const std::size_t before = m_vendors.size();
    entry->vendor = vendorFor(vendorText(*entry->document), nullptr);
    // The table grew, so this entry's vendor is new and still lacks a key.
    if (m_vendors.size() > before) unkeyed.push_back(entry->vendor);
  }
  forEachPart(unkeyed.size(), kVendorKeysPerThread, [&](std::size_t begin, std::size_t end) {
    const icu::Collator& collator = nameCollator(m_locale);
    for (std::size_t i = begin; i < end; ++i) {
      Vendor& vendor = m_vendors[unkeyed[i]];
      vendor.key = sortKey(collator, vendor.text);
    }
  });
  forEachPart(entries.size(), kFileKeysPerThread, [&](std::size_t begin, std::size_t end) {
    const icu::Collator& collator = nameCollator(m_locale);
    for (std::size_t i = begin; i < end; ++i) entries[i]->fileKey = sortKey(collator, fileName(*entries[i]->document));
  });
}

// Replaces the whole index with `library`, taken to be in library order, newest first. Unchanged
// documents keep their entries and keys, and only changed or new ones are keyed again. Free slots
// are dropped, and every view, month count and row list is rebuilt.
void LibraryIndex::assign(const std::vector<Shared>& library) {
  const std::size_t room = roomFor(library.size());
  std::vector<Entry> slots;
  slots.reserve(room);
  slots.resize(library.size());
  // The vendor table starts empty so that vendors no longer used drop out. vendorNow maps an old
  // vendor index to its new one and is filled the first time a kept entry uses that vendor.
  std::vector<Vendor> oldVendors = std::move(m_vendors);
  m_vendors.clear();
  m_vendorByText.clear();
  std::vector<std::uint32_t> vendorNow(oldVendors.size(), std::numeric_limits<std::uint32_t>::max());
  std::vector<Entry*> fresh;
  for (std::size_t i = 0; i < library.size(); ++i) {
    const Shared& document = library[i];
    const auto held = m_byId.find(document->id);
    if (held != m_byId.end()) {
      Entry& was = m_slots[held->second];
      // The same snapshot object, or the same shown fields: the cached keys still describe the
      // document.
      if (was.document && (was.document == document || sameShownFields(*was.document, *document))) {
        // Its keys hold; its vendor goes into the new table.
        slots[i] = std::move(was);
        // The new snapshot replaces the old one even when the fields match, so the entry points at
        // the current document.
        slots[i].document = document;
        std::uint32_t& now = vendorNow[slots[i].vendor];
        if (now == std::numeric_limits<std::uint32_t>::max()) {
          Vendor& vendor = oldVendors[slots[i].vendor];
          now = vendorFor(vendor.text, &vendor.key);
        }
        slots[i].vendor = now;
        continue;
      }
    }
    slots[i] = makeEntry(document, false);
    // These pointers into `slots` stay valid because `slots` was sized before the loop and does
    // not grow before makeKeys runs.
    fresh.push_back(&slots[i]);
  }
  makeKeys(fresh);
  m_ranksValid = false;
  // Vendor uses are counted again below from the final entries.
  for (Vendor& vendor : m_vendors) vendor.uses = 0;

  m_slots = std::move(slots);
  m_free.clear();
  m_byId.clear();
  m_byId.reserve(room);
  m_order.clear();
  m_order.reserve(room);
  m_order.resize(m_slots.size());
  m_months.clear();
  // Order keys in the list's order: a time out of order takes the one before it.
  for (std::size_t i = 0; i < m_slots.size(); ++i) {
    Entry& entry = m_slots[i];
    const std::uint64_t time = timeKey(entry.document->addedAt);
    if (i == 0) {
      entry.added = time;
      entry.tie = 0;
    } else {
      // Ties 0, 2^20, 2·2^20… number a run of equal times and leave gaps for prepare to insert
      // into. A time newer than the one before it is lowered to that one: time keys 5, 5, 7, 3
      // become 5, 5, 5, 3 with ties 0, 2^20, 2^21, 0, so m_order stays sorted under orderLess.
      const Entry& newer = m_slots[i - 1];
      entry.added = std::min(time, newer.added);
      entry.tie = entry.added == newer.added ? newer.tie + kTieGap : 0;
    }
    // m_order starts as the list's own order, which the keys just made agree with.
    m_order[i] = static_cast<Slot>(i);
    m_byId.emplace(entry.document->id, static_cast<Slot>(i));
    ++m_vendors[entry.vendor].uses;
    count(entry, +1);
  }
  refreshPeriods();
  m_byAmount.clear();
  m_byAmount.reserve(room);
  m_byAmount.assign(m_order.begin(), m_order.end());
  m_byFile.clear();
  m_byFile.reserve(room);
  m_byFile.assign(m_order.begin(), m_order.end());
  // Two items with one per part: the amount order and the file order are sorted on two threads
  // when the machine has more than one. Stable sorts that start from library order keep equal
  // amounts and equal names in library order.
  forEachPart(2, 1, [this](std::size_t begin, std::size_t end) {
    for (std::size_t which = begin; which < end; ++which) {
      if (which == 0) {
        std::stable_sort(m_byAmount.begin(), m_byAmount.end(),
                         [this](Slot a, Slot b) { return m_slots[a].amount < m_slots[b].amount; });
      } else {
        std::stable_sort(m_byFile.begin(), m_byFile.end(),
                         [this](Slot a, Slot b) { return m_slots[a].fileKey < m_slots[b].fileKey; });
      }
    }
  });
  rebuildRows();
}

// Works out where `document` goes between its library neighbours `newer` and `older`, without
// touching any order; commit then inserts it. Returns nothing when no tie number is left between
// two equal-time neighbours or when the tie leaves the int64 range. makeEntry may already have
// added a vendor or a currency by then.
std::optional<LibraryIndex::Pending> LibraryIndex::prepare(Shared document, std::optional<Slot> newer,
                                                           std::optional<Slot> older) {
  // Its time, kept between its neighbours'; among equal times, a tie number
  // between theirs.
  const std::uint64_t upper = newer ? m_slots[*newer].added : std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t lower = older ? m_slots[*older].added : 0;
  // The time is clamped between the neighbours' times so library order holds even for a time out
  // of place; min(lower, upper) keeps the clamp's bounds ordered even if the neighbours' times are
  // not.
  const std::uint64_t added = std::clamp(timeKey(document->addedAt), std::min(lower, upper), upper);
  const bool asNewer = newer && added == m_slots[*newer].added;
  const bool asOlder = older && added == m_slots[*older].added;
  // Ties are computed in 128 bits, so adding or subtracting kTieGap cannot overflow before the
  // range check.
  __extension__ using Wide = __int128;
  Wide tie = 0;
  // Between two equal-time neighbours the midpoint is taken: ties 0 and 2^20 give 2^19. Neighbours
  // whose ties differ by less than 2 leave no room.
  if (asNewer && asOlder) {
    const Wide low = m_slots[*newer].tie;
    const Wide high = m_slots[*older].tie;
    if (high - low < 2) return std::nullopt;
    tie = low + (high - low) / 2;
  } else if (asNewer) {
    // Equal only to the newer neighbour, it goes a gap after it; equal only to the older, a gap
    // before it. Otherwise the time alone orders it and the tie stays 0.
    tie = Wide{m_slots[*newer].tie} + kTieGap;
  } else if (asOlder) {
    tie = Wide{m_slots[*older].tie} - kTieGap;
  }
  if (tie > std::numeric_limits<std::int64_t>::max() || tie < std::numeric_limits<std::int64_t>::min())
    return std::nullopt;
  Pending pending{makeEntry(std::move(document), true), std::nullopt};
  pending.entry.added = added;
  pending.entry.tie = static_cast<std::int64_t>(tie);
  // For a shown entry, the row it will take: the first row that is not before it under rowLess.
  if (shows(pending.entry)) {
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), pending.entry,
                                     [this](Slot slot, const Entry& e) { return rowLess(m_slots[slot], e); });
    pending.row = static_cast<std::size_t>(at - m_rows.begin());
  }
  return pending;
}

// Inserts a prepared entry into every structure, reusing a freed slot when there is one, and
// returns its slot. The amount and file lists take it after any equal keys; library order and the
// rows take it at its sorted place.
LibraryIndex::Slot LibraryIndex::commit(Pending pending) {
  Slot slot = 0;
  if (m_free.empty()) {
    slot = static_cast<Slot>(m_slots.size());
    m_slots.push_back(std::move(pending.entry));
  } else {
    slot = m_free.back();
    m_free.pop_back();
    m_slots[slot] = std::move(pending.entry);
  }
  const Entry& entry = m_slots[slot];
  m_byId.emplace(entry.document->id, slot);
  ++m_vendors[entry.vendor].uses;
  count(entry, +1);
  // A new slot has no amount or file rank yet, so the ranks are read again at the next rebuildRows
  // that needs them.
  m_ranksValid = false;
  const auto orderAt = std::lower_bound(m_order.begin(), m_order.end(), entry,
                                        [this](Slot s, const Entry& e) { return orderLess(m_slots[s], e); });
  m_order.insert(orderAt, slot);
  const auto amountAt = std::upper_bound(m_byAmount.begin(), m_byAmount.end(), entry.amount,
                                         [this](const Decimal& amount, Slot s) { return amount < m_slots[s].amount; });
  m_byAmount.insert(amountAt, slot);
  const auto fileAt = std::upper_bound(m_byFile.begin(), m_byFile.end(), entry.fileKey,
                                       [this](const std::string& key, Slot s) { return key < m_slots[s].fileKey; });
  m_byFile.insert(fileAt, slot);
  if (shows(entry)) {
    const auto rowAt = std::lower_bound(m_rows.begin(), m_rows.end(), entry,
                                        [this](Slot s, const Entry& e) { return rowLess(m_slots[s], e); });
    m_rows.insert(rowAt, slot);
  }
  return slot;
}

// Removes a slot from every structure. The row and order searches read the entry's fields, so they
// run before the entry is cleared. The slot then goes to the free list for commit to reuse, and
// its vendor stays in the table until the next assign.
void LibraryIndex::erase(Slot slot) {
  Entry& entry = m_slots[slot];
  if (const auto row = rowOf(slot)) m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(*row));
  const auto orderAt = std::lower_bound(m_order.begin(), m_order.end(), entry,
                                        [this](Slot s, const Entry& e) { return orderLess(m_slots[s], e); });
  if (orderAt != m_order.end() && *orderAt == slot) m_order.erase(orderAt);
  // Equal amounts or names form a run in which the slot's place is unknown, so equal_range narrows
  // the search to the run and a linear search finds the slot.
  const auto removeFrom = [slot](std::vector<Slot>& order, auto first, auto last) {
    const auto at = std::find(first, last, slot);
    if (at != last) order.erase(at);
  };
  {
    const auto [first, last] = std::equal_range(
        m_byAmount.begin(), m_byAmount.end(), slot,
        [this](Slot a, Slot b) { return m_slots[a].amount < m_slots[b].amount; });
    removeFrom(m_byAmount, first, last);
  }
  {
    const auto [first, last] = std::equal_range(
        m_byFile.begin(), m_byFile.end(), slot,
        [this](Slot a, Slot b) { return m_slots[a].fileKey < m_slots[b].fileKey; });
    removeFrom(m_byFile, first, last);
  }
  --m_vendors[entry.vendor].uses;
  count(entry, -1);
  m_byId.erase(entry.document->id);
  // A cleared entry has no document, which rowOf and assign treat as an empty slot.
  entry = Entry{};
  m_free.push_back(slot);
}

// Because rowLess falls back to the distinct library order, the first row not before the entry can
// only be the entry's own row; anything else means it is not shown.
std::optional<std::size_t> LibraryIndex::rowOf(Slot slot) const {
  const Entry& entry = m_slots[slot];
  if (!entry.document || !shows(entry)) return std::nullopt;
  const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), entry,
                                   [this](Slot s, const Entry& e) { return rowLess(m_slots[s], e); });
  if (at == m_rows.end() || *at != slot) return std::nullopt;
  return static_cast<std::size_t>(at - m_rows.begin());
}

void LibraryIndex::setView(const std::optional<std::string>& period, const std::vector<Criterion>& criteria) {
  // An unchanged period and unchanged criteria skip the rebuild of the rows.
  if (period == m_period && criteria == m_criteria) return;
  m_period = period;
  m_criteria = criteria;
  m_wanted = -2;
  if (period) {
    // A key that names no month lets nothing through.
    m_wanted = -3;
    const std::string& key = *period;
    // Only a 7-character key with '-' at index 4, whose parsed year and month give the same key
    // back through Period::key, names a month.
    if (key.size() == 7 && key[4] == '-') {
      const auto year = parseWholeInteger(key.substr(0, 4));
      const auto month = parseWholeInteger(key.substr(5, 2));
      if (year && month && Period::key(*year, *month) == key) m_wanted = static_cast<std::int32_t>(*year * 100 + *month);
    }
  }
  rebuildRows();
}

// Turns the vendor keys and the amount and file orders into dense ranks, so rebuildRows compares
// numbers instead of strings or Decimals: amounts 3, 3, 8 get ranks 0, 0, 1.
void LibraryIndex::readRanks() {
  // Dense ranks: equal keys share one.
  std::vector<std::uint32_t> vendors(m_vendors.size());
  for (std::uint32_t i = 0; i < vendors.size(); ++i) vendors[i] = i;
  std::sort(vendors.begin(), vendors.end(),
            [this](std::uint32_t a, std::uint32_t b) { return m_vendors[a].key < m_vendors[b].key; });
  m_vendorRank.assign(m_vendors.size(), 0);
  std::uint32_t rank = 0;
  for (std::size_t i = 0; i < vendors.size(); ++i) {
    if (i > 0 && m_vendors[vendors[i]].key != m_vendors[vendors[i - 1]].key) ++rank;
    m_vendorRank[vendors[i]] = rank;
  }
  // Amount and file ranks are indexed by slot. Free slots are in neither list and keep old ranks,
  // which no shown row reads.
  m_amountRank.resize(m_slots.size());
  rank = 0;
  for (std::size_t i = 0; i < m_byAmount.size(); ++i) {
    if (i > 0 && m_slots[m_byAmount[i]].amount != m_slots[m_byAmount[i - 1]].amount) ++rank;
    m_amountRank[m_byAmount[i]] = rank;
  }
  m_fileRank.resize(m_slots.size());
  rank = 0;
  for (std::size_t i = 0; i < m_byFile.size(); ++i) {
    if (i > 0 && m_slots[m_byFile[i]].fileKey != m_slots[m_byFile[i - 1]].fileKey) ++rank;
    m_fileRank[m_byFile[i]] = rank;
  }
  m_ranksValid = true;
}

void LibraryIndex::rebuildRows() {
  std::vector<Slot> shown;
  shown.reserve(roomFor(m_order.size()));
  for (Slot slot : m_order) {
    if (shows(m_slots[slot])) shown.push_back(slot);
  }
  // Date ranks come straight from dateKey, so only vendor, amount or file criteria need fresh
  // ranks.
  const bool onlyDate = std::all_of(m_criteria.begin(), m_criteria.end(),
                                    [](const Criterion& c) { return c.key == LibrarySortKey::date; });
  if (!onlyDate && !m_ranksValid) readRanks();
  // Each row's ranks under the first four criteria (the keys are four), in
  // two words; the place in library order breaks ties.
  struct Keyed {
    std::uint64_t high;
    std::uint64_t low;
    std::uint32_t place;
    Slot slot;
  };
  const std::size_t used = std::min<std::size_t>(m_criteria.size(), 4);
  std::vector<Keyed> keyed(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const Slot slot = shown[i];
    const Entry& entry = m_slots[slot];
    std::uint32_t ranks[4] = {0, 0, 0, 0};
    for (std::size_t c = 0; c < used; ++c) {
      std::uint32_t rank = 0;
      switch (m_criteria[c].key) {
        case LibrarySortKey::date: rank = static_cast<std::uint32_t>(entry.dateKey + 1); break;
        case LibrarySortKey::vendor: rank = m_vendorRank[entry.vendor]; break;
        case LibrarySortKey::amount: rank = m_amountRank[slot]; break;
        case LibrarySortKey::file: rank = m_fileRank[slot]; break;
      }
      // ~rank reverses a descending criterion within the unsigned range.
      ranks[c] = m_criteria[c].descending ? ~rank : rank;
    }
    // Ranks 0 and 1 fill the high word and ranks 2 and 3 the low word, so comparing (high, low)
    // compares the four ranks in criterion order; unused criteria stay 0. place, the index in
    // library order, breaks the remaining ties as rowLess does.
    keyed[i] = {(std::uint64_t{ranks[0]} << 32) | ranks[1], (std::uint64_t{ranks[2]} << 32) | ranks[3],
                static_cast<std::uint32_t>(i), slot};
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return a.place < b.place;
  });
  // The sort key is total, so plain std::sort gives the single order that rowLess expects.
  for (std::size_t i = 0; i < keyed.size(); ++i) shown[i] = keyed[i].slot;
  m_rows = std::move(shown);
}

// Sums the shown entries' amounts per currency code, one entry at a time in library order, for the
// cases where the cached bucket sums cannot be used.
std::map<std::string, Decimal> LibraryIndex::totalsAfresh() const {
  std::map<std::string, Decimal> sums;
  for (Slot slot : m_order) {
    const Entry& entry = m_slots[slot];
    if (entry.currency < 0 || !shows(entry)) continue;
    Decimal& sum = sums[m_currencies[static_cast<std::size_t>(entry.currency)]];
    // A sum beyond what a Decimal holds keeps its last value.
    if (auto added = sum.plus(entry.amount)) sum = *added;
  }
  return sums;
}

// Per-currency totals of the shown rows, taken from the month buckets: the wanted month's own
// sums, or for all months every bucket merged per currency. Any inexact bucket, or a merged sum
// that overflows, hands the work to totalsAfresh. Currencies without amounts are left out, and one
// whose amounts cancel shows 0.
std::map<std::string, Decimal> LibraryIndex::shownTotals() const {
  std::map<std::string, Decimal> sums;
  if (m_wanted == -3) return sums;
  if (m_wanted >= 0) {
    const auto month = m_months.find(m_wanted);
    if (month == m_months.end()) return sums;
    for (std::size_t c = 0; c < month->second.sums.size(); ++c) {
      const Sum& sum = month->second.sums[c];
      if (sum.count == 0) continue;
      if (!sum.exact) return totalsAfresh();
      sums.emplace(m_currencies[c], sum.sum);
    }
    return sums;
  }
  std::vector<Sum> all(m_currencies.size());
  // Every bucket is merged, including any holding undated documents, because with all months shown
  // every entry passes shows.
  for (const auto& [period, month] : m_months) {
    for (std::size_t c = 0; c < month.sums.size(); ++c) {
      const Sum& sum = month.sums[c];
      if (sum.count == 0) continue;
      if (!sum.exact) return totalsAfresh();
      const auto total = all[c].sum.plus(sum.sum);
      const auto magnitudes = all[c].magnitudes.plus(sum.magnitudes);
      // The whole library's amounts could overflow in some order.
      if (!total || !magnitudes) return totalsAfresh();
      all[c].count += sum.count;
      all[c].sum = *total;
      all[c].magnitudes = *magnitudes;
    }
  }
  for (std::size_t c = 0; c < all.size(); ++c) {
    if (all[c].count > 0) sums.emplace(m_currencies[c], all[c].sum);
  }
  return sums;
}

}  // namespace tavelo
