#include "app/screens/library/LibraryModel.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>

#include "app/screens/common/Formatting.h"
#include "core/intake/Options.h"
#include "core/model/Hashing.h"
#include "core/store/Period.h"

namespace tavelo {

namespace {

// Room for the documents that come one by one before the next full list:
// growing a vector of 100,000 entries on the GUI thread moves every one of
// them into fresh memory.
std::size_t roomFor(std::size_t count) { return count + count / 16 + 64; }

// Ranks are spaced out, so that a document that comes one by one takes a
// free rank between its neighbours rather than moving up every rank after it
// (ranks only ever compare). The gap shrinks for a list too long for it.
std::uint32_t rankGap(std::size_t count) {
  constexpr std::uint32_t kGap = 1024;
  const std::size_t fits = std::numeric_limits<std::uint32_t>::max() / (count + 2);
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(fits, 1, kGap));
}

// The order a file browser gives names: letter case ignored, accents kept,
// digit runs compared by value, under the application's locale.
std::unique_ptr<icu::Collator> makeNameCollator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(appLocale().c_str()), status));
  if (U_FAILURE(status) || !collator) {
    status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  }
  collator->setStrength(icu::Collator::SECONDARY);
  status = U_ZERO_ERROR;
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  return collator;
}

std::string sortKey(const icu::Collator& collator, const std::string& utf8) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  std::string key(64, '\0');
  int32_t needed = collator.getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
  if (needed > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<std::size_t>(needed));
    needed = collator.getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), needed);
  }
  key.resize(static_cast<std::size_t>(std::max(needed, 0)));
  return key;
}

template <class Document>
std::string vendorKeyText(const Document& document) {
  return document.extraction.vendor.value ? *document.extraction.vendor.value : missingValueText.toStdString();
}

template <class Document>
std::string fileNameOf(const Document& document) {
  return document.currentURL.filename().string();
}

// What the table keeps of a document.
LibraryDocument kept(const DocumentSnapshot& d) { return {d.id, d.currentURL, d.extraction, d.error}; }

// Every field of the snapshot but the text, hashed. The paths as stored,
// byte for byte. (A new field of the snapshot stops the binding below from
// compiling until it is hashed here.)
std::size_t shownHash(const DocumentSnapshot& given) {
  [[maybe_unused]] const auto& [id, sha256, originalURL, currentURL, status, extraction, text, textMethod, vendorID,
                                batchID, addedAt, filedAt, error] = given;
  std::size_t h = 0;
  hashCombine(h, id);
  hashCombine(h, sha256);
  hashCombine(h, originalURL.native());
  hashCombine(h, currentURL.native());
  hashCombine(h, static_cast<int>(status));
  hashCombine(h, extraction);
  hashCombine(h, textMethod.has_value());
  if (textMethod) hashCombine(h, static_cast<int>(*textMethod));
  hashCombine(h, vendorID.has_value());
  if (vendorID) hashCombine(h, *vendorID);
  hashCombine(h, batchID.has_value());
  if (batchID) hashCombine(h, *batchID);
  hashCombine(h, addedAt);
  hashCombine(h, filedAt.has_value());
  if (filedAt) hashCombine(h, *filedAt);
  hashCombine(h, error.has_value());
  if (error) hashCombine(h, *error);
  return h;
}

// The documents ordered by one collation key, and their ranks in that order
// (equal keys share a rank; ranks are spaced by rankGap). `previousOrder` is the previous list's
// order, `previousRank` gives a previous document's rank, `now` maps a
// previous index to the new index of a document kept whole (kNone for the
// others), and `fresh` holds the new indices of the other documents. The
// kept documents keep their order; each fresh one is placed by binary search,
// so only the fresh keys are compared.
template <typename PreviousRank, typename KeyOf, typename RankOf>
std::vector<std::size_t> reorder(const std::vector<std::size_t>& previousOrder, PreviousRank previousRank,
                                 const std::vector<std::size_t>& now, std::vector<std::size_t> fresh, KeyOf keyOf,
                                 RankOf rankOf) {
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  struct Kept {
    std::size_t index;
    std::uint32_t rank;  // the previous one
  };
  std::vector<Kept> kept;
  kept.reserve(previousOrder.size());
  for (std::size_t previous : previousOrder) {
    if (now[previous] != none) kept.push_back({now[previous], previousRank(previous)});
  }
  std::sort(fresh.begin(), fresh.end(), [&](std::size_t a, std::size_t b) { return keyOf(a) < keyOf(b); });

  std::vector<std::size_t> order;
  order.reserve(roomFor(kept.size() + fresh.size()));
  const std::uint32_t gap = rankGap(kept.size() + fresh.size());
  std::uint32_t rank = gap;
  const Kept* lastKept = nullptr;  // the last one placed, when it was kept
  const auto place = [&](std::size_t index, bool sameAsLast) {
    if (!order.empty() && !sameAsLast) rank += gap;
    rankOf(index) = rank;
    order.push_back(index);
  };
  const auto placeKept = [&](const Kept& k) {
    const bool same = order.empty() ? false
                      : lastKept    ? lastKept->rank == k.rank
                                    : keyOf(order.back()) == keyOf(k.index);
    place(k.index, same);
    lastKept = &k;
  };
  auto next = kept.begin();
  for (std::size_t index : fresh) {
    const std::string& key = keyOf(index);
    const auto end = std::upper_bound(next, kept.end(), key,
                                      [&](const std::string& k, const Kept& x) { return k < keyOf(x.index); });
    for (; next != end; ++next) placeKept(*next);
    place(index, !order.empty() && keyOf(order.back()) == key);
    lastKept = nullptr;
  }
  for (; next != kept.end(); ++next) placeKept(*next);
  return order;
}

}  // namespace

std::optional<std::string> periodKeyOf(const DocumentSnapshot& document) {
  const auto& date = document.extraction.date.value;
  if (!date) return std::nullopt;
  return Period::key(date->year(), date->month());
}

std::vector<std::string> libraryPeriods(const std::vector<DocumentSnapshot>& library) {
  std::vector<std::string> keys;
  for (const auto& document : library) {
    if (auto key = periodKeyOf(document)) keys.push_back(std::move(*key));
  }
  std::sort(keys.begin(), keys.end(), std::greater<>());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

LibraryModel::LibraryModel(QObject* parent) : QAbstractTableModel(parent) {}
LibraryModel::~LibraryModel() = default;

std::vector<std::size_t> LibraryModel::matchPrevious(const DocumentList& library) const {
  // The lists come newest first and change by a few documents at a time:
  // walk both side by side, and look ids up only where they part.
  const std::size_t count = m_held.size();
  std::vector<std::size_t> previous(library.size(), kNone);
  std::vector<bool> taken(count, false);
  std::unordered_map<Uuid, std::size_t> byId;
  std::size_t cursor = 0;
  const auto idAt = [this](std::size_t at) -> const Uuid& { return m_ids[at]; };
  const auto take = [&](std::size_t i, std::size_t at) {
    previous[i] = at;
    taken[at] = true;
    cursor = at + 1;
  };
  for (std::size_t i = 0; i < library.size(); ++i) {
    const Uuid& id = library[i].id;
    if (cursor < count && !taken[cursor] && idAt(cursor) == id) {
      take(i, cursor);
      continue;
    }
    if (cursor + 1 < count && !taken[cursor + 1] && idAt(cursor + 1) == id) {
      take(i, cursor + 1);  // the document at the cursor has left
      continue;
    }
    if (cursor < count && i + 1 < library.size() && library[i + 1].id == idAt(cursor)) {
      continue;  // put in before the cursor's document: new, or moved and taken afresh
    }
    if (byId.empty() && count > 0) {
      byId.reserve(count);
      for (std::size_t at = 0; at < count; ++at) byId.emplace(idAt(at), at);
    }
    const auto found = byId.find(id);
    if (found != byId.end() && !taken[found->second]) take(i, found->second);
  }
  return previous;
}

bool LibraryModel::setLibrary(std::vector<DocumentSnapshot> library, const Uuid* onlyChanged) {
  return setLibrary(DocumentList(std::move(library)), onlyChanged);
}

namespace {

// Shifts every index of `indices` at or after `from` by `by` (+1 or -1).
void shiftIndices(std::vector<std::size_t>& indices, std::size_t from, int by) {
  for (std::size_t& index : indices) {
    if (index >= from) index = by > 0 ? index + 1 : index - 1;
  }
}

}  // namespace

void LibraryModel::makeKeys(Held& held, const Held* old) {
  // One collator per thread: a first large list is taken off the GUI thread.
  thread_local const std::unique_ptr<icu::Collator> collator = makeNameCollator();
  const DocumentSnapshot& document = *held.document;
  const std::string vendor = vendorKeyText(document);
  const std::string file = fileNameOf(document);
  held.vendorKey = old && vendorKeyText(*old->document) == vendor ? old->vendorKey : sortKey(*collator, vendor);
  held.fileKey = old && fileNameOf(*old->document) == file ? old->fileKey : sortKey(*collator, file);
}

LibraryModel::Entry LibraryModel::takeEntry(const DocumentSnapshot& document) {
  Entry entry;
  if (const auto& date = document.extraction.date.value) {
    entry.period = static_cast<std::int32_t>(date->year() * 100 + date->month());
    entry.dateKey = date->year() * 10000 + date->month() * 100 + date->day();
    ++m_monthCounts[entry.period];
  }
  entry.amount = document.extraction.amount.value.value_or(Decimal());
  if (document.extraction.amount.value) {
    // A missing currency is the default one, as in totalsText.
    const std::string code = document.extraction.currency.value.value_or(std::string(kDefaultCurrency));
    const auto known = std::find(m_currencies.begin(), m_currencies.end(), code);
    entry.currency = static_cast<std::int32_t>(known - m_currencies.begin());
    if (known == m_currencies.end()) m_currencies.push_back(code);
  }
  return entry;
}

void LibraryModel::enterDocument(std::size_t index, const Held* old) {
  Held& held = *m_held[index];
  makeKeys(held, old);
  m_entries[index] = takeEntry(*held.document);
  // Its place in each order by key, and its rank there: the rank of an
  // equal key, or a free one between its neighbours' (ranks only ever
  // compare). Only when its neighbours leave no room between them are the
  // ranks spaced out again.
  const auto rankIn = [&](std::vector<std::size_t>& order, std::string Held::*key, std::uint32_t Entry::*rank) {
    const std::string& mine = held.*key;
    const auto at = std::upper_bound(order.begin(), order.end(), mine,
                                     [&](const std::string& k, std::size_t i) { return k < m_held[i].get()->*key; });
    const auto freeRank = [&]() -> std::optional<std::uint32_t> {
      const std::uint64_t lower = at == order.begin() ? 0 : std::uint64_t{m_entries[*(at - 1)].*rank} + 1;
      const std::uint64_t upper =
          at == order.end() ? std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1 : m_entries[*at].*rank;
      if (lower >= upper) return std::nullopt;
      // Next to the lower neighbour at the end (documents come in key order
      // as often as not), halfway elsewhere.
      const std::uint64_t value =
          at == order.end() ? std::min<std::uint64_t>(lower - (at == order.begin() ? 0 : 1) + rankGap(order.size()), upper - 1)
                            : lower + (upper - lower) / 2;
      return static_cast<std::uint32_t>(value);
    };
    std::uint32_t value = 0;
    if (at != order.begin() && m_held[*(at - 1)].get()->*key == mine) {
      value = m_entries[*(at - 1)].*rank;
    } else {
      std::optional<std::uint32_t> free = freeRank();
      if (!free) {
        // Spaced out again, equal ranks kept equal.
        const std::uint32_t gap = rankGap(order.size() + 1);
        std::uint32_t next = gap;
        std::optional<std::uint32_t> last;
        for (std::size_t i : order) {
          const std::uint32_t was = m_entries[i].*rank;
          if (last && was != *last) next += gap;
          last = was;
          m_entries[i].*rank = next;
        }
        free = freeRank();
      }
      value = free.value_or(0);
    }
    m_entries[index].*rank = value;
    order.insert(at, index);
  };
  rankIn(m_vendorOrder, &Held::vendorKey, &Entry::vendorRank);
  rankIn(m_fileOrder, &Held::fileKey, &Entry::fileRank);
}

bool LibraryModel::setLibraryOneChanged(const DocumentList& library, const Uuid& id, bool& handled) {
  handled = false;
  const std::optional<std::size_t> now = library.indexOf(id);
  // A list one longer that holds the document has just gained it: no need
  // to look for it among the documents taken before.
  std::optional<std::size_t> old;
  if (!(now && library.size() == m_held.size() + 1)) {
    for (std::size_t i = 0; i < m_ids.size(); ++i) {
      if (m_ids[i] == id) {
        old = i;
        break;
      }
    }
  }
  if (library.size() + (old ? 1 : 0) != m_held.size() + (now ? 1 : 0)) return false;
  handled = true;
  if (!old && !now) return false;
  if (old && now && *old == *now &&
      (m_held[*old]->document == library.shared(*now) || m_held[*old]->shownHash == shownHash(library[*now]))) {
    m_held[*old]->document = library.shared(*now);
    return false;
  }

  std::unique_ptr<Held> previous;
  if (old) {
    const std::size_t index = *old;
    const auto shown = std::find(m_rows.begin(), m_rows.end(), index);
    if (shown != m_rows.end()) {
      const int row = static_cast<int>(shown - m_rows.begin());
      beginRemoveRows({}, row, row);
      m_rows.erase(shown);
      endRemoveRows();
    }
    const auto filtered = std::lower_bound(m_filtered.begin(), m_filtered.end(), index);
    if (filtered != m_filtered.end() && *filtered == index) {
      updateTotals(index, -1);
      m_filtered.erase(filtered);
    }
    for (auto* order : {&m_vendorOrder, &m_fileOrder}) order->erase(std::find(order->begin(), order->end(), index));
    if (m_entries[index].dateKey >= 0) {
      const auto month = m_monthCounts.find(m_entries[index].period);
      if (month != m_monthCounts.end() && --month->second == 0) m_monthCounts.erase(month);
    }
    previous = std::move(m_held[index]);
    m_held.erase(index);
    m_ids.erase(index);
    m_entries.erase(index);
    for (auto* indices : {&m_vendorOrder, &m_fileOrder, &m_filtered, &m_rows}) shiftIndices(*indices, index + 1, -1);
  }
  if (now) {
    const std::size_t index = *now;
    for (auto* indices : {&m_vendorOrder, &m_fileOrder, &m_filtered, &m_rows}) shiftIndices(*indices, index, +1);
    auto taken = std::make_unique<Held>();
    taken->document = library.shared(index);
    taken->shownHash = shownHash(library[index]);
    m_held.insert(index, std::move(taken));
    m_ids.insert(index, id);
    m_entries.insert(index, Entry{});
    enterDocument(index, previous.get());
    const std::int32_t wanted = wantedPeriod();
    if (wanted == -2 || m_entries[index].period == wanted) {
      m_filtered.insert(std::lower_bound(m_filtered.begin(), m_filtered.end(), index), index);
      updateTotals(index, +1);
      const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), index,
                                       [this](std::size_t a, std::size_t b) { return rowBefore(a, b); });
      const int row = static_cast<int>(at - m_rows.begin());
      beginInsertRows({}, row, row);
      m_rows.insert(at, index);
      endInsertRows();
    }
  }
  m_periods.clear();
  for (const auto& [month, count] : m_monthCounts) m_periods.push_back(Period::key(month / 100, month % 100));
  std::sort(m_periods.begin(), m_periods.end(), std::greater<>());
  return true;
}

bool LibraryModel::setLibrary(const DocumentList& library, const Uuid* onlyChanged) {
  if (onlyChanged && !m_held.empty()) {
    bool handled = false;
    const bool changed = setLibraryOneChanged(library, *onlyChanged, handled);
    if (handled) return changed;
  }
  m_totals.valid = false;
  const std::vector<std::size_t> previous = matchPrevious(library);
  // A document that comes back unchanged is kept whole: its copy, its keys,
  // its entry and its ranks' order.
  std::vector<bool> keptWhole(library.size(), false);
  bool sameList = library.size() == m_held.size();
  for (std::size_t i = 0; i < library.size(); ++i) {
    keptWhole[i] = previous[i] != kNone && (m_held[previous[i]]->document == library.shared(i) ||
                                            (onlyChanged && library[i].id != *onlyChanged) ||
                                            m_held[previous[i]]->shownHash == shownHash(library[i]));
    sameList = sameList && keptWhole[i] && previous[i] == i;
    // The same document: from now on the list's snapshot, not one of its own
    // (a first list made aside holds copies of the state's).
    if (keptWhole[i] && m_held[previous[i]]->document != library.shared(i))
      m_held[previous[i]]->document = library.shared(i);
  }
  if (sameList) return false;

  const std::size_t previousCount = m_held.size();
  // The others are fresh; a changed one still reuses a key whose text it kept.
  std::vector<std::size_t> now(previousCount, kNone);  // previous index to new index, kept whole
  std::size_t keptCount = 0;
  for (std::size_t i = 0; i < library.size(); ++i) {
    if (!keptWhole[i]) continue;
    now[previous[i]] = i;
    ++keptCount;
  }
  // The rows already sorted keep their order under the new ranks (their keys
  // are the same) and, when the kept documents keep their library order,
  // under the tie on library order too: the fresh rows are sorted on their
  // own and merged in.
  bool keptInOrder = true;
  std::size_t last = kNone;
  for (std::size_t index : now) {
    if (index == kNone) continue;
    if (last != kNone && index <= last) {
      keptInOrder = false;
      break;
    }
    last = index;
  }
  // A few documents in or out (a processed file, a review, an undo): their
  // rows are removed and inserted one by one, so that the table keeps its
  // scroll position and selection and only redraws what moved. Otherwise the
  // rows are made again under a reset.
  const std::size_t changes = (library.size() - keptCount) + (previousCount - keptCount);
  const bool stepByStep = keptInOrder && previousCount > 0 && changes <= kFewChanges;
  if (stepByStep) {
    removeRowsNotKept(now);
  } else {
    beginResetModel();
  }
  // The keys of many new documents (a first list) are made on a few threads.
  struct Keys {
    std::size_t shown = 0;
    std::string vendor;
    std::string file;
  };
  std::vector<std::optional<Keys>> made(library.size());
  {
    std::vector<std::size_t> unseen;
    for (std::size_t i = 0; i < library.size(); ++i)
      if (!keptWhole[i] && previous[i] == kNone) unseen.push_back(i);
    const unsigned helpers = std::min(4u, std::thread::hardware_concurrency());
    if (unseen.size() >= 4096 && helpers >= 2) {
      const std::size_t share = (unseen.size() + helpers - 1) / helpers;
      std::vector<std::jthread> workers;
      for (std::size_t from = 0; from < unseen.size(); from += share) {
        const std::size_t to = std::min(unseen.size(), from + share);
        workers.emplace_back([&, from, to] {
          const std::unique_ptr<icu::Collator> own = makeNameCollator();
          for (std::size_t k = from; k < to; ++k) {
            const DocumentSnapshot& document = library[unseen[k]];
            made[unseen[k]] =
                Keys{shownHash(document), sortKey(*own, vendorKeyText(document)), sortKey(*own, fileNameOf(document))};
          }
        });
      }
    }
  }
  std::vector<std::size_t> fresh;
  std::vector<std::unique_ptr<Held>> held;
  held.reserve(roomFor(library.size()));
  std::vector<Entry> entries;
  entries.reserve(roomFor(library.size()));
  entries.resize(library.size());
  for (std::size_t i = 0; i < library.size(); ++i) {
    const DocumentSnapshot& document = library[i];
    const std::size_t before = previous[i];
    if (keptWhole[i]) {
      held.push_back(std::move(m_held[before]));
      entries[i] = m_entries[before];
      continue;
    }
    auto taken = std::make_unique<Held>();
    taken->document = library.shared(i);
    if (made[i]) {
      taken->shownHash = made[i]->shown;
      taken->vendorKey = std::move(made[i]->vendor);
      taken->fileKey = std::move(made[i]->file);
    } else {
      taken->shownHash = shownHash(document);
      makeKeys(*taken, before != kNone ? m_held[before].get() : nullptr);
    }
    held.push_back(std::move(taken));
    entries[i] = takeEntry(document);
    fresh.push_back(i);
  }
  for (std::size_t before = 0; before < previousCount; ++before) {
    if (now[before] != kNone || m_entries[before].dateKey < 0) continue;
    const auto month = m_monthCounts.find(m_entries[before].period);
    if (month != m_monthCounts.end() && --month->second == 0) m_monthCounts.erase(month);
  }

  const auto orderByVendor = [&] {
    m_vendorOrder = reorder(
        m_vendorOrder, [this](std::size_t i) { return m_entries[i].vendorRank; }, now, fresh,
        [&held](std::size_t i) -> const std::string& { return held[i]->vendorKey; },
        [&entries](std::size_t i) -> std::uint32_t& { return entries[i].vendorRank; });
  };
  const auto orderByFile = [&] {
    m_fileOrder = reorder(
        m_fileOrder, [this](std::size_t i) { return m_entries[i].fileRank; }, now, fresh,
        [&held](std::size_t i) -> const std::string& { return held[i]->fileKey; },
        [&entries](std::size_t i) -> std::uint32_t& { return entries[i].fileRank; });
  };
  // Two sorts of many new keys run side by side (each writes its own rank).
  if (fresh.size() >= 4096 && std::thread::hardware_concurrency() >= 2) {
    std::jthread byFile(orderByFile);
    orderByVendor();
  } else {
    orderByVendor();
    orderByFile();
  }

  std::vector<std::size_t> keptRows;
  if (keptInOrder) {
    keptRows.reserve(roomFor(library.size()));
    for (std::size_t row : m_rows) {
      if (now[row] != kNone) keptRows.push_back(now[row]);
    }
  }

  std::vector<Uuid> ids;
  ids.reserve(roomFor(held.size()));
  for (const auto& each : held) ids.push_back(each->document->id);
  m_held.assign(std::move(held));
  m_ids.assign(std::move(ids));
  m_entries.assign(std::move(entries));
  m_periods.clear();
  for (const auto& [month, count] : m_monthCounts) m_periods.push_back(Period::key(month / 100, month % 100));
  std::sort(m_periods.begin(), m_periods.end(), std::greater<>());
  m_periods.erase(std::unique(m_periods.begin(), m_periods.end()), m_periods.end());

  if (keptInOrder) {
    const std::int32_t wanted = wantedPeriod();
    m_filtered.clear();
    m_filtered.reserve(roomFor(m_entries.size()));
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      if (wanted == -2 || m_entries[i].period == wanted) m_filtered.push_back(i);
    }
    std::erase_if(fresh, [&](std::size_t i) { return wanted != -2 && m_entries[i].period != wanted; });
    const auto before = [this](std::size_t a, std::size_t b) { return rowBefore(a, b); };
    std::sort(fresh.begin(), fresh.end(), before);
    if (stepByStep) {
      // The same rows as shown, now under their new indices; then each fresh
      // one goes in at its place.
      m_rows = std::move(keptRows);
      for (std::size_t index : fresh) {
        const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), index, before);
        const int row = static_cast<int>(at - m_rows.begin());
        beginInsertRows({}, row, row);
        m_rows.insert(at, index);
        endInsertRows();
      }
      return true;
    }
    m_rows.reserve(roomFor(keptRows.size() + fresh.size()));
    m_rows.resize(keptRows.size() + fresh.size());
    std::merge(keptRows.begin(), keptRows.end(), fresh.begin(), fresh.end(), m_rows.begin(), before);
  } else {
    rebuildRows();
  }
  endResetModel();
  return true;
}

void LibraryModel::removeRowsNotKept(const std::vector<std::size_t>& now) {
  // From the bottom up, one run of adjacent rows at a time; the documents
  // are still those of the previous list while their rows go.
  for (std::size_t row = m_rows.size(); row-- > 0;) {
    if (now[m_rows[row]] != kNone) continue;
    const std::size_t lastRow = row;
    while (row > 0 && now[m_rows[row - 1]] == kNone) --row;
    beginRemoveRows({}, static_cast<int>(row), static_cast<int>(lastRow));
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(row),
                 m_rows.begin() + static_cast<std::ptrdiff_t>(lastRow) + 1);
    endRemoveRows();
  }
}

void LibraryModel::takeOver(LibraryModel& prepared) {
  beginResetModel();
  // Sums made aside hold for this model's month too when it is the same.
  std::swap(m_totals, prepared.m_totals);
  if (prepared.m_period != m_period) m_totals.valid = false;
  prepared.m_totals.valid = false;
  std::swap(m_held, prepared.m_held);
  std::swap(m_ids, prepared.m_ids);
  std::swap(m_entries, prepared.m_entries);
  std::swap(m_currencies, prepared.m_currencies);
  std::swap(m_vendorOrder, prepared.m_vendorOrder);
  std::swap(m_fileOrder, prepared.m_fileOrder);
  std::swap(m_monthCounts, prepared.m_monthCounts);
  std::swap(m_periods, prepared.m_periods);
  std::swap(m_filtered, prepared.m_filtered);
  std::swap(m_rows, prepared.m_rows);
  // Rows made under another month or sort are made again under these.
  if (prepared.m_period != m_period || prepared.m_sortOrder != m_sortOrder) rebuildRows();
  endResetModel();
}

void LibraryModel::setPeriod(const std::optional<std::string>& period) {
  // The same month again (a screen shown anew) leaves a large table as it is.
  if (period == m_period) return;
  beginResetModel();
  m_totals.valid = false;
  m_period = period;
  rebuildRows();
  endResetModel();
}

void LibraryModel::setSortOrder(std::vector<LibrarySortCriterion> order) {
  if (order == m_sortOrder) return;
  beginResetModel();
  m_sortOrder = std::move(order);
  rebuildRows();
  endResetModel();
}

LibrarySortKey LibraryModel::keyForColumn(int column) {
  switch (column) {
    case vendorColumn: return LibrarySortKey::vendor;
    case amountColumn: return LibrarySortKey::amount;
    case fileColumn: return LibrarySortKey::file;
    default: return LibrarySortKey::date;
  }
}

int LibraryModel::columnForKey(LibrarySortKey key) {
  switch (key) {
    case LibrarySortKey::date: return dateColumn;
    case LibrarySortKey::vendor: return vendorColumn;
    case LibrarySortKey::amount: return amountColumn;
    case LibrarySortKey::file: return fileColumn;
  }
  return dateColumn;
}

void LibraryModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= kColumnCount) return;
  const LibrarySortCriterion first{keyForColumn(column), order};
  std::vector<LibrarySortCriterion> criteria{first};
  for (const auto& criterion : m_sortOrder) {
    if (criterion.key != first.key) criteria.push_back(criterion);
  }
  if (criteria == m_sortOrder) return;
  setSortOrder(std::move(criteria));
}

std::int32_t LibraryModel::wantedPeriod() const {
  if (!m_period) return -2;  // no filter
  // A key that names no month (it cannot come from the picker) lets nothing through.
  const std::string& key = *m_period;
  if (key.size() == 7 && key[4] == '-') {
    const auto year = parseWholeInteger(key.substr(0, 4));
    const auto month = parseWholeInteger(key.substr(5, 2));
    if (year && month && Period::key(*year, *month) == key) return static_cast<std::int32_t>(*year * 100 + *month);
  }
  return -3;
}

void LibraryModel::rebuildRows() {
  m_filtered.clear();
  const std::int32_t wanted = wantedPeriod();
  m_filtered.reserve(roomFor(m_entries.size()));
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    if (wanted == -2 || m_entries[i].period == wanted) m_filtered.push_back(i);
  }
  m_rows.reserve(roomFor(m_filtered.size()));
  m_rows.assign(m_filtered.begin(), m_filtered.end());
  std::stable_sort(m_rows.begin(), m_rows.end(), [this](std::size_t a, std::size_t b) { return lessThan(a, b); });
}

bool LibraryModel::lessThan(std::size_t a, std::size_t b) const {
  const Entry& x = m_entries[a];
  const Entry& y = m_entries[b];
  for (const auto& criterion : m_sortOrder) {
    int comparison = 0;
    switch (criterion.key) {
      case LibrarySortKey::date: comparison = x.dateKey < y.dateKey ? -1 : (x.dateKey > y.dateKey ? 1 : 0); break;
      case LibrarySortKey::vendor:
        comparison = x.vendorRank < y.vendorRank ? -1 : (x.vendorRank > y.vendorRank ? 1 : 0);
        break;
      case LibrarySortKey::amount: comparison = x.amount < y.amount ? -1 : (x.amount > y.amount ? 1 : 0); break;
      case LibrarySortKey::file: comparison = x.fileRank < y.fileRank ? -1 : (x.fileRank > y.fileRank ? 1 : 0); break;
    }
    if (comparison != 0) return criterion.order == Qt::AscendingOrder ? comparison < 0 : comparison > 0;
  }
  return false;  // equal under every criterion: the stable sort keeps library order
}

std::vector<LibraryDocument> LibraryModel::filteredDocuments() const {
  std::vector<LibraryDocument> documents;
  documents.reserve(m_filtered.size());
  for (std::size_t i : m_filtered) documents.push_back(kept(*m_held[i]->document));
  return documents;
}

namespace {

Decimal magnitude(const Decimal& amount) { return amount.isNegative() ? amount.negated().value_or(amount) : amount; }

}  // namespace

void LibraryModel::updateTotals(std::size_t index, int sign) {
  if (!m_totals.valid) return;
  const Entry& entry = m_entries[index];
  if (entry.currency < 0) return;
  const auto c = static_cast<std::size_t>(entry.currency);
  if (c >= m_totals.count.size()) {
    m_totals.count.resize(m_currencies.size(), 0);
    m_totals.sum.resize(m_currencies.size());
    m_totals.sumOfMagnitudes.resize(m_currencies.size());
  }
  const auto amount = sign > 0 ? std::optional(entry.amount) : entry.amount.negated();
  const auto size = sign > 0 ? std::optional(magnitude(entry.amount)) : magnitude(entry.amount).negated();
  std::optional<Decimal> sum = amount ? m_totals.sum[c].plus(*amount) : std::nullopt;
  std::optional<Decimal> sumOfMagnitudes = size ? m_totals.sumOfMagnitudes[c].plus(*size) : std::nullopt;
  if (!sum || !sumOfMagnitudes) {
    m_totals.valid = false;
    return;
  }
  m_totals.count[c] = sign > 0 ? m_totals.count[c] + 1 : m_totals.count[c] - 1;
  m_totals.sum[c] = *sum;
  m_totals.sumOfMagnitudes[c] = *sumOfMagnitudes;
}

QString LibraryModel::filteredTotalsText() const {
  // totalsText of the filtered documents, summed from the entries.
  if (!m_totals.valid) {
    Totals totals;
    totals.count.assign(m_currencies.size(), 0);
    totals.sum.assign(m_currencies.size(), Decimal());
    totals.sumOfMagnitudes.assign(m_currencies.size(), Decimal());
    bool exact = true;
    for (std::size_t i : m_filtered) {
      const Entry& entry = m_entries[i];
      if (entry.currency < 0) continue;
      const auto c = static_cast<std::size_t>(entry.currency);
      ++totals.count[c];
      // A sum beyond 38 digits cannot be held; it keeps its last value.
      if (auto added = totals.sum[c].plus(entry.amount)) {
        totals.sum[c] = *added;
      } else {
        exact = false;
      }
      if (auto added = totals.sumOfMagnitudes[c].plus(magnitude(entry.amount))) {
        totals.sumOfMagnitudes[c] = *added;
      } else {
        exact = false;
      }
    }
    totals.valid = exact;
    m_totals = std::move(totals);
  }
  std::map<std::string, Decimal> byCode;
  for (std::size_t c = 0; c < m_totals.count.size(); ++c) {
    if (m_totals.count[c] > 0) byCode.emplace(m_currencies[c], m_totals.sum[c]);
  }
  return sumsText(byCode);
}

int LibraryModel::rowOf(const Uuid& id) const {
  for (std::size_t row = 0; row < m_rows.size(); ++row) {
    if (m_ids[m_rows[row]] == id) return static_cast<int>(row);
  }
  return -1;
}

std::vector<LibraryDocument> LibraryModel::documentsWithIds(const std::unordered_set<Uuid>& ids) const {
  std::vector<LibraryDocument> documents;
  if (ids.empty()) return documents;
  for (std::size_t i = 0; i < m_held.size(); ++i) {
    if (ids.contains(m_ids[i])) documents.push_back(kept(*m_held[i]->document));
  }
  return documents;
}

int LibraryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int LibraryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant LibraryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount) return {};
  const DocumentSnapshot& document = documentAt(index.row());
  const ExtractionResult& extraction = document.extraction;
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case dateColumn: return extraction.date.value ? dateText(*extraction.date.value) : missingValueText;
        case vendorColumn:
          return extraction.vendor.value ? shownText(*extraction.vendor.value) : missingValueText;
        case amountColumn: return amountText(extraction.amount.value, extraction.currency.value);
        case fileColumn: return QString::fromStdString(fileNameOf(document));
      }
      break;
    case Qt::ToolTipRole:
      if (index.column() == fileColumn) return QString::fromStdString(fileNameOf(document));
      break;
    case Qt::TextAlignmentRole:
      if (index.column() == amountColumn) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
      if (index.column() == fileColumn) return QGuiApplication::palette().color(QPalette::PlaceholderText);
      break;
    default: break;
  }
  return {};
}

QVariant LibraryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) {
    switch (section) {
      case dateColumn: return tr("Date");
      case vendorColumn: return tr("Fournisseur");
      case amountColumn: return tr("Montant");
      case fileColumn: return tr("Fichier");
    }
  }
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue((section == amountColumn ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  }
  return {};
}

}  // namespace tavelo
