// FoldedPattern: a regular expression that the finders run over folded text
// (lower case, no accents), together with the literal pieces of which every
// match must contain one. A text that holds none of them cannot match and is
// passed over without running the expression: most lines of a document hold
// none of a label's words, and the expression costs far more than the look.
//
// REQUIRES: the texts searched are folded (text::fold), so that a lower-case
// piece is found wherever the case-insensitive expression could match.
// Immutable once built; safe to share between threads.
#pragma once

#include <bitset>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "core/platform/Text.h"

namespace tavelo {

// A set of short texts looked for in one pass: only where the two code
// units at a position begin one of them is that one compared.
class PieceSet {
 public:
  PieceSet(std::initializer_list<std::u16string_view> pieces);

  // Whether `text` holds one of the pieces as it stands (case and accents count).
  bool foundIn(const icu::UnicodeString& text) const;

 private:
  static std::size_t pairIndex(char16_t a, char16_t b) { return static_cast<std::size_t>(a) * 128 + b; }

  std::vector<std::u16string> m_pieces;
  std::bitset<128 * 128> m_startsAscii;  // the first two units of the pieces that begin with two ASCII units
  bool m_anyOther = false;               // some piece is shorter, or does not begin with ASCII
};

class FoldedPattern {
 public:
  enum class Digits { notNeeded, mayMatchAlone };

  // `pieces`: every match holds at least one of them. With
  // Digits::mayMatchAlone, a match may also hold only a decimal digit (as
  // with "\d{5}") and any text with a digit is searched.
  FoldedPattern(std::u16string_view pattern, std::initializer_list<std::u16string_view> pieces,
                Digits digits = Digits::notNeeded)
      : m_regex(pattern, text::Regex::kCaseInsensitive), m_pieces(pieces), m_digits(digits) {}

  // False only when `folded` cannot match.
  bool mayMatch(const icu::UnicodeString& folded) const {
    return m_pieces.foundIn(folded) || (m_digits == Digits::mayMatchAlone && text::hasDecimalDigit(folded));
  }
  bool search(const icu::UnicodeString& folded) const { return mayMatch(folded) && m_regex.search(folded); }
  // The expression itself, for texts that are not folded.
  const text::Regex& regex() const { return m_regex; }

 private:
  text::Regex m_regex;
  PieceSet m_pieces;
  Digits m_digits;
};

}  // namespace tavelo
