/*
 * Checks how MoneyToken reads number texts, scans amounts and their currencies into tokens, maps
 * currency words and symbols to codes, and picks a document's dominant currency. parseAmountText
 * gives a Decimal and whether decimals were written. scanMoneyTokens gives tokens holding a value,
 * an optional code, a UTF-16 location and the decimals flag.
 */
#include "core/reading/MoneyToken.h"

#include <gtest/gtest.h>

#include "core/platform/Text.h"

namespace tavelo {
namespace {

using text::fromUtf8;

TEST(MoneyTokenTest, ReadsNumberTexts) {
  struct Case { const char* in; const char* value; bool decimals; };
  // A single dot followed by three digits is read as a thousands separator, so 1.234 becomes 1234
  // and 10.125 becomes 10125, but a zero integer part keeps the decimals (0.125). A trailing
  // comma, as in "12,", still counts as written decimals.
  const Case cases[] = {
      {"1 234,56", "1234.56", true}, {"1.234", "1234", false},    {"1.234.567", "1234567", false},
      {"1,234.5", "1234.5", true},   {"1'234.50", "1234.5", true}, {"1,5", "1.5", true},
      {"12", "12", false},           {"-12,00", "-12", true},      {"0.125", "0.125", true},
      {"0,125", "0.125", true},      {"-0.125", "-0.125", true},   {"10.125", "10125", false},
      {"12,", "12", true},
  };
  for (const auto& c : cases) {
    auto r = MoneyToken::parseAmountText(std::string_view(c.in));
    ASSERT_TRUE(r.has_value()) << c.in;
    EXPECT_EQ(r->first.toString(), c.value) << c.in;
    EXPECT_EQ(r->second, c.decimals) << c.in;
  }
  for (const char* bad : {"-", "", "abc", ".", "12,a"})
    EXPECT_FALSE(MoneyToken::parseAmountText(std::string_view(bad)).has_value()) << bad;
}

struct ScanCase {
  const char* text;
  std::vector<MoneyToken> expected;
};

// Dereferences Decimal::parse, so every value string given here must parse.
MoneyToken tok(const char* value, std::optional<std::string> currency, std::int64_t location, bool decimals) {
  return MoneyToken{*Decimal::parse(value), std::move(currency), location, decimals};
}

TEST(MoneyTokenTest, ScansAmountsWithCurrencies) {
  // Plain integers need a currency to count (2024 gives nothing), while written decimals are
  // enough (12.50). A lone e needs decimals (2,50 e), and percentages, dates and numbers after a
  // letter give nothing. The location is where the number starts, for example 4 in "TTC 59,99 €".
  const ScanCase cases[] = {
      {"TTC 59,99 €", {tok("59.99", "EUR", 4, true)}},
      {"€ 12", {tok("12", "EUR", 0, false)}},
      {"12 EUR", {tok("12", "EUR", 0, false)}},
      {"2 e", {}},
      {"12e", {}},
      {"2,50 e", {tok("2.50", "EUR", 0, true)}},
      {"2024", {}},
      {"12.50", {tok("12.5", std::nullopt, 0, true)}},
      {"20 %", {}},
      {"20%", {}},
      {"12,5%", {}},
      {"3,14159", {}},
      {"1 234,56 €", {tok("1234.56", "EUR", 0, true)}},
      {"12.03.2024", {}},
      {"-12,00 €", {tok("-12", "EUR", 0, true)}},
      {"Total 10,00 $ et 5 USD", {tok("10", "USD", 6, true), tok("5", "USD", 17, false)}},
      {"US$ 40", {tok("40", "USD", 0, false)}},
      {"45 Euros", {tok("45", "EUR", 0, false)}},
      {"Ref A12,50", {}},
      {"Prix : 0,125 €/kWh", {tok("0.125", "EUR", 7, true)}},
  };
  for (const auto& c : cases) EXPECT_EQ(MoneyToken::scanMoneyTokens(fromUtf8(c.text)), c.expected) << c.text;
}

TEST(MoneyTokenTest, LocationsAreUtf16Units) {
  // The emoji takes two UTF-16 units, so emoji, space, é and space put the number at 2 + 1 + 1 + 1
  // = 5.
  auto tokens = MoneyToken::scanMoneyTokens(fromUtf8("😀 é 9,99 €"));
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].location, 5);
}

TEST(MoneyTokenTest, CurrencyCodesAndDominantCurrency) {
  auto code = [](const char* s) { return MoneyToken::currencyCode(fromUtf8(s)); };
  EXPECT_EQ(code("Eur"), "EUR");
  EXPECT_EQ(code("EUROS"), "EUR");
  // A bare E maps to EUR, and a symbol without a mapping gives nullopt.
  EXPECT_EQ(code("E"), "EUR");
  EXPECT_EQ(code("US$"), "USD");
  EXPECT_EQ(code("£"), "GBP");
  EXPECT_EQ(code("¥"), std::nullopt);
  EXPECT_EQ(MoneyToken::currencyCode(std::nullopt), std::nullopt);

  EXPECT_EQ(MoneyToken::dominantCurrency(fromUtf8("Montant payé en euro")), "EUR");
  EXPECT_EQ(MoneyToken::dominantCurrency(fromUtf8("Rien ici\n12 pommes")), std::nullopt);
  // Two dollar tokens outweigh one euro word, so the result is USD.
  EXPECT_EQ(MoneyToken::dominantCurrency(fromUtf8("10,00 $\n5,00 $\neuros")), "USD");
  // The word and the token on one line count twice.
  EXPECT_EQ(MoneyToken::dominantCurrency(fromUtf8("45,00 $\n12,00 euros")), "EUR");
  EXPECT_EQ(MoneyToken::mostCommonKey({}), std::nullopt);
  // A tie between USD and EUR at 2 resolves to USD.
  EXPECT_EQ(MoneyToken::mostCommonKey({{"USD", 2}, {"EUR", 2}, {"GBP", 1}}), "USD");
}

}  // namespace
}  // namespace tavelo
