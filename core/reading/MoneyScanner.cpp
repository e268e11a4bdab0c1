#include "core/reading/MoneyScanner.h"

#include <algorithm>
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

// [\p{L}\d] after a lone "e".
const icu::UnicodeSet& letterOrDigitSet() {
  static const icu::UnicodeSet& set = frozenSet(u"[\\p{L}\\p{Nd}]", true);
  return set;
}

bool isDigit(UChar32 c) { return c < 0x80 ? (c >= u'0' && c <= u'9') : u_isdigit(c) != 0; }
bool isSpace(UChar32 c) { return c < 0x80 ? (c == u' ' || (c >= 0x09 && c <= 0x0d)) : u_isUWhiteSpace(c) != 0; }

// The text as code points, with the offset of each in code units.
class CodePoints {
 public:
  explicit CodePoints(const icu::UnicodeString& s) {
    m_cp.reserve(static_cast<std::size_t>(s.length()));
    m_offset.reserve(static_cast<std::size_t>(s.length()) + 1);
    for (std::int32_t i = 0; i < s.length();) {
      UChar32 c = s.char32At(i);
      m_cp.push_back(c);
      m_offset.push_back(i);
      i += U16_LENGTH(c);
    }
    m_offset.push_back(s.length());
  }
  std::int32_t size() const { return static_cast<std::int32_t>(m_cp.size()); }
  // The code point at i, or -1 past the end.
  UChar32 at(std::int32_t i) const { return i < size() ? m_cp[static_cast<std::size_t>(i)] : -1; }
  std::int32_t offset(std::int32_t i) const { return m_offset[static_cast<std::size_t>(i)]; }

 private:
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
    if (c == u'€' || c == u'$' || c == u'£') {
      ends[n++] = i + 1;
      return n;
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

  // Whether [.,]\d{1,2} may end the number at q, in greedy order, calling
  // try for each end until it accepts; returns the accepted end or -1.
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
    // \d{1,3}(?:[ .,']\d{3})+(?:[.,]\d{1,2})?
    for (std::int32_t k = std::min<std::int32_t>(3, run - q); k >= 1; --k) {
      std::int32_t groups = 0;
      for (std::int32_t g = q + k; separatedGroup(g); g += 4) ++groups;
      for (std::int32_t m = groups; m >= 1; --m) {
        std::int32_t e = withDecimals(q + k + 4 * m);
        if (e >= 0) return e;
      }
    }
    // \d+(?:[.,]\d{1,2})?: a shorter run is followed by a digit.
    return withDecimals(run);
  }

  // The match that begins at s, if any.
  bool matchAt(std::int32_t s, MoneyMatch& out) const {
    if (s > 0 && wordOrMarkSet().contains(m_t.at(s - 1))) return false;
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
  for (std::int32_t s = 0; s < t.size();) {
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
