// The money scanner must give exactly the matches, with their currencies and
// numbers, that successive searches of the money expression give in ICU.
#include "core/reading/MoneyScanner.h"

#include <gtest/gtest.h>

#include <string>

#include "core/platform/Text.h"

namespace tavelo {
namespace {

// Reference result: the reference money expression is searched match after match, recording the
// whole span and the spans of the named groups pre, num and post. In ICU, a group that took no
// part in a match reports -1, so the scanner must give the same.
std::vector<MoneyMatch> icuMatches(const icu::UnicodeString& s) {
  const text::Regex& regex = moneyReferencePattern();
  const std::int32_t pre = regex.groupNumber(u"pre"), num = regex.groupNumber(u"num"), post = regex.groupNumber(u"post");
  std::vector<MoneyMatch> out;
  auto m = regex.matcher(s);
  UErrorCode status = U_ZERO_ERROR;
  while (m->find(status) && U_SUCCESS(status)) {
    MoneyMatch r;
    r.start = m->start(status);
    r.end = m->end(status);
    r.preStart = m->start(pre, status);
    r.preEnd = m->end(pre, status);
    r.numStart = m->start(num, status);
    r.numEnd = m->end(num, status);
    r.postStart = m->start(post, status);
    r.postEnd = m->end(post, status);
    out.push_back(r);
  }
  // Checked after the loop, so that an error status cannot pass silently as a shorter list of
  // matches.
  EXPECT_TRUE(U_SUCCESS(status));
  return out;
}

// Prints every span of each match for the failure messages.
std::string describe(const std::vector<MoneyMatch>& ms) {
  std::string out;
  for (const auto& m : ms)
    out += "[" + std::to_string(m.start) + "," + std::to_string(m.end) + " pre " + std::to_string(m.preStart) + "-" +
           std::to_string(m.preEnd) + " num " + std::to_string(m.numStart) + "-" + std::to_string(m.numEnd) +
           " post " + std::to_string(m.postStart) + "-" + std::to_string(m.postEnd) + "] ";
  return out;
}

// Compares whole MoneyMatch vectors, so every group span must agree. The message shows the text
// and both lists.
void expectSameAsIcu(const icu::UnicodeString& s) {
  auto expected = icuMatches(s);
  auto actual = scanMoneyMatches(s);
  EXPECT_EQ(actual, expected) << "text: \"" << text::toUtf8(s) << "\"\nscanner: " << describe(actual)
                              << "\nicu:     " << describe(expected);
}

TEST(MoneyScannerTest, HandPickedCasesMatchIcu) {
  // Hand-picked edges: currency before and after the number, a lone e, percentages, thousands
  // separators, dates, signs, letters and punctuation touching the number, unusual spaces and line
  // breaks, characters outside ASCII and beyond the first plane, and the empty text.
  const char16_t* cases[] = {
      u"TTC 59,99 €", u"€ 12", u"12 EUR", u"2 e", u"12e", u"2,50 e", u"2024", u"12.50", u"20 %", u"20%",
      u"12,5%", u"3,14159", u"1 234,56 €", u"12.03.2024", u"-12,00 €", u"1 234 5", u"12,345,67", u"1 234 567,8",
      u"1'234'567.89 CHF", u"1.234.567", u"1,234.5", u"1234 567", u"1 234%", u"1 234 %", u"1 234 567 %",
      u"1'234'567%", u"1.234,56.7", u"euros12", u"euro 12", u"EUROS 12,00", u"Eur12", u"eur 12 eur", u"12 euros",
      u"12 Euro", u"US$ 12", u"us$12", u"12 US$", u"12 usd", u"12 USd", u"usd-12", u"$-12.5", u"-$12", u"--12,00",
      u"12 e.", u"12 eé", u"12 e3", u"12 E", u"12 E_", u"12e\u0663", u"\u0663\u0664,\u0665\u0666 €",
      u"\u0661 \u0662\u0663\u0664", u"a12,00", u".12,00", u",12,00", u"_12,00", u"é12,00", u"x€12", u"12,00€x",
      u"12\u00a0€", u"€\u00a012", u"€\t12", u"12\n€", u"12,00\n%", u"12,00\u00a0%", u"12,00  %", u"12,00  €",
      u"€  12", u"GBP12 CAD", u"chf 1'000", u"ca 12", u"ch 12,00", u"12,", u"12,.", u"12.,5", u"1 2345",
      u"123 456 7", u"1234,567", u"0.125", u"12,3e", u"12,3eu", u"12,3 eur5", u"\u017f12", u"u\u017fd 12",
      u"eur\u017f 12", u"12 u\u017f$", u"ch\ufb00 12", u"12 ch\ufb00", u"eu\u00df 12", u"12 u\u00df",
      u"12,00 e\u0345", u"\u0345 12,00", u"\U0001D7CE\U0001D7CF,00 €", u"12,00 e\U0001D7CE", u"x\U0001D7CE12,00",
      u"\U00010400 12,00", u"12\u000b%", u"12,00\u0085%", u"12,00\u2028€", u"12,00\u200b€", u"12,00\u001c%",
      u"\u200d12,00", u"\u2160 12,00", u"12,00 e\u2170", u"12,00 e\u24b6", u"€", u"", u"-", u"e", u"1",
  };
  for (const char16_t* c : cases) expectSameAsIcu(icu::UnicodeString(c));
}

TEST(MoneyScannerTest, RandomTextsMatchIcu) {
  // Characters that take part in the expression, or sit at the edge of one
  // of its classes.
  const char16_t* alphabet[] = {
      u"0", u"1", u"2", u"3", u"5", u"9", u"\u0663", u"\U0001D7CE", u" ", u" ", u"\u00a0", u"\t", u"\n", u".",
      u",", u"'", u"%", u"-", u"€", u"$", u"£", u"e", u"E", u"u", u"r", u"o", u"s", u"U", u"S", u"D", u"C",
      u"A", u"H", u"F", u"G", u"B", u"P", u"x", u"é", u"_", u"\u017f", u"\u0345", u"\u000b", u"\u0085",
  };
  const std::size_t n = sizeof alphabet / sizeof alphabet[0];
  std::uint32_t seed = 20261216;
  // Linear congruential step that returns the bits from 8 upward. The fixed seed makes all 20000
  // texts reproducible.
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  // Texts made of digit-rich pieces and of currency words too.
  const char16_t* words[] = {u"EUR", u"eur", u"Euro", u"euros", u"US$", u"usd", u"CHF", u"gbp", u"cad", u"1 234",
                             u"12,34", u"1.234", u"1'234"};
  for (int round = 0; round < 20000; ++round) {
    icu::UnicodeString s;
    // Each text has 1 to 16 pieces, and roughly one piece in five is a whole currency word or a
    // grouped number.
    const std::uint32_t length = 1 + next() % 16;
    for (std::uint32_t k = 0; k < length; ++k) {
      if (next() % 5 == 0) s.append(icu::UnicodeString(words[next() % (sizeof words / sizeof words[0])]));
      else s.append(icu::UnicodeString(alphabet[next() % n]));
    }
    expectSameAsIcu(s);
    // Stops at the first failing text, so that one fault does not flood the output with thousands
    // of messages.
    if (HasFailure()) return;
  }
}

// The character classes (\w, \d, \s, letters, other cases), checked for
// every code point of the first two planes against ICU's own: each in the
// places where the expression looks at one class, many to a text.
TEST(MoneyScannerTest, CharacterClassesMatchIcu) {
  // Each frame puts the tested code point where the expression checks a class: before the number,
  // between the number and %, and after a trailing e.
  const char16_t* frames[] = {u"#12,00", u"12#%", u"12,00 e#"};
  for (const char16_t* frame : frames) {
    icu::UnicodeString s;
    for (UChar32 c = 1; c < 0x20000; ++c) {
      // Lone surrogates are skipped because they are not characters on their own.
      if (U_IS_SURROGATE(c)) continue;
      icu::UnicodeString piece(frame), point;
      point.append(c);
      piece.findAndReplace(u"#", point);
      s.append(piece).append(u"; ");
      // Pieces are batched, separated by "; ", into texts of about 4000 units, and each batch is
      // compared once. The last code point flushes whatever remains.
      if (s.length() < 4000 && c + 1 < 0x20000) continue;
      auto expected = icuMatches(s);
      auto actual = scanMoneyMatches(s);
      ASSERT_EQ(actual, expected) << "frame \"" << text::toUtf8(icu::UnicodeString(frame)) << "\" up to U+" << std::hex
                                  << c << "\nscanner: " << describe(actual) << "\nicu:     " << describe(expected);
      s.remove();
    }
  }
}

}  // namespace
}  // namespace tavelo
