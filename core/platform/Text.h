// Text services over ICU: conversion, folding, normalisation, trimming,
// user-perceived characters and shared regular expressions.
//
// Reading works on UTF-16 (icu::UnicodeString) so that every position is a
// count of UTF-16 code units. Everything outside reading speaks UTF-8
// (std::string); invalid UTF-8 becomes U+FFFD on the way in.
//
// Thread contract: every function is safe to call from any thread. A Regex is
// immutable once built; make shared ones function-local statics, so that they
// are compiled once under the language's once-only guard.
#pragma once

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::text {

icu::UnicodeString fromUtf8(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& text);

// Folding for comparisons: lower case, diacritics removed, widths folded,
// nothing more. Each character becomes one character of the same UTF-16
// length, so positions in the folded text are positions in the original:
// - a full-width or half-width form becomes its ordinary form ("Ａ" -> "a");
// - a letter takes its simple lower-case mapping, one character for one
//   ("İ" -> "i", not "i" with a combining dot);
// - a letter whose canonical decomposition is one character and non-spacing
//   marks loses the marks ("é" -> "e", "ǰ" -> "j").
// Every other character stays as it is: "…", "™", "½", "ß", ligatures, soft
// hyphens, zero-width and byte-order marks, a combining mark standing alone
// (the text is composed before it is read), and a character whose folding
// would be of another UTF-16 length.
icu::UnicodeString fold(const icu::UnicodeString& text);
std::string fold(std::string_view utf8);

// Whether `text` holds a character that is not ASCII but that
// case-insensitive patterns may match as ASCII letters, because its case
// folding holds some: "ß" (ss), the ligatures ("ﬁ", "ﬆ"), the long s.
// Folding keeps these, so a quick look for ASCII words in a folded text
// cannot stand in for such a pattern on a text that holds one.
bool hasLettersFoldingToAscii(const icu::UnicodeString& text);

// Canonical composition (Unicode form C).
icu::UnicodeString nfc(const icu::UnicodeString& text);
std::string nfc(std::string_view utf8);

// Full case mapping, locale-independent.
icu::UnicodeString lower(const icu::UnicodeString& text);
icu::UnicodeString upper(const icu::UnicodeString& text);

// Character classes.
bool isHorizontalSpace(UChar32 c);       // tab and the space separators (Zs)
bool isWhitespaceOrNewline(UChar32 c);   // Z*, U+0009...U+000D, U+0085
bool isLetter(UChar32 c);                // Unicode letter (L*)
bool isNumberCharacter(UChar32 c);       // has a numeric type (Nd, Nl, No, ...)
bool isPunctuation(UChar32 c);           // Unicode punctuation (P*)
bool isUppercaseLetter(UChar32 c);
// Whether `text` holds a decimal digit (\d of the regular expressions: Nd).
bool hasDecimalDigit(const icu::UnicodeString& text);

// Trimming at both ends.
icu::UnicodeString trimHorizontal(const icu::UnicodeString& text);
icu::UnicodeString trimWhitespaceAndNewlines(const icu::UnicodeString& text);
std::string trimWhitespaceAndNewlines(std::string_view utf8);
// Trims every character that is in `set` (code points) from both ends.
icu::UnicodeString trimCharacters(const icu::UnicodeString& text, const icu::UnicodeString& set);

// User-perceived characters (extended grapheme clusters).
// Boundaries in UTF-16 offsets, starting with 0 and ending with length().
std::vector<std::int32_t> graphemeBoundaries(const icu::UnicodeString& text);
std::int32_t graphemeCount(const icu::UnicodeString& text);
// The first `count` user-perceived characters (the whole text when shorter).
icu::UnicodeString graphemePrefix(const icu::UnicodeString& text, std::int32_t count);

// Splits at every occurrence of `separator` (a single code unit), keeping empty pieces.
std::vector<icu::UnicodeString> split(const icu::UnicodeString& text, char16_t separator);
// Splits at U+0020 and drops empty pieces.
std::vector<icu::UnicodeString> splitOnSpaces(const icu::UnicodeString& text);
icu::UnicodeString join(const std::vector<icu::UnicodeString>& pieces, const icu::UnicodeString& separator);

// A compiled ICU regular expression. A pattern that does not compile is a
// programming error and aborts.
class Regex {
 public:
  enum Flags : std::uint32_t { kNone = 0, kCaseInsensitive = UREGEX_CASE_INSENSITIVE };

  explicit Regex(std::u16string_view pattern, std::uint32_t flags = kNone);
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // A new matcher over `input`, which must outlive it.
  std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input) const;

  // Whether the pattern matches anywhere in `input`.
  bool search(const icu::UnicodeString& input) const;
  // Whether the pattern matches at the start of `input` (not necessarily to the end).
  bool matchesAtStart(const icu::UnicodeString& input) const;
  icu::UnicodeString replaceAll(const icu::UnicodeString& input, const icu::UnicodeString& replacement) const;
  // Group number of a named group; -1 when there is none.
  std::int32_t groupNumber(std::u16string_view name) const;

 private:
  class Borrowed;
  // Matchers left by search, matchesAtStart and replaceAll, reused rather
  // than built anew for each short text.
  mutable std::mutex m_spareMutex;
  mutable std::vector<std::unique_ptr<icu::RegexMatcher>> m_spare;  // GUARDED_BY(m_spareMutex)
  std::unique_ptr<icu::RegexPattern> m_pattern;
};

// Text of group `group` of the current match, or an empty text with
// `present` false when the group took no part.
icu::UnicodeString groupText(const icu::RegexMatcher& m, std::int32_t group, bool* present = nullptr);

}  // namespace tavelo::text
