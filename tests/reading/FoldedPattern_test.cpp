// The searches that try a pattern only where a match can begin must find
// exactly what ICU's own search finds.
#include "core/reading/FoldedPattern.h"

#include <gtest/gtest.h>

#include <map>

#include "core/platform/Text.h"
#include "core/reading/DateToken.h"

namespace tavelo {
namespace {

using text::fromUtf8;
using text::toUtf8;

// Reference result: ICU's own matcher is asked for one match after another until find fails or the
// status turns to an error, and each match is kept as a start/end pair.
std::vector<std::pair<std::int32_t, std::int32_t>> icuMatches(const text::Regex& regex, const icu::UnicodeString& s) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  auto m = regex.matcher(s);
  UErrorCode status = U_ZERO_ERROR;
  while (m->find(status) && U_SUCCESS(status))
    out.emplace_back(static_cast<std::int32_t>(m->start(status)), static_cast<std::int32_t>(m->end(status)));
  return out;
}

// Puts FoldedPattern::findAll results into the same start/end pairs, so that the two vectors
// compare directly.
std::vector<std::pair<std::int32_t, std::int32_t>> found(const FoldedPattern& p, const icu::UnicodeString& s) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (const auto& r : p.findAll(s)) out.emplace_back(r.start, r.end);
  return out;
}

// A random text made of the given fragments.
icu::UnicodeString randomText(const std::vector<const char16_t*>& fragments, std::uint32_t& seed, int count) {
  icu::UnicodeString s;
  for (int k = 0; k < count; ++k) {
    // Linear congruential step on the caller's seed. Because the seed is passed by reference, each
    // call carries the sequence on, so every round gets a new text while every run stays
    // reproducible. The fragment is chosen from the bits at 16 and above.
    seed = seed * 1103515245u + 12345u;
    s.append(icu::UnicodeString(fragments[(seed >> 16) % fragments.size()]));
  }
  return s;
}

// Folding keeps ligatures, "ß" and the long s, which the case-insensitive
// expression still matches as ASCII letters where no piece stands.
TEST(FoldedPatternTest, FindsWhatTheFullSearchFindsAroundLettersReadAsOthers) {
  // The list holds, for each branch of the expression, a literal that the branch begins with.
  // Digits::mayStart is given to both patterns in this file that have a \d{5} branch; the pattern
  // without digits leaves it out.
  const FoldedPattern p(uR"(\bfin\b|assure|reste a payer|\bsas\b|\d{5})", {u"fin", u"assure", u"reste", u"sas"},
                        FoldedPattern::Digits::mayStart);
  // Each plain word sits beside a spelling that uses one of the characters named above. The space,
  // "x" and the accented letter move word boundaries around "fin" and "sas".
  const std::vector<const char16_t*> fragments = {u"fin", u"\uFB01n", u"a\u00DFure", u"assure", u"re\uFB06e",
                                                  u"reste", u" a payer", u"\u017Fas", u"sas", u" ", u"12345",
                                                  u"x", u"\u00E9"};
  std::uint32_t seed = 9;
  for (int round = 0; round < 3000; ++round) {
    // The text is folded before the comparison, so the pattern and ICU both search the folded
    // form.
    icu::UnicodeString s = text::fold(randomText(fragments, seed, 6));
    ASSERT_EQ(found(p, s), icuMatches(p.regex(), s)) << toUtf8(s);
    // search only tells whether any match exists, so it is checked against whether ICU's list is
    // empty.
    ASSERT_EQ(p.search(s), !icuMatches(p.regex(), s).empty()) << toUtf8(s);
  }
}

TEST(FoldedPatternTest, FindsWhatTheFullSearchFinds) {
  // No Digits argument is given, since no branch of this expression begins with a digit.
  const FoldedPattern ttc(
      uR"(total\s*\(?\s*(ttc|t\.t\.c|toutes taxes)|montant\s*(total\s*)?\(?ttc|prix total\s*\(?\s*ttc|total amount|grand total|total a payer|total general|a payer\s*ttc|total \(?tax(es)? incl|total incl)",
      {u"total", u"montant", u"prix total", u"grand total", u"a payer"});
  const FoldedPattern address(
      uR"(\b(rue|avenue|ave|bd|boulevard|chemin|allee|place|impasse|route|cedex|bat|esc|etg|residence|street|road|suite|po box|bp)\b|\d{5})",
      {u"rue", u"ave", u"bd", u"boulevard", u"chemin", u"allee", u"place", u"impasse", u"route", u"cedex", u"bat",
       u"esc", u"etg", u"residence", u"street", u"road", u"suite", u"po box", u"bp"},
      FoldedPattern::Digits::mayStart);
  // "1234" and "5" only give five digits when they are joined, so every \d{5} match crosses a
  // fragment edge. "_" is a word character, so "_rue" has no \b before "rue".
  const std::vector<const char16_t*> fragments = {u"total", u" ", u"ttc", u"(", u"montant", u"a payer", u"grand ",
                                                  u"prix ", u"incl", u"x", u"rue", u"avenue", u"1234", u"5",
                                                  u"bd", u"\u00E9", u"_", u"toutes taxes", u"t.t.c"};
  std::uint32_t seed = 5;
  for (int round = 0; round < 5000; ++round) {
    // Unlike the first test, these texts are searched without folding.
    icu::UnicodeString s = randomText(fragments, seed, 8);
    ASSERT_EQ(found(ttc, s), icuMatches(ttc.regex(), s)) << toUtf8(s);
    ASSERT_EQ(found(address, s), icuMatches(address.regex(), s)) << toUtf8(s);
    auto all = icuMatches(address.regex(), s);
    EXPECT_EQ(address.search(s), !all.empty());
    // lastMatchStart must be empty when ICU finds nothing. Otherwise it need not equal ICU's last
    // start, only be at or after it.
    auto last = address.lastMatchStart(s);
    if (all.empty()) {
      EXPECT_FALSE(last);
    } else {
      EXPECT_TRUE(last && *last >= all.back().first);
    }
  }
}

// Date scanning as it reads with a full search of each pattern.
std::vector<DateToken> referenceDates(const icu::UnicodeString& original) {
  icu::UnicodeString folded = text::fold(original);
  // The folded text is only used when folding kept the length. If the length changed, positions in
  // the folded text would not line up with the original, so the original is searched instead.
  const icu::UnicodeString& t = folded.length() == original.length() ? folded : original;
  const auto& months = DateToken::monthAlternation();
  // Splices the month alternation between a prefix and a suffix, so the month name is capture
  // group 2 of the second pattern and group 1 of the third.
  auto withMonths = [&](const char16_t* before, const char16_t* after) {
    return icu::UnicodeString(before) + months + icu::UnicodeString(after);
  };
  auto u16 = [](const icu::UnicodeString& s) { return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length())); };
  // The patterns are, in priority order: year-month-day digits, day then month name then year,
  // month name then day then year, and day/month digits with the same separator twice (\2) and a
  // two- or four-digit year.
  static const std::u16string patterns[] = {
      uR"((?<![\d])(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})(?![\d]))",
      u16(withMonths(uR"((?<![\d])(\d{1,2})(?:er|st|nd|rd|th)?\s+()", uR"()\.?,?\s+(\d{4})(?![\d]))")),
      u16(withMonths(uR"(\b()", uR"()\.?\s+(\d{1,2})(?:st|nd|rd|th)?,?\s+(\d{4})(?![\d]))")),
      uR"((?<![\d/.-])(\d{1,2})\s?([/.-])\s?(\d{1,2})\2(\d{4}|\d{2})(?![\d]))"};
  auto num = [](const icu::UnicodeString& s) { return parseWholeInteger(toUtf8(s)); };
  auto month = [&](const icu::UnicodeString& name) -> std::optional<std::int64_t> {
    icu::UnicodeString lowered = text::lower(name);
    auto it = DateToken::monthNumbers().find(u16(lowered));
    if (it == DateToken::monthNumbers().end()) return std::nullopt;
    return it->second;
  };
  // Returns false outside the text, so the neighbour checks below cannot read past either end.
  auto digit = [&](std::int32_t i) { return i >= 0 && i < t.length() && t[i] >= u'0' && t[i] <= u'9'; };
  std::vector<std::pair<std::int32_t, std::int32_t>> accepted;
  std::vector<DateToken> tokens;
  static const text::Regex regexes[] = {text::Regex(patterns[0], text::Regex::kCaseInsensitive),
                                        text::Regex(patterns[1], text::Regex::kCaseInsensitive),
                                        text::Regex(patterns[2], text::Regex::kCaseInsensitive),
                                        text::Regex(patterns[3], text::Regex::kCaseInsensitive)};
  // Kinds are searched in order, and a match that overlaps an accepted earlier one is dropped, so
  // earlier patterns win overlaps.
  for (int kind = 0; kind < 4; ++kind) {
    auto m = regexes[kind].matcher(t);
    UErrorCode status = U_ZERO_ERROR;
    while (m->find(status) && U_SUCCESS(status)) {
      std::int32_t start = m->start(status), end = m->end(status);
      auto g = [&](int n) { return text::groupText(*m, n); };
      std::optional<DocumentDate> date;
      std::optional<std::int64_t> y, mo, d;
      if (kind == 0) y = num(g(1)), mo = num(g(2)), d = num(g(3));
      if (kind == 1) y = num(g(3)), mo = month(g(2)), d = num(g(1));
      if (kind == 2) y = num(g(3)), mo = month(g(1)), d = num(g(2));
      if (kind < 3 && y && mo && d) date = DocumentDate::make(*y, *mo, *d);
      // The day comes first by default. If that gives no valid date, first and second are swapped,
      // so 03/15/2024 fails as day 3 of month 15 and becomes 15 March. Years under 100 get 2000
      // added, so 99 becomes 2099.
      if (kind == 3) {
        auto first = num(g(1)), second = num(g(3)), year = num(g(4));
        bool dottedGroup = g(2) == icu::UnicodeString(u".") &&
                           ((t.length() > end + 2 && t[end] == u'.' && digit(end + 1) && digit(end + 2)) ||
                            (start >= 3 && t[start - 1] == u'.' && digit(start - 2) && digit(start - 3)));
        if (first && second && year && !dottedGroup) {
          std::int64_t yy = *year < 100 ? *year + 2000 : *year;
          date = DocumentDate::make(yy, *second, *first);
          if (!date) date = DocumentDate::make(yy, *first, *second);
        }
      }
      // A match that makes no valid date is not recorded, so it cannot block a later overlapping
      // match.
      if (!date) continue;
      bool overlaps = false;
      // Half-open spans overlap when each one starts before the other ends.
      for (const auto& [s, e] : accepted) overlaps = overlaps || (start < e && s < end);
      if (overlaps) continue;
      accepted.emplace_back(start, end);
      tokens.push_back(DateToken{*date, start, end - start});
    }
  }
  // The sort is stable, so tokens at an equal location keep the order of the patterns.
  std::stable_sort(tokens.begin(), tokens.end(), [](const auto& a, const auto& b) { return a.location < b.location; });
  return tokens;
}

TEST(FoldedPatternTest, DateScanFindsWhatTheFullSearchFinds) {
  const std::vector<const char16_t*> fragments = {
      u"12", u"3", u"2024", u"99", u"/", u".", u"-", u" ", u"mars", u"Mar", u"march", u"sept.", u"1er", u"th",
      u",", u"f\u00E9vrier", u"D\u00C9C", u"x", u"le ", u"\u017Fept", u"0", u"05", u"janv"};
  std::uint32_t seed = 9;
  for (int round = 0; round < 4000; ++round) {
    icu::UnicodeString s = randomText(fragments, seed, 10);
    // scanDates must equal the reference exactly, token for token and in the same order.
    ASSERT_EQ(DateToken::scanDates(s), referenceDates(s)) << toUtf8(s);
  }
}

}  // namespace
}  // namespace tavelo
