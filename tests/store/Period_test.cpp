/*
 * Checks Period::key, which formats a year and month as a zero-padded "YYYY-MM" key, and
 * Period::label, which names a key's month and year in a given locale.
 */
#include "core/store/Period.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

TEST(PeriodTest, Key) {
  EXPECT_EQ(Period::key(2026, 9), "2026-09");
  EXPECT_EQ(Period::key(1990, 12), "1990-12");
  EXPECT_EQ(Period::key(99, 1), "0099-01");
}

TEST(PeriodTest, LabelNamesTheMonthOrGivesTheKeyBack) {
  const icu::Locale french("fr_FR");
  // A label is made when a month from 1 to 12 follows the year after hyphens. Extra hyphens, a
  // missing zero pad and a leading prefix are all accepted. Any other key comes back unchanged,
  // including a key with a day part, month 13, month 00 and empty text.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-09", "septembre 2026"},
      {"1990-01", "janvier 1990"},
      {"2026-9", "septembre 2026"},
      {"2026--12", "décembre 2026"},
      {"x-2026-02", "février 2026"},
      {"sans-date", "sans-date"},
      {"2026", "2026"},
      {"2026-09-01", "2026-09-01"},
      {"2026-13", "2026-13"},
      {"2026-00", "2026-00"},
      {"", ""},
  };
  for (auto [key, label] : cases) EXPECT_EQ(Period::label(key, french), label) << key;
  EXPECT_EQ(Period::label("2026-09", icu::Locale("en_US")), "September 2026");
}

}  // namespace
}  // namespace tavelo
