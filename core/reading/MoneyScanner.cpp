#include "core/reading/MoneyScanner.h"

#include <cstdlib>

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/utf16.h>

namespace tavelo {
namespace {

const icu::UnicodeSet& frozenSet(const char16_t* pattern, bool closeOverCase) {
  auto* s = new icu::UnicodeSet();
  UErrorCode status = U_ZERO_ERROR;
  s->applyPattern(icu::UnicodeString(pattern), status);
  if (U_FAILURE(status)) std::abort();
  // Bracketed classes of a case-insensitive expression hold the other cases
  // of their members too.
  if (closeOverCase) s->closeOver(USET_CASE_INSENSITIVE);
  s->freeze();
  return *s;
}

// [\w.,] of the look-behind.
const icu::UnicodeSet& wordOrMarkSet() {
  static const icu::UnicodeSet& set = frozenSet(u"[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200c\\u200d.,]", true);
  return set;
}

bool wordOrMark(UChar32 c) {
  if (c < 0x80)
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' ||
           c == u'.' || c == u',';
  return wordOrMarkSet().contains(c);
}

// [\p{L}\d] after a lone "e".
const icu::UnicodeSet& letterOrDigitSet() {
  static const icu::UnicodeSet& set = frozenSet(u"[\\p{L}\\p{Nd}]", true);
  return set;
}

bool isDigit(UChar32 c) { return c < 0x80 ? (c >= u'0' && c <= u'9') : u_isdigit(c) != 0; }
bool isSpace(UChar32 c) { return c < 0x80 ? (c == u' ' || (c >= 0x09 && c <= 0x0d)) : u_isUWhiteSpace(c) != 0; }

// The text as code points, with the offset of each in code units. A text
// without surrogates is read in place.
class CodePoints {
 public:
  explicit CodePoints(const icu::UnicodeString& s) : m_units(s.getBuffer()), m_size(s.length()) {
    bool surrogates = false;
    for (std::int32_t i = 0; i < m_size; ++i) surrogates |= U16_IS_SURROGATE(m_units[i]);
    if (!surrogates) return;
    m_cp.reserve(static_cast<std::size_t>(m_size));
    m_offset.reserve(static_cast<std::size_t>(m_size) + 1);
    for (std::int32_t i = 0; i < m_size;) {
      m_offset.push_back(i);
      UChar32 c;
      U16_NEXT(m_units, i, m_size, c);
      m_cp.push_back(c);
    }
    m_offset.push_back(m_size);
    m_size = static_cast<std::int32_t>(m_cp.size());
    m_units = nullptr;
  }
  std::int32_t size() const { return m_size; }
  // The code point at i, or -1 past the end.
  UChar32 at(std::int32_t i) const {
    if (i >= m_size) return -1;
    return m_units ? m_units[i] : m_cp[static_cast<std::size_t>(i)];
  }
  std::int32_t offset(std::int32_t i) const { return m_units ? i : m_offset[static_cast<std::size_t>(i)]; }

 private:
  const char16_t* m_units;  // null when the code points are in m_cp
  std::int32_t m_size;
  std::vector<UChar32> m_cp;
  std::vector<std::int32_t> m_offset;
};

// One code point against one lower-case ASCII character of the expression,
// ignoring case as ICU does (the long s folds to "s").
bool sameLetter(UChar32 c, char16_t lower) {
  if (c == lower) return true;
  if (lower >= u'a' && lower <= u'z') return c == lower - 32 || (lower == u's' && c == 0x17F);
  return false;
}

class Scanner {
 public:
  explicit Scanner(const CodePoints& t) : m_t(t) {}

  bool digit(std::int32_t i) const { return isDigit(m_t.at(i)); }

  // The end of the word `w` at i, or -1.
  std::int32_t word(std::int32_t i, std::u16string_view w) const {
    for (char16_t c : w) {
      if (!sameLetter(m_t.at(i), c)) return -1;
      ++i;
    }
    return i;
  }

  // The ends of the currencies that match at i, in the order the
  // alternation tries them; returns how many.
  int currencies(std::int32_t i, std::int32_t (&ends)[12], bool loneE) const {
    int n = 0;
    auto add = [&](std::int32_t e) {
      if (e >= 0) ends[n++] = e;
    };
    UChar32 c = m_t.at(i);
    switch (c) {
      case u'€': case u'$': case u'£':
        ends[n++] = i + 1;
        return n;
      case u'e': case u'E': case u'u': case u'U': case u'g': case u'G': case u'c': case u'C':
        break;
      default:
        return 0;  // no other currency begins so, ignoring case
    }
    add(word(i, u"eur"));
    add(word(i, u"usd"));
    add(word(i, u"gbp"));
    add(word(i, u"chf"));
    add(word(i, u"cad"));
    std::int32_t euro = word(i, u"euro");
    if (euro >= 0) {
      if (sameLetter(m_t.at(euro), u's')) ends[n++] = euro + 1;
      ends[n++] = euro;
    }
    add(word(i, u"us$"));
    if (loneE && sameLetter(c, u'e')) {
      UChar32 next = m_t.at(i + 1);
      if (next < 0 || !letterOrDigitSet().contains(next)) ends[n++] = i + 1;
    }
    return n;
  }

  // Whether the number may end at e: (?![\d])(?![.,]\d)(?!\s?%).
  bool numberMayEnd(std::int32_t e) const {
    UChar32 c = m_t.at(e);
    if (c < 0) return true;
    if (isDigit(c)) return false;
    if ((c == u'.' || c == u',') && digit(e + 1)) return false;
    if (c == u'%' || (isSpace(c) && m_t.at(e + 1) == u'%')) return false;
    return true;
  }

  // The end of the number with its optional decimals [.,]\d{1,2} from q:
  // the first, in greedy order, after which the number may end; -1 if none.
  std::int32_t withDecimals(std::int32_t q) const {
    UChar32 c = m_t.at(q);
    if ((c == u'.' || c == u',') && digit(q + 1)) {
      if (digit(q + 2) && numberMayEnd(q + 3)) return q + 3;
      if (numberMayEnd(q + 2)) return q + 2;
    }
    return numberMayEnd(q) ? q : -1;
  }

  bool separatedGroup(std::int32_t q) const {
    UChar32 c = m_t.at(q);
    return (c == u' ' || c == u'.' || c == u',' || c == u'\'') && digit(q + 1) && digit(q + 2) && digit(q + 3);
  }

  // The end of the number that begins at p, or -1.
  std::int32_t number(std::int32_t p) const {
    std::int32_t q = m_t.at(p) == u'-' ? p + 1 : p;
    std::int32_t run = q;
    while (digit(run)) ++run;
    if (run == q) return -1;  // without the sign the next character is no digit either
    // \d{1,3}(?:[ .,']\d{3})+(?:[.,]\d{1,2})?: fewer leading digits than the
    // run leave a digit where a separator must be, so only the whole run can
    // lead; fewer groups than there are are tried when the most fail.
    if (run - q <= 3) {
      std::int32_t groups = 0;
      for (std::int32_t g = run; separatedGroup(g); g += 4) ++groups;
      for (std::int32_t m = groups; m >= 1; --m) {
        std::int32_t e = withDecimals(run + 4 * m);
        if (e >= 0) return e;
      }
    }
    // \d+(?:[.,]\d{1,2})?: a shorter run is followed by a digit.
    return withDecimals(run);
  }

  // The match that begins at s, if any.
  bool matchAt(std::int32_t s, MoneyMatch& out) const {
    if (s > 0 && wordOrMark(m_t.at(s - 1))) return false;
    std::int32_t ends[12];
    int n = currencies(s, ends, false);
    for (int a = 0; a < n; ++a) {
      std::int32_t t = ends[a];
      if (isSpace(m_t.at(t)) && finish(s, s, t, t + 1, out)) return true;
      if (finish(s, s, t, t, out)) return true;
    }
    return finish(s, -1, -1, s, out);
  }

  // The rest of the match, with the number at p.
  bool finish(std::int32_t s, std::int32_t preStart, std::int32_t preEnd, std::int32_t p, MoneyMatch& out) const {
    std::int32_t e = number(p);
    if (e < 0) return false;
    out = MoneyMatch{};
    out.start = m_t.offset(s);
    if (preStart >= 0) {
      out.preStart = m_t.offset(preStart);
      out.preEnd = m_t.offset(preEnd);
    }
    out.numStart = m_t.offset(p);
    out.numEnd = m_t.offset(e);
    out.end = out.numEnd;
    std::int32_t ends[12];
    for (std::int32_t at : {e + 1, e}) {
      if (at == e + 1 && !isSpace(m_t.at(e))) continue;
      if (currencies(at, ends, true) > 0) {
        out.postStart = m_t.offset(at);
        out.postEnd = m_t.offset(ends[0]);
        out.end = out.postEnd;
        break;
      }
    }
    return true;
  }

 private:
  const CodePoints& m_t;
};

// Whether a match may begin with this code point: a digit, a sign or the
// first letter of a currency.
bool mayBegin(UChar32 c) {
  switch (c) {
    case u'-': case u'€': case u'$': case u'£':
    case u'e': case u'E': case u'u': case u'U': case u'g': case u'G': case u'c': case u'C':
      return true;
    default:
      return isDigit(c);
  }
}

}  // namespace

std::vector<MoneyMatch> scanMoneyMatches(const icu::UnicodeString& text) {
  std::vector<MoneyMatch> out;
  if (!text::hasDecimalDigit(text)) return out;  // every match holds a digit
  CodePoints t(text);
  Scanner scanner(t);
  // The number's first digit comes at most seven code points after the start
  // of a match: a currency word of five, a white space and a "-" before it.
  constexpr std::int32_t kMostBeforeDigit = 7;
  std::int32_t digit = 0;  // the first digit at or after s
  for (std::int32_t s = 0; s < t.size();) {
    if (digit < s) digit = s;
    while (digit < t.size() && !scanner.digit(digit)) ++digit;
    if (digit == t.size()) break;
    if (digit - s > kMostBeforeDigit) s = digit - kMostBeforeDigit;
    MoneyMatch m;
    if (mayBegin(t.at(s)) && scanner.matchAt(s, m)) {
      out.push_back(m);
      while (t.offset(s) < m.end) ++s;
    } else {
      ++s;
    }
  }
  return out;
}

const text::Regex& moneyReferencePattern() {
  static const text::Regex pattern(
      uR"((?<![\w.,])(?:(?<pre>€|\$|£|EUR|USD|GBP|CHF|CAD|euros?|US\$)\s?)?(?<num>-?(?:\d{1,3}(?:[ .,']\d{3})+(?:[.,]\d{1,2})?|\d+(?:[.,]\d{1,2})?))(?![\d])(?![.,]\d)(?!\s?%)(?:\s?(?<post>€|\$|£|EUR|USD|GBP|CHF|CAD|euros?|US\$|e(?![\p{L}\d])))?)",
      text::Regex::kCaseInsensitive);
  return pattern;
}

}  // namespace tavelo
