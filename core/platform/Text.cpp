/*
 * Wraps ICU for the program's text handling. It covers conversion between UTF-8 and UTF-16
 * UnicodeString, a per-code-point folding, NFC normalisation, root-locale case mapping, character
 * classes, trimming, grapheme clusters and splitting. Folding goes through foldOne, with a table
 * built once for U+0000 to U+024F so that most characters cost one look-up. fold() keeps every
 * character at its UTF-16 length, so offsets in its output match offsets in its input. Regex
 * compiles its pattern at construction and aborts on a bad one; each search borrows a spare
 * matcher under a mutex and puts it back afterwards.
 */
#include "core/platform/Text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uniset.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace tavelo::text {
namespace {

// ICU owns the normalizer instance. The function-local static fetches it once, and C++ static
// initialisation makes that first fetch thread-safe.
const icu::Normalizer2& nfdNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  static const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
  return *n;
}

const icu::Normalizer2& nfcNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  static const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  return *n;
}

bool isAscii(const icu::UnicodeString& s) {
  const char16_t* p = s.getBuffer();
  for (std::int32_t i = 0, n = s.length(); i < n; ++i)
    if (p[i] >= 0x80) return false;
  return true;
}

}  // namespace

icu::UnicodeString fromUtf8(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

namespace {

const icu::Normalizer2& nfkdNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  static const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);
  return *n;
}

// Folds one code point: its ordinary width, its simple lower-case mapping
// (one code point for one: "İ" becomes "i"), then its letter without the
// non-spacing marks of its canonical decomposition ("é" becomes "e") when
// the decomposition holds exactly one other character. Anything else, and
// any result of another UTF-16 length, leaves the code point as it is.
UChar32 foldOne(UChar32 c) {
  // For example, fullwidth 'Ａ' (U+FF21) has a wide decomposition to 'A', and is then lowered to
  // 'a'.
  UChar32 f = c;
  auto width = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
  // Only wide and narrow compatibility mappings are applied; other NFKD mappings, such as
  // ligatures, are left alone.
  if (width == U_DT_WIDE || width == U_DT_NARROW) {
    icu::UnicodeString d;
    if (nfkdNormalizer().getRawDecomposition(c, d) && d.countChar32() == 1) f = d.char32At(0);
  }
  f = u_tolower(f);
  icu::UnicodeString d;
  if (nfdNormalizer().getDecomposition(f, d)) {
    UChar32 base = U_SENTINEL;
    int bases = 0;
    bool marks = false;
    for (std::int32_t i = 0; i < d.length();) {
      UChar32 x = d.char32At(i);
      if (u_charType(x) == U_NON_SPACING_MARK) {
        marks = true;
      } else {
        base = x;
        ++bases;
      }
      i += U16_LENGTH(x);
    }
    // For example, 'é' decomposes into 'e' and U+0301, which is one base and one mark, so it folds
    // to 'e'. A decomposition with two bases, or with no marks, is kept whole.
    if (marks && bases == 1) f = base;
  }
  // fold() writes each result in place of its source. A BMP character that mapped to a
  // supplementary one, or the reverse, would shift every later offset, so such a mapping is
  // refused here.
  return U16_LENGTH(f) == U16_LENGTH(c) ? f : c;
}

// The folding of U+0000 to U+024F (Latin letters with their accents), made
// once: the characters of nearly every document.
constexpr UChar32 kLatinEnd = 0x250;
const std::array<char16_t, kLatinEnd>& latinFolds() {
  static const std::array<char16_t, kLatinEnd> table = [] {
    std::array<char16_t, kLatinEnd> t{};
    // Every code point below 0x250 is a single non-surrogate unit. foldOne keeps the UTF-16
    // length, so each fold fits in one char16_t.
    for (UChar32 c = 0; c < kLatinEnd; ++c) t[static_cast<std::size_t>(c)] = static_cast<char16_t>(foldOne(c));
    return t;
  }();
  return table;
}

}  // namespace

icu::UnicodeString fold(const icu::UnicodeString& text) {
  const std::int32_t n = text.length();
  const char16_t* p = text.getBuffer();
  icu::UnicodeString out;
  // The buffer is asked for with exactly n units, and n units are written, because each step keeps
  // its source's length. releaseBuffer(n) then sets the output's length.
  char16_t* q = out.getBuffer(n);
  // If the writable buffer cannot be had, the text is returned unfolded.
  if (q == nullptr) return text;
  const auto& latin = latinFolds();
  for (std::int32_t i = 0; i < n;) {
    char16_t u = p[i];
    if (u < kLatinEnd) {  // ASCII and Latin: one look-up
      q[i++] = latin[u];
      continue;
    }
    if (!U16_IS_SURROGATE(u)) {
      q[i++] = static_cast<char16_t>(foldOne(u));
      continue;
    }
    UChar32 c;
    std::int32_t start = i;
    // U16_NEXT advances i by 2 over a valid pair and by 1 over a lone surrogate.
    U16_NEXT(p, i, n, c);
    UChar32 f = foldOne(c);
    // Because foldOne kept its length, a folded pair is still supplementary and its lead and trail
    // fill the same two slots.
    if (i - start == 1) {  // an unpaired surrogate stays as it is
      q[start] = u;
    } else {
      q[start] = U16_LEAD(f);
      q[start + 1] = U16_TRAIL(f);
    }
  }
  out.releaseBuffer(n);
  return out;
}

// Builds once, then reuses, the set of non-ASCII characters whose case folding contains an ASCII
// unit. For example, the Kelvin sign U+212A folds to 'k'.
bool hasLettersFoldingToAscii(const icu::UnicodeString& text) {
  static const icu::UnicodeSet* const set = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet changing(icu::UnicodeString(u"[[:Changes_When_Casefolded:]-[\\u0000-\\u007F]]"), status);
    if (U_FAILURE(status)) std::abort();
    auto* s = new icu::UnicodeSet();
    for (std::int32_t r = 0; r < changing.getRangeCount(); ++r) {
      for (UChar32 c = changing.getRangeStart(r); c <= changing.getRangeEnd(r); ++c) {
        icu::UnicodeString folded(c);
        folded.foldCase();
        for (std::int32_t i = 0; i < folded.length(); ++i)
          if (folded[i] < 0x80) {
            s->add(c);
            break;
          }
      }
    }
    // A frozen UnicodeSet is read-only, so any number of threads may call contains() on it at
    // once.
    s->freeze();
    return s;
  }();
  const char16_t* p = text.getBuffer();
  for (std::int32_t i = 0, n = text.length(); i < n; ++i) {
    // ASCII units are skipped, because the set holds none.
    if (p[i] < 0x80) continue;
    if (set->contains(text.char32At(i))) return true;
  }
  return false;
}

std::string fold(std::string_view utf8) { return toUtf8(fold(fromUtf8(utf8))); }

icu::UnicodeString nfc(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = nfcNormalizer().normalize(text, status);
  // If normalisation fails, the input comes back unchanged.
  return U_FAILURE(status) ? text : out;
}

std::string nfc(std::string_view utf8) { return toUtf8(nfc(fromUtf8(utf8))); }

icu::UnicodeString lower(const icu::UnicodeString& text) {
  icu::UnicodeString out(text);
  // The root locale applies no language-specific rules, such as the Turkish dotted and dotless i.
  // Full mappings may change the length; for example, 'ß' uppercases to "SS".
  out.toLower(icu::Locale::getRoot());
  return out;
}

icu::UnicodeString upper(const icu::UnicodeString& text) {
  icu::UnicodeString out(text);
  out.toUpper(icu::Locale::getRoot());
  return out;
}

// Tab and the Zs space separators, including no-break space. Line breaks are not included.
bool isHorizontalSpace(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

bool isWhitespaceOrNewline(UChar32 c) {
  // Covers tab, LF, VT, FF and CR (0x09 to 0x0D), and NEL (0x85).
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  auto t = u_charType(c);
  return t == U_SPACE_SEPARATOR || t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR;
}

// Requiring general category L as well as Alphabetic leaves out alphabetic marks and letter
// numbers such as Roman numerals.
bool isLetter(UChar32 c) { return u_isalpha(c) != 0 && (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0; }

bool isNumberCharacter(UChar32 c) {
  // Any numeric type counts, so fractions such as '½' and Roman numerals count, not only decimal
  // digits.
  return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isPunctuation(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0; }

bool isUppercaseLetter(UChar32 c) { return u_isUUppercase(c) != 0; }

bool hasDecimalDigit(const icu::UnicodeString& text) {
  const std::int32_t n = text.length();
  const char16_t* p = text.getBuffer();
  for (std::int32_t i = 0; i < n;) {
    // Fast path: an ASCII unit is judged without decoding.
    if (p[i] < 0x80) {
      if (p[i] >= u'0' && p[i] <= u'9') return true;
      ++i;
      continue;
    }
    UChar32 c;
    U16_NEXT(p, i, n, c);
    // u_isdigit accepts decimal digits of every script, for example Arabic-Indic digits.
    if (u_isdigit(c)) return true;
  }
  return false;
}

namespace {

// Strips from both ends the code points `keepOut` accepts. When nothing is removed, the input
// itself is returned.
template <class Pred>
icu::UnicodeString trimWith(const icu::UnicodeString& text, Pred&& keepOut) {
  std::int32_t start = 0, end = text.length();
  while (start < end) {
    UChar32 c = text.char32At(start);
    if (!keepOut(c)) break;
    start += U16_LENGTH(c);
  }
  while (end > start) {
    // At a trail surrogate, char32At returns the whole pair, so U16_LENGTH steps back over both
    // units.
    UChar32 c = text.char32At(end - 1);
    if (!keepOut(c)) break;
    end -= U16_LENGTH(c);
  }
  if (start == 0 && end == text.length()) return text;
  return icu::UnicodeString(text, start, end - start);
}

}  // namespace

icu::UnicodeString trimHorizontal(const icu::UnicodeString& text) { return trimWith(text, isHorizontalSpace); }

icu::UnicodeString trimWhitespaceAndNewlines(const icu::UnicodeString& text) {
  return trimWith(text, isWhitespaceOrNewline);
}

std::string trimWhitespaceAndNewlines(std::string_view utf8) {
  return toUtf8(trimWhitespaceAndNewlines(fromUtf8(utf8)));
}

icu::UnicodeString trimCharacters(const icu::UnicodeString& text, const icu::UnicodeString& set) {
  return trimWith(text, [&](UChar32 c) { return set.indexOf(c) >= 0; });
}

// The boundaries start at 0 and end at text.length(), so their count minus one is the number of
// clusters. For example, "a\r\nb" gives 0, 1, 3 and 4.
std::vector<std::int32_t> graphemeBoundaries(const icu::UnicodeString& text) {
  std::vector<std::int32_t> out;
  out.push_back(0);
  if (text.isEmpty()) return out;
  if (isAscii(text)) {
    // Only CR LF forms a cluster of more than one unit in ASCII.
    for (std::int32_t i = 1; i <= text.length(); ++i) {
      if (i < text.length() && text[i - 1] == u'\r' && text[i] == u'\n') continue;
      out.push_back(i);
    }
    return out;
  }
  // Each thread gets its own break iterator, so threads never share one iterator's position.
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) std::abort();
    return bi;
  }();
  it->setText(text);
  for (std::int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) out.push_back(p);
  return out;
}

std::int32_t graphemeCount(const icu::UnicodeString& text) {
  return static_cast<std::int32_t>(graphemeBoundaries(text).size()) - 1;
}

icu::UnicodeString graphemePrefix(const icu::UnicodeString& text, std::int32_t count) {
  if (count <= 0) return {};
  // Every cluster holds at least one unit, so a text of `count` units or fewer has no more than
  // `count` clusters.
  if (text.length() <= count) return text;  // never more clusters than units
  auto b = graphemeBoundaries(text);
  if (static_cast<std::int32_t>(b.size()) - 1 <= count) return text;
  return icu::UnicodeString(text, 0, b[static_cast<std::size_t>(count)]);
}

// Empty pieces are kept. For example, ",a," split on ',' gives "", "a" and ""; an empty text gives
// one empty piece.
std::vector<icu::UnicodeString> split(const icu::UnicodeString& text, char16_t separator) {
  std::vector<icu::UnicodeString> out;
  std::int32_t start = 0;
  for (;;) {
    std::int32_t at = text.indexOf(separator, start);
    if (at < 0) {
      out.emplace_back(text, start);
      return out;
    }
    out.emplace_back(text, start, at - start);
    start = at + 1;
  }
}

std::vector<icu::UnicodeString> splitOnSpaces(const icu::UnicodeString& text) {
  std::vector<icu::UnicodeString> out;
  // Runs of spaces and spaces at either end produce empty pieces, which are dropped here.
  for (auto& piece : split(text, u' '))
    if (!piece.isEmpty()) out.push_back(std::move(piece));
  return out;
}

icu::UnicodeString join(const std::vector<icu::UnicodeString>& pieces, const icu::UnicodeString& separator) {
  icu::UnicodeString out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(pieces[i]);
  }
  return out;
}

Regex::Regex(std::u16string_view pattern, std::uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  // The pattern's characters are aliased without a copy for the compile call.
  icu::UnicodeString source(false, pattern.data(), static_cast<std::int32_t>(pattern.size()));
  m_pattern.reset(icu::RegexPattern::compile(source, flags, parseError, status));
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "tavelo: regular expression does not compile (%s) at offset %d\n", u_errorName(status),
                 parseError.offset);
    std::abort();
  }
}

std::unique_ptr<icu::RegexMatcher> Regex::matcher(const icu::UnicodeString& input) const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(m_pattern->matcher(input, status));
  if (U_FAILURE(status)) std::abort();
  return m;
}

// A spare matcher of a Regex set on one input, given back when done.
class Regex::Borrowed {
 public:
  Borrowed(const Regex& regex, const icu::UnicodeString& input) : m_regex(regex) {
    {
      std::lock_guard<std::mutex> lock(regex.m_spareMutex);
      // Takes a spare matcher under the lock, but resets it or creates a new one outside the lock.
      if (!regex.m_spare.empty()) {
        m_matcher = std::move(regex.m_spare.back());
        regex.m_spare.pop_back();
      }
    }
    if (m_matcher) {
      m_matcher->reset(input);
    } else {
      m_matcher = regex.matcher(input);
    }
  }
  // Each matcher goes back to the pool, so the pool grows to the largest number of concurrent
  // borrowers.
  ~Borrowed() {
    std::lock_guard<std::mutex> lock(m_regex.m_spareMutex);
    m_regex.m_spare.push_back(std::move(m_matcher));
  }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;

  icu::RegexMatcher* operator->() { return m_matcher.get(); }

 private:
  const Regex& m_regex;
  std::unique_ptr<icu::RegexMatcher> m_matcher;
};

bool Regex::search(const icu::UnicodeString& input) const {
  Borrowed m(*this, input);
  UErrorCode status = U_ZERO_ERROR;
  // Searches from the start of the input. An ICU error counts as no match.
  return m->find(0, status) && U_SUCCESS(status);
}

bool Regex::matchesAtStart(const icu::UnicodeString& input) const {
  Borrowed m(*this, input);
  UErrorCode status = U_ZERO_ERROR;
  // lookingAt requires the match to begin at the start of the input, but not to cover all of it.
  return m->lookingAt(status) && U_SUCCESS(status);
}

icu::UnicodeString Regex::replaceAll(const icu::UnicodeString& input, const icu::UnicodeString& replacement) const {
  Borrowed m(*this, input);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = m->replaceAll(replacement, status);
  // If the replacement fails, for example on a bad group reference in `replacement`, the input is
  // returned unchanged.
  return U_FAILURE(status) ? input : out;
}

std::int32_t Regex::groupNumber(std::u16string_view name) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString n(false, name.data(), static_cast<std::int32_t>(name.size()));
  std::int32_t g = m_pattern->groupNumberFromName(n, status);
  // An unknown group name gives -1.
  return U_FAILURE(status) ? -1 : g;
}

icu::UnicodeString groupText(const icu::RegexMatcher& m, std::int32_t group, bool* present) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t start = m.start(group, status);
  // A start below 0 means the group took no part in the match, for example an optional group that
  // was skipped. `present` tells this case apart from a group that matched an empty string.
  if (U_FAILURE(status) || start < 0) {
    if (present) *present = false;
    return {};
  }
  if (present) *present = true;
  return m.group(group, status);
}

}  // namespace tavelo::text
