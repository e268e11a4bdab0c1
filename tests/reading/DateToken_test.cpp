/*
 * Checks that DateToken::scanDates finds dates written as numbers with dashes, slashes or dots,
 * with two-digit years, or with French and English month names, and reads each as an ISO date with
 * its start and length in the scanned text. It also checks that impossible days, mixed separators
 * and dotted telephone numbers give no token. A second test covers how numeric dates report their
 * day/month order, and a third covers the month table and DateToken::dateFromParts.
 */
#include "core/reading/DateToken.h"

#include <gtest/gtest.h>

#include "core/platform/Text.h"

namespace tavelo {
namespace {

// One token a case expects: its ISO date, and its start and length counted in the converted
// string, so "15 Février 2024" is 15 long although its UTF-8 has 16 bytes.
struct Expected {
  const char* date;
  std::int64_t location;
  std::int64_t length;
};

TEST(DateTokenTest, ScansEveryWrittenForm) {
  struct Case { const char* text; std::vector<Expected> tokens; };
  // A year of 1985 gives no token while "99" reads as 2099, and spaces around a separator are
  // taken into the token's length (12 for "15 / 03/2024").
  const Case cases[] = {
      {"2024-03-15", {{"2024-03-15", 0, 10}}},
      {"2024/03/15", {{"2024-03-15", 0, 10}}},
      {"2024.03.15", {{"2024-03-15", 0, 10}}},
      {"15/03/2024", {{"2024-03-15", 0, 10}}},
      {"05/03/2024", {{"2024-03-05", 0, 10}}},
      {"03/15/2024", {{"2024-03-15", 0, 10}}},
      {"31/02/2024", {}},
      {"15.03.24", {{"2024-03-15", 0, 8}}},
      {"31/12/99", {{"2099-12-31", 0, 8}}},
      {"01/01/1985", {}},
      {"15/03-2024", {}},
      {"15 / 03/2024", {{"2024-03-15", 0, 12}}},
      {"15 mars 2024", {{"2024-03-15", 0, 12}}},
      {"1er janvier 2024", {{"2024-01-01", 0, 16}}},
      {"3 sept. 2024", {{"2024-09-03", 0, 12}}},
      {"15 mars, 2024", {{"2024-03-15", 0, 13}}},
      {"15 Février 2024", {{"2024-02-15", 0, 15}}},
      {"March 5th, 2024", {{"2024-03-05", 0, 15}}},
      {"Jan. 15 2024", {{"2024-01-15", 0, 12}}},
      {"Le 5 mai 2024", {{"2024-05-05", 3, 10}}},
      {"12.03.2024 - 15.03.2024", {{"2024-03-12", 0, 10}, {"2024-03-15", 13, 10}}},
      {"2024-03-15 puis 15/03/2024", {{"2024-03-15", 0, 10}, {"2024-03-15", 16, 10}}},
      {"2024-02-30", {}},
      // Dotted telephone numbers are not dates.
      {"Tél. 06.12.34.56.78", {}},
      {"01.23.45.67.89", {}},
      {"Tel 01.23.45.67.89 - facture du 12.03.2024", {{"2024-03-12", 32, 10}}},
  };
  for (const auto& c : cases) {
    auto tokens = DateToken::scanDates(text::fromUtf8(c.text));
    // ASSERT stops the test on a count mismatch, so the index loop below never reads past either
    // vector.
    ASSERT_EQ(tokens.size(), c.tokens.size()) << c.text;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_EQ(tokens[i].date.isoString(), c.tokens[i].date) << c.text;
      EXPECT_EQ(tokens[i].location, c.tokens[i].location) << c.text;
      EXPECT_EQ(tokens[i].length, c.tokens[i].length) << c.text;
    }
  }
}

// A first number above 12 gives dayFirst and a second above 12 gives monthFirst. Equal numbers
// ("05/05") also give dayFirst, because both readings name the same date. Only two distinct
// numbers of 12 or less give either.
TEST(DateTokenTest, NumericDatesSayWhichOrderReadThem) {
  using Order = DateToken::Order;
  const std::pair<const char*, Order> cases[] = {
      {"15/03/2024", Order::dayFirst},   {"05/05/2024", Order::dayFirst}, {"05/03/2024", Order::either},
      {"03/15/2024", Order::monthFirst}, {"2024-03-05", Order::notNumeric}, {"5 mars 2024", Order::notNumeric}};
  for (const auto& [text, order] : cases) {
    auto tokens = DateToken::scanDates(text::fromUtf8(text));
    ASSERT_EQ(tokens.size(), 1u) << text;
    EXPECT_EQ(tokens[0].order, order) << text;
  }
}

TEST(DateTokenTest, MonthTableAndParts) {
  // The table must hold 41 spellings, and the alternation built from it must begin with one of the
  // September names.
  EXPECT_EQ(DateToken::monthNumbers().size(), 41u);
  icu::UnicodeString alternation = DateToken::monthAlternation();
  EXPECT_TRUE(alternation.startsWith(u"september") || alternation.startsWith(u"septembre"));
  EXPECT_EQ(DateToken::dateFromParts("2024", "3", "15")->isoString(), "2024-03-15");
  // A missing year or a part holding a non-digit ("3a") gives no date.
  EXPECT_FALSE(DateToken::dateFromParts(std::nullopt, "3", "15").has_value());
  EXPECT_FALSE(DateToken::dateFromParts("2024", "3a", "15").has_value());
}

}  // namespace
}  // namespace tavelo
