/*
 * Finds the calendar dates written in one line and returns each with its offset, its length and,
 * for all-numeric dates, which reading of day and month it allows. Four patterns run in a fixed
 * order (ISO, day then month name, month name then day, numeric), each tried only where it could
 * begin. A match is kept only when its parts make a valid date and its range overlaps none
 * accepted before, so an earlier pattern wins a contested span. One month table serves both the
 * name lookup and the alternation spliced into the named-month patterns.
 */
#include "core/reading/DateToken.h"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>

#include "core/platform/Text.h"
#include "core/reading/FoldedPattern.h"

namespace tavelo {
namespace {

std::optional<std::int64_t> wholeNumber(const icu::UnicodeString& s) { return parseWholeInteger(text::toUtf8(s)); }

struct DatePatterns {
  text::Regex iso;
  text::Regex dayMonthName;
  text::Regex monthNameDay;
  text::Regex numeric;
};

// The `before` fragment opens a capture group that `after` closes, so the whole month alternation
// becomes one group of the pattern.
std::u16string withMonths(const char16_t* before, const char16_t* after) {
  const auto& months = DateToken::monthAlternation();
  std::u16string s(before);
  s.append(months.getBuffer(), static_cast<std::size_t>(months.length()));
  s.append(after);
  return s;
}

// Groups: iso is year, month, day; dayMonthName is day, month name, year; monthNameDay is month
// name, day, year; numeric is first, separator, second, year of two or four digits, and `\2` makes
// both separators the same, so "12/03-2024" is refused.
const DatePatterns& patterns() {
  static const DatePatterns p{
      text::Regex(uR"((?<![\d])(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})(?![\d]))", text::Regex::kCaseInsensitive),
      text::Regex(withMonths(uR"((?<![\d])(\d{1,2})(?:er|st|nd|rd|th)?\s+()", uR"()\.?,?\s+(\d{4})(?![\d]))"),
                  text::Regex::kCaseInsensitive),
      text::Regex(withMonths(uR"(\b()", uR"()\.?\s+(\d{1,2})(?:st|nd|rd|th)?,?\s+(\d{4})(?![\d]))"),
                  text::Regex::kCaseInsensitive),
      text::Regex(uR"((?<![\d/.-])(\d{1,2})\s?([/.-])\s?(\d{1,2})\2(\d{4}|\d{2})(?![\d]))",
                  text::Regex::kCaseInsensitive),
  };
  return p;
}

// The lowered name must be a key of the month table exactly; a name the case-insensitive pattern
// matched but the table lacks gives no date, as does a day that `dateFromParts` rejects.
std::optional<DocumentDate> fromMonthName(const icu::UnicodeString& name, const icu::UnicodeString& year,
                                          const icu::UnicodeString& day) {
  icu::UnicodeString lowered = text::lower(name);
  const auto& table = DateToken::monthNumbers();
  auto it = table.find(std::u16string(lowered.getBuffer(), static_cast<std::size_t>(lowered.length())));
  if (it == table.end()) return std::nullopt;
  return DateToken::dateFromParts(text::toUtf8(year), std::to_string(it->second), text::toUtf8(day));
}

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Dotted telephone numbers ("06.12.34.56.78") look like dates: a dotted date
// with another ".dd" group right after or right before it is not one.
bool touchesAnotherDottedGroup(const icu::UnicodeString& t, std::int32_t start, std::int32_t end) {
  // For "06.12.34.56.78" the numeric pattern can match "06.12.34" at offset 0; t[8] is '.' and
  // t[9], t[10] are digits, so it is dropped. The length checks keep every index read inside the
  // text.
  bool groupAfter = end + 2 < t.length() && t[end] == u'.' && isAsciiDigit(t[end + 1]) && isAsciiDigit(t[end + 2]);
  bool groupBefore = start >= 3 && t[start - 1] == u'.' && isAsciiDigit(t[start - 2]) && isAsciiDigit(t[start - 3]);
  return groupAfter || groupBefore;
}

bool isDigitAt(const icu::UnicodeString& t, std::int32_t i) {
  char16_t u = t[i];
  // ASCII units take the fast path; any other unit is judged by its code point, so non-ASCII
  // decimal digits also start or continue a run.
  if (u < 0x80) return u >= u'0' && u <= u'9';
  return u_isdigit(t.char32At(i)) != 0;
}

// Where a digit follows something else than a digit: the only places where
// the numeric patterns, which refuse a digit before their first, can begin.
std::vector<std::int32_t> digitRunStarts(const icu::UnicodeString& t) {
  std::vector<std::int32_t> out;
  bool previousDigit = false;
  // moveIndex32 steps over a whole surrogate pair, so `previousDigit` always refers to the
  // previous code point.
  for (std::int32_t i = 0; i < t.length(); i = t.moveIndex32(i, 1)) {
    bool digit = isDigitAt(t, i);
    if (digit && !previousDigit) out.push_back(i);
    previousDigit = digit;
  }
  return out;
}

// Where a word begins with a month name (or with a character that is not
// ASCII, which may match one without case): the only places where the
// month-first pattern can begin.
std::vector<std::int32_t> monthWordStarts(const icu::UnicodeString& t) {
  const auto& names = DateToken::monthNumbers();
  std::vector<std::int32_t> out;
  auto asciiWordCharacter = [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
  };
  for (std::int32_t i = 0; i < t.length(); ++i) {
    // Only ASCII word characters block a position, so a non-ASCII letter before it lets the
    // position through; the pattern's own `\b` still decides there.
    if (i > 0 && asciiWordCharacter(t[i - 1])) continue;  // no word boundary here
    std::u16string word;
    bool other = false;
    // Nine letters is the length of the longest table names, "september" and "septembre"; scanning
    // stops at the first character that is not an ASCII letter.
    for (std::int32_t k = i; k < t.length() && word.size() < 9; ++k) {
      char16_t c = t[k];
      if (c >= 0x80) {
        other = true;
        break;
      }
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
      if (c < u'a' || c > u'z') break;
      word.push_back(c);
    }
    // For "Sept." the word is "sept" and its prefix "sep" is a key, so the position is kept; a
    // word of fewer than three letters is kept only when a non-ASCII character follows it.
    bool candidate = other && word.size() < 9;
    for (std::size_t len = 3; len <= word.size() && !candidate; ++len) candidate = names.count(word.substr(0, len)) > 0;
    if (candidate) out.push_back(i);
  }
  return out;
}

}  // namespace

const std::map<std::u16string, int>& DateToken::monthNumbers() {
  static const std::map<std::u16string, int> table = {
      {u"janvier", 1},    {u"janv", 1},     {u"jan", 1},       {u"january", 1},  {u"fevrier", 2},
      {u"fevr", 2},       {u"fev", 2},      {u"february", 2},  {u"feb", 2},      {u"mars", 3},
      {u"march", 3},      {u"mar", 3},      {u"avril", 4},     {u"avr", 4},      {u"april", 4},
      {u"apr", 4},        {u"mai", 5},      {u"may", 5},       {u"juin", 6},     {u"june", 6},
      {u"jun", 6},        {u"juillet", 7},  {u"juil", 7},      {u"july", 7},     {u"jul", 7},
      {u"aout", 8},       {u"august", 8},   {u"aug", 8},       {u"septembre", 9}, {u"sept", 9},
      {u"sep", 9},        {u"september", 9}, {u"octobre", 10}, {u"oct", 10},     {u"october", 10},
      {u"novembre", 11},  {u"nov", 11},     {u"november", 11}, {u"decembre", 12}, {u"dec", 12},
      {u"december", 12},
  };
  return table;
}

// Longest names come first, the stable sort keeping the map's alphabetical order among equal
// lengths, so "janvier" is tried before "janv" and "jan".
const icu::UnicodeString& DateToken::monthAlternation() {
  static const icu::UnicodeString alternation = [] {
    std::vector<std::u16string> names;
    for (const auto& [name, month] : monthNumbers()) names.push_back(name);
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    icu::UnicodeString joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) joined.append(u'|');
      joined.append(icu::UnicodeString(names[i].data(), static_cast<std::int32_t>(names[i].size())));
    }
    return joined;
  }();
  return alternation;
}

std::optional<DocumentDate> DateToken::dateFromParts(const std::optional<std::string>& year,
                                                     const std::optional<std::string>& month,
                                                     const std::optional<std::string>& day) {
  // Any missing part, or one that does not parse as a whole number, gives no date;
  // DocumentDate::make then judges whether the three numbers form a real date.
  if (!year || !month || !day) return std::nullopt;
  auto y = parseWholeInteger(*year), m = parseWholeInteger(*month), d = parseWholeInteger(*day);
  if (!y || !m || !d) return std::nullopt;
  return DocumentDate::make(*y, *m, *d);
}

std::vector<DateToken> DateToken::scanDates(const icu::UnicodeString& original) {
  std::vector<DateToken> tokens;
  // A line without a digit cannot match any of the four patterns, so the folding and scanning are
  // skipped.
  if (!text::hasDecimalDigit(original)) return tokens;  // every date has a digit
  icu::UnicodeString folded = text::fold(original);
  // The folded text is scanned only when it keeps the original length, so that match offsets still
  // index the caller's line.
  const icu::UnicodeString& t = folded.length() == original.length() ? folded : original;
  const auto& p = patterns();

  // Accepted ranges never overlap, so the one starting last before an end is
  // the only one that can reach over a new range.
  std::map<std::int32_t, std::int32_t> accepted;  // start -> end
  // With accepted {0→10, 20→30}, a new (8,15) finds 20→30 by lower_bound, steps back to 0→10, and
  // 10 > 8 means overlap; a new (10,20) gives 10 > 10 false, so ranges that only touch are both
  // kept.
  auto overlaps = [&](std::int32_t s, std::int32_t e) {
    auto it = accepted.lower_bound(e);
    return it != accepted.begin() && std::prev(it)->second > s;
  };

  enum class Kind { iso, dayMonthName, monthNameDay, numeric };
  const std::array<std::pair<const text::Regex*, Kind>, 4> order = {{{&p.iso, Kind::iso},
                                                                      {&p.dayMonthName, Kind::dayMonthName},
                                                                      {&p.monthNameDay, Kind::monthNameDay},
                                                                      {&p.numeric, Kind::numeric}}};
  // Three patterns begin with the first digit of a run; the fourth with a
  // month name. They are tried only there.
  const std::vector<std::int32_t> digitRuns = digitRunStarts(t);
  const std::vector<std::int32_t> monthWords = monthWordStarts(t);
  // Order matters: an ISO date claims its span before the numeric pattern could read part of it.
  for (const auto& [regex, kind] : order) {
    forEachMatchAt(*regex, t, kind == Kind::monthNameDay ? monthWords : digitRuns, [&](const icu::RegexMatcher& m) {
      UErrorCode status = U_ZERO_ERROR;
      std::int32_t start = m.start(status), end = m.end(status);
      auto g = [&](int n) { return text::groupText(m, n); };
      std::optional<DocumentDate> date;
      DateToken::Order order = DateToken::Order::notNumeric;
      switch (kind) {
        case Kind::iso:
          date = dateFromParts(text::toUtf8(g(1)), text::toUtf8(g(2)), text::toUtf8(g(3)));
          break;
        case Kind::dayMonthName:
          date = fromMonthName(g(2), g(3), g(1));
          break;
        case Kind::monthNameDay:
          date = fromMonthName(g(1), g(3), g(2));
          break;
        case Kind::numeric: {
          auto first = wholeNumber(g(1)), second = wholeNumber(g(3)), year = wholeNumber(g(4));
          if (!first || !second || !year) break;
          if (g(2) == icu::UnicodeString(u".") && touchesAnotherDottedGroup(t, start, end)) break;
          // A two-digit year is placed in the 2000s: "12/03/24" reads as year 2024.
          std::int64_t y = *year < 100 ? *year + 2000 : *year;
          // "03/12/2024" reads as 3 December or 12 March, so `either`; "13/02/2024" only day first
          // when make refuses month 13; "02/13/2024" only month first; "05/05/2024" gives the same
          // date both ways, so `dayFirst`.
          auto dayFirst = DocumentDate::make(y, *second, *first);
          auto monthFirst = DocumentDate::make(y, *first, *second);
          date = dayFirst ? dayFirst : monthFirst;
          if (!dayFirst) {
            order = DateToken::Order::monthFirst;
          } else {
            order = monthFirst && *monthFirst != *dayFirst ? DateToken::Order::either : DateToken::Order::dayFirst;
          }
          break;
        }
      }
      // An unreadable or overlapping match is dropped here without ending the scan.
      if (!date || overlaps(start, end)) return;
      accepted.emplace(start, end);
      tokens.push_back(DateToken{*date, start, end - start, order});
    });
  }
  // Tokens were appended pattern by pattern, so this sort puts them in line order; stability keeps
  // equal offsets in pattern order.
  std::stable_sort(tokens.begin(), tokens.end(), [](const auto& a, const auto& b) { return a.location < b.location; });
  return tokens;
}

}  // namespace tavelo
