// The library table's index on its own: a long chain of random changes
// checked at every step against the list taken afresh, and the totals'
// edges (a currency gone, sums too large to hold).
#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/screens/library/LibraryIndex.h"
#include "core/store/Period.h"

namespace tavelo {
namespace {

using Shared = LibraryIndex::Shared;
using Criterion = LibraryIndex::Criterion;
using K = LibrarySortKey;

constexpr const char* kLocale = "fr_FR";
// The most a Decimal holds: one more does not fit.
constexpr const char* kTooLarge = "170141183460469231731687303715884105727";

Shared document(const std::string& file, const std::string& date, std::optional<std::string> vendor,
                std::optional<std::string> amount, std::optional<std::string> currency, double addedAt) {
  DocumentSnapshot d;
  d.id = Uuid::random();
  d.currentURL = "/library/" + file;
  d.originalURL = "/inbox/" + file;
  d.status = DocumentStatus::filed;
  d.addedAt = addedAt;
  if (!date.empty())
    d.extraction.date = ExtractedField<DocumentDate>::make(DocumentDate::parseISO(date), 1.0, FieldOrigin::user);
  d.extraction.vendor = ExtractedField<std::string>::make(std::move(vendor), 1.0, FieldOrigin::user);
  d.extraction.amount =
      ExtractedField<Decimal>::make(amount ? Decimal::parse(*amount) : std::nullopt, 1.0, FieldOrigin::user);
  d.extraction.currency = ExtractedField<std::string>::make(std::move(currency), 1.0, FieldOrigin::user);
  return std::make_shared<const DocumentSnapshot>(std::move(d));
}

// What the table shows of a list, worked out plainly from the list itself.
struct Afresh {
  std::vector<Shared> rows;
  std::vector<std::string> periods;
  std::map<std::string, Decimal> totals;
};

Afresh takenAfresh(const std::vector<Shared>& list, const std::optional<std::string>& period,
                   const std::vector<Criterion>& criteria) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(kLocale), status));
  collator->setStrength(icu::Collator::SECONDARY);
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  const auto compareText = [&](const std::string& a, const std::string& b) {
    UErrorCode s = U_ZERO_ERROR;
    return static_cast<int>(
        collator->compare(icu::UnicodeString::fromUTF8(a), icu::UnicodeString::fromUTF8(b), s));
  };
  const auto monthOf = [](const DocumentSnapshot& d) -> std::optional<std::string> {
    if (!d.extraction.date.value) return std::nullopt;
    return Period::key(d.extraction.date.value->year(), d.extraction.date.value->month());
  };
  Afresh afresh;
  std::vector<Shared> shown;
  for (const Shared& d : list) {
    if (!period || monthOf(*d) == period) shown.push_back(d);
    if (auto month = monthOf(*d)) afresh.periods.push_back(*month);
  }
  std::sort(afresh.periods.begin(), afresh.periods.end(), std::greater<>());
  afresh.periods.erase(std::unique(afresh.periods.begin(), afresh.periods.end()), afresh.periods.end());
  std::stable_sort(shown.begin(), shown.end(), [&](const Shared& a, const Shared& b) {
    for (const Criterion& criterion : criteria) {
      int c = 0;
      switch (criterion.key) {
        case K::date: {
          const std::string x = a->extraction.date.value ? a->extraction.date.value->isoString() : "";
          const std::string y = b->extraction.date.value ? b->extraction.date.value->isoString() : "";
          c = x.compare(y);
          break;
        }
        case K::vendor:
          c = compareText(a->extraction.vendor.value.value_or("\u2014"), b->extraction.vendor.value.value_or("\u2014"));
          break;
        case K::amount: {
          const auto o = a->extraction.amount.value.value_or(Decimal()) <=> b->extraction.amount.value.value_or(Decimal());
          c = o < 0 ? -1 : (o > 0 ? 1 : 0);
          break;
        }
        case K::file:
          c = compareText(a->currentURL.filename().string(), b->currentURL.filename().string());
          break;
      }
      if (c != 0) return criterion.descending ? c > 0 : c < 0;
    }
    return false;
  });
  afresh.rows = shown;
  // In library order; a sum that would not fit keeps its last value.
  for (const Shared& d : list) {
    if (period && monthOf(*d) != period) continue;
    if (!d->extraction.amount.value) continue;
    Decimal& sum = afresh.totals[d->extraction.currency.value.value_or("EUR")];
    if (auto added = sum.plus(*d->extraction.amount.value)) sum = *added;
  }
  return afresh;
}

// Documents by file name (the names repeat: the ids tell them apart).
std::vector<std::string> names(const std::vector<Shared>& documents) {
  std::vector<std::string> out;
  for (const auto& d : documents) out.push_back(d->currentURL.filename().string() + " " + d->id.toString().substr(0, 4));
  return out;
}

std::vector<std::string> ids(const LibraryIndex& index, const std::vector<LibraryIndex::Slot>& slots) {
  std::vector<Shared> documents;
  for (auto slot : slots) documents.push_back(index.entry(slot).document);
  return names(documents);
}

std::vector<std::string> ids(const std::vector<Shared>& list) { return names(list); }

// Puts `d` in at `at` of `list` and in the index between its neighbours.
void putIn(LibraryIndex& index, std::vector<Shared>& list, std::size_t at, Shared d) {
  const auto newer = at > 0 ? index.slotOf(list[at - 1]->id) : std::nullopt;
  const auto older = at < list.size() ? index.slotOf(list[at]->id) : std::nullopt;
  auto pending = index.prepare(d, newer, older);
  if (pending) {
    index.commit(std::move(*pending));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(d));
  } else {
    // No tie number left between the two: the list is taken whole, as the
    // table model does.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(d));
    index.assign(list);
  }
}

void takeOut(LibraryIndex& index, std::vector<Shared>& list, std::size_t at) {
  index.erase(*index.slotOf(list[at]->id));
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
}

void expectAsAfresh(const LibraryIndex& index, const std::vector<Shared>& list, const std::string& where) {
  const Afresh afresh = takenAfresh(list, index.period(), index.criteria());
  ASSERT_EQ(ids(index, index.libraryOrder()), ids(list)) << where;
  ASSERT_EQ(ids(index, index.rows()), names(afresh.rows)) << where;
  ASSERT_EQ(index.periods(), afresh.periods) << where;
  ASSERT_EQ(index.shownTotals(), afresh.totals) << where;
  for (std::size_t row = 0; row < index.rows().size(); ++row) ASSERT_EQ(index.rowOf(index.rows()[row]), row) << where;
}

// Documents come (first, last, between others, with times equal to their
// neighbours'), go, change in place, move within their time; the month and
// the sort switch now and then. After every step the index shows what the
// list taken afresh shows; now and then a second index takes the list whole.
TEST(LibraryIndexTest, aChainOfRandomChangesShowsTheListTakenAfresh) {
  std::mt19937 random(20261217);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const std::vector<std::optional<std::string>> vendors = {"EDF", "edf", "Zoé", "zoé", "b", "B", std::nullopt,
                                                           "vendor 2", "vendor 10", "Électricité"};
  const std::vector<std::optional<std::string>> amounts = {"5", "10", "-5", "20", "20.00", std::nullopt, "0", "7.5"};
  const std::vector<std::optional<std::string>> currencies = {"EUR", "USD", std::nullopt, "CHF"};
  const std::vector<std::string> dates = {"2026-01-15", "2026-05-01", "2026-05-20", "2026-09-01", "", "2025-12-31"};
  const std::vector<std::optional<std::string>> months = {std::nullopt, "2026-05", "2026-09", "2025-12", "2027-01"};
  const std::vector<std::vector<Criterion>> sorts = {
      {{K::date, true}},
      {{K::vendor, false}, {K::date, true}},
      {{K::amount, true}, {K::vendor, true}, {K::file, false}, {K::date, false}},
      {{K::file, false}},
      {{K::vendor, true}, {K::amount, false}},
  };
  int made = 0;
  const auto fresh = [&](double addedAt) {
    ++made;
    const std::string file = (made % 3 ? "f" : "F") + std::to_string(made % 12) + ".pdf";
    return document(file, dates[pick(dates.size())], vendors[pick(vendors.size())], amounts[pick(amounts.size())],
                    currencies[pick(currencies.size())], addedAt);
  };
  // A time for a document at `at`: between its neighbours', often equal to one of them.
  const auto timeAt = [&](const std::vector<Shared>& list, std::size_t at) {
    const double newer = at > 0 ? list[at - 1]->addedAt : 1000.0;
    const double older = at < list.size() ? list[at]->addedAt : 0.0;
    switch (pick(3)) {
      case 0: return newer;
      case 1: return older;
      default: return std::floor((newer + older) / 2);
    }
  };

  std::vector<Shared> list;
  for (int i = 0; i < 12; ++i) list.push_back(fresh(100 - i / 3));
  LibraryIndex index(kLocale);
  index.assign(list);
  for (int step = 0; step < 400; ++step) {
    const std::string where = "step " + std::to_string(step);
    switch (pick(list.empty() ? 1 : 6)) {
      case 0:
      case 1: {  // a new document
        const std::size_t at = pick(3) == 0 ? 0 : pick(list.size() + 1);
        putIn(index, list, at, fresh(timeAt(list, at)));
        break;
      }
      case 2: takeOut(index, list, pick(list.size())); break;
      case 3: {  // changed in place: its fields, not its time
        const std::size_t at = pick(list.size());
        const double addedAt = list[at]->addedAt;
        takeOut(index, list, at);
        putIn(index, list, at, fresh(addedAt));
        break;
      }
      case 4: {  // moved among the documents of its time
        const std::size_t at = pick(list.size());
        Shared d = list[at];
        takeOut(index, list, at);
        std::size_t to = at;
        while (to > 0 && list[to - 1]->addedAt == d->addedAt && pick(2)) --to;
        while (to < list.size() && list[to]->addedAt == d->addedAt && pick(2)) ++to;
        putIn(index, list, to, d);
        break;
      }
      case 5: index.setView(months[pick(months.size())], sorts[pick(sorts.size())]); break;
    }
    ASSERT_NO_FATAL_FAILURE(expectAsAfresh(index, list, where));
    if (step % 50 == 49) {
      LibraryIndex whole(kLocale);
      whole.setView(index.period(), index.criteria());
      whole.assign(list);
      ASSERT_EQ(ids(whole, whole.rows()), ids(index, index.rows())) << where;
      ASSERT_EQ(whole.shownTotals(), index.shownTotals()) << where;
      // The list taken again by the same index keeps what it shows.
      index.assign(list);
      ASSERT_NO_FATAL_FAILURE(expectAsAfresh(index, list, where + ", taken whole"));
    }
  }
}

// Documents that keep coming into the same place between two of equal time
// use up the tie numbers between them: the index says so, and the list taken
// whole still shows as afresh.
TEST(LibraryIndexTest, tieNumbersRunOutOnlyBetweenTwoOfEqualTime) {
  std::vector<Shared> list = {document("a.pdf", "", "A", "1", "EUR", 5), document("z.pdf", "", "Z", "1", "EUR", 5)};
  LibraryIndex index(kLocale);
  index.assign(list);
  bool ranOut = false;
  for (int n = 0; n < 40 && !ranOut; ++n) {
    auto d = document("m" + std::to_string(n) + ".pdf", "", "M", "1", "EUR", 5);
    auto pending = index.prepare(d, index.slotOf(list[0]->id), index.slotOf(list[1]->id));
    list.insert(list.begin() + 1, d);
    if (pending) {
      index.commit(std::move(*pending));
    } else {
      ranOut = true;
      index.assign(list);
    }
    expectAsAfresh(index, list, "document " + std::to_string(n));
  }
  EXPECT_TRUE(ranOut);
  // Newer times and older ones never run out.
  for (int n = 0; n < 100; ++n) {
    putIn(index, list, 0, document("new" + std::to_string(n) + ".pdf", "", "N", "1", "EUR", 5));
    putIn(index, list, list.size(), document("old" + std::to_string(n) + ".pdf", "", "O", "1", "EUR", 5));
  }
  expectAsAfresh(index, list, "at both ends");
}

TEST(LibraryIndexTest, totalsAreThoseSummedAfresh) {
  const auto expectTotals = [](LibraryIndex& index, const std::vector<Shared>& list, const std::string& where) {
    for (const std::optional<std::string>& month :
         {std::optional<std::string>(), std::optional<std::string>("2026-05"), std::optional<std::string>("2026-06")}) {
      index.setView(month, index.criteria());
      EXPECT_EQ(index.shownTotals(), takenAfresh(list, month, index.criteria()).totals)
          << where << (month ? ", one month" : "");
    }
  };
  // The last document of a currency goes: the currency goes with it, no 0 left.
  {
    std::vector<Shared> list = {document("a.pdf", "2026-05-01", "A", "12.5", "USD", 3),
                                document("b.pdf", "2026-05-02", "B", "10", std::nullopt, 2),
                                document("c.pdf", "", "C", std::nullopt, "CHF", 1)};
    LibraryIndex index(kLocale);
    index.assign(list);
    EXPECT_EQ(index.shownTotals(),
              (std::map<std::string, Decimal>{{"EUR", *Decimal::parse("10")}, {"USD", *Decimal::parse("12.5")}}));
    takeOut(index, list, 0);
    expectTotals(index, list, "USD gone");
    EXPECT_FALSE(index.shownTotals().contains("USD"));
    takeOut(index, list, 0);
    EXPECT_TRUE(index.shownTotals().empty());  // an amount-less document sums nothing
  }
  // Sums too large to hold: the order of adding decides which amount is left
  // out, as it does summed afresh (the library's order, not the months');
  // once the largest go, the sums are exact again. The same amounts in two
  // orders, each in a month of its own, then two too large in one month.
  ASSERT_TRUE(Decimal::parse(kTooLarge));
  ASSERT_FALSE(Decimal::parse(kTooLarge)->plus(Decimal::fromInteger(1)));
  for (const bool largeFirst : {true, false}) {
    std::vector<Shared> list;
    LibraryIndex index(kLocale);
    index.assign(list);
    const std::vector<std::pair<std::string, std::string>> amounts =
        largeFirst ? std::vector<std::pair<std::string, std::string>>{{kTooLarge, "2026-07-01"}, {"1", "2026-05-01"}, {"-1", "2026-06-01"}}
                   : std::vector<std::pair<std::string, std::string>>{{"-1", "2026-07-01"}, {kTooLarge, "2026-05-01"}, {"1", "2026-06-01"}};
    for (const auto& [amount, date] : amounts)
      putIn(index, list, list.size(), document("f" + amount.substr(0, 3) + ".pdf", date, "V", amount, "EUR", 9));
    const std::string where = largeFirst ? "largest first" : "largest second";
    expectTotals(index, list, where);
    // Two too large within one month as well.
    putIn(index, list, 1, document("g.pdf", "2026-05-03", "V", kTooLarge, "EUR", 9));
    expectTotals(index, list, where + ", two too large");
    for (int k = 0; k < 2; ++k) {
      const auto at = std::find_if(list.begin(), list.end(), [](const Shared& d) {
        return d->extraction.amount.value == Decimal::parse(kTooLarge);
      });
      takeOut(index, list, static_cast<std::size_t>(at - list.begin()));
      expectTotals(index, list, where + ", " + std::to_string(k + 1) + " taken out");
    }
    putIn(index, list, 0, document("h.pdf", "2026-05-04", "V", "-0.5", "EUR", 10));
    expectTotals(index, list, where + ", exact again");
  }
}

}  // namespace
}  // namespace tavelo
