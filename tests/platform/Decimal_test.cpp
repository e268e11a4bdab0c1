/*
 * Checks Decimal's parsing, plain text output, comparison, hashing, addition and rounding, mostly
 * through tables of inputs and expected results. The helper d turns a failed parse into a test
 * failure. It still returns a default Decimal, so the remaining checks run.
 */
#include "core/platform/Decimal.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tavelo {
namespace {

Decimal d(const char* text) {
  auto v = Decimal::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Decimal());
}

TEST(DecimalTest, ParsesPosixTextAndWritesPlainText) {
  struct Case { const char* in; const char* out; };
  // Output drops trailing zeros and leading zeros, and a sign on zero: 59.90 gives 59.9,
  // 000123.4500 gives 123.45 and -0.00 gives 0. A 38-digit integer is kept exactly.
  const Case cases[] = {
      {"59.99", "59.99"}, {"59.90", "59.9"}, {"1000", "1000"}, {"-12.5", "-12.5"}, {"0.05", "0.05"},
      {"+7", "7"},        {"12.", "12"},     {".5", "0.5"},    {"1e3", "1000"},   {"1.5E-2", "0.015"},
      {"-0.00", "0"},     {"000123.4500", "123.45"},
      {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678"},
  };
  for (const auto& c : cases) EXPECT_EQ(d(c.in).toString(), c.out) << c.in;
}

TEST(DecimalTest, RejectsNonNumbersAndOverflow) {
  // 42 digits and the exponents 1e60 and 1e-60 are refused rather than rounded, as are spaces,
  // commas, repeated signs and bare exponents.
  for (const char* bad : {"", "-", ".", "1.2.3", "12a", " 12", "1,5", "e5", "1e", "--1",
                          "123456789012345678901234567890123456789012", "1e60", "1e-60"}) {
    EXPECT_FALSE(Decimal::parse(bad).has_value()) << bad;
  }
  auto big = Decimal::parse("99999999999999999999999999999999999999");
  ASSERT_TRUE(big.has_value());
  // 38 nines doubled needs 39 digits, so plus reports no value instead of wrapping.
  EXPECT_FALSE(big->plus(*big).has_value());
}

TEST(DecimalTest, ComparesAndHashesByValue) {
  EXPECT_EQ(d("59.9"), d("59.90"));
  EXPECT_EQ(std::hash<Decimal>{}(d("59.9")), std::hash<Decimal>{}(d("59.900")));
  EXPECT_LT(d("-1"), d("0.5"));
  EXPECT_LT(d("1.05"), d("1.5"));
  EXPECT_GT(d("100"), d("99.999"));
  EXPECT_LT(d("-100"), d("-99.999"));
  // One side too large to rescale still compares.
  EXPECT_GT(d("99999999999999999999999999999999999999"), d("0.0000000000000000000000000000000000001"));
  // 1.10 and 1.1 compare and hash alike, so the set keeps two members.
  std::unordered_set<Decimal> set{d("1.10"), d("1.1"), d("2")};
  EXPECT_EQ(set.size(), 2u);
}

TEST(DecimalTest, AddsAndRoundsHalfAwayFromZero) {
  EXPECT_EQ(d("0.1").plus(d("0.2"))->toString(), "0.3");
  EXPECT_EQ(d("59.99").plus(d("-60"))->toString(), "-0.01");
  struct Case { const char* in; int places; const char* out; };
  // Ties go away from zero: 2.345 to two places gives 2.35 and -2.345 gives -2.35, and 0.5 to no
  // places gives 1. A tiny value rounds to 0.
  const Case cases[] = {{"2.345", 2, "2.35"}, {"-2.345", 2, "-2.35"}, {"2.344", 2, "2.34"},
                        {"0.5", 0, "1"},      {"-0.5", 0, "-1"},      {"12", 2, "12"},
                        {"0.0000000000000000000000000000000000001", 2, "0"}};
  for (const auto& c : cases) EXPECT_EQ(d(c.in).rounded(c.places)->toString(), c.out) << c.in;
  EXPECT_EQ(d("59.9").toFixed(2, ','), "59,90");
  EXPECT_EQ(d("1234.565").toFixed(2, ','), "1234,57");
  // Rounding -0.004 to 0.00 leaves no minus sign.
  EXPECT_EQ(d("-0.004").toFixed(2), "0.00");
  EXPECT_EQ(d("7").toFixed(0), "7");
  EXPECT_DOUBLE_EQ(d("59.99").toDouble(), 59.99);
}

}  // namespace
}  // namespace tavelo
