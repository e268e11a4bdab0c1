/*
 * Checks DocumentDate's three ways of making and showing a date against tables of cases. make
 * accepts only real calendar dates from 1990 through 2100. parseISO reads three number groups in
 * year-month-day order, and isoString writes them zero-padded. Ordering follows the calendar.
 */
#include "core/model/DocumentDate.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

TEST(DocumentDateTest, ValidityFollowsMonthLengthsLeapYearsAndRange) {
  struct Case { int y, m, d; bool valid; };
  // 2100 is no leap year, being a century not divisible by 400, while 2000 is. The range edges are
  // 1990-01-01 and 2100-12-31, so one day past either fails.
  const Case cases[] = {
      {2024, 2, 29, true},  {2000, 2, 29, true},  {2023, 2, 29, false}, {2100, 2, 29, false},
      {2024, 2, 30, false}, {2024, 4, 31, false}, {2024, 5, 31, true},  {1989, 12, 31, false},
      {2101, 1, 1, false},  {1990, 1, 1, true},   {2100, 12, 31, true}, {2024, 0, 1, false},
      {2024, 13, 1, false}, {2024, 1, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DocumentDate::make(c.y, c.m, c.d).has_value(), c.valid) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(DocumentDateTest, ParseISOSkipsNonNumbersAndNeedsThree) {
  struct Case { const char* text; const char* expected; };
  // Non-number pieces between dashes are passed over, so 2024-x-03-15 still yields three numbers.
  // A leading space, a fourth number or a time part rejects the whole text.
  const Case cases[] = {
      {"2026-09-03", "2026-09-03"}, {"2026-9-3", "2026-09-03"},   {"2024-x-03-15", "2024-03-15"},
      {"2024--03--15", "2024-03-15"}, {"+2024-03-15", "2024-03-15"}, {"2024-03", nullptr},
      {"2024-03-15-01", nullptr},   {"2024-03-15T10:00", nullptr}, {"03-15-2024", nullptr},
      {" 2024-03-15", nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    auto d = DocumentDate::parseISO(c.text);
    if (c.expected) {
      ASSERT_TRUE(d.has_value()) << c.text;
      EXPECT_EQ(d->isoString(), c.expected) << c.text;
    } else {
      EXPECT_FALSE(d.has_value()) << c.text;
    }
  }
}

TEST(DocumentDateTest, TextFormPadsAndOrderIsChronological) {
  EXPECT_EQ(DocumentDate::make(1990, 1, 5)->isoString(), "1990-01-05");
  EXPECT_LT(*DocumentDate::make(2024, 1, 31), *DocumentDate::make(2024, 2, 1));
  EXPECT_LT(*DocumentDate::make(2023, 12, 31), *DocumentDate::make(2024, 1, 1));
  // A made date and the same date parsed from text compare equal.
  EXPECT_EQ(*DocumentDate::make(2024, 3, 15), *DocumentDate::parseISO("2024-03-15"));
}

}  // namespace
}  // namespace tavelo
