// FoldedPattern: a regular expression that the finders run over folded text
// (lower case, no accents), together with the literal pieces with which
// every match begins. The expression is tried only where one of the pieces
// stands, so a long line costs one quick pass plus a short attempt at each
// such place, instead of a full attempt at every position: matching a
// case-insensitive list of words at every position is what makes a plain
// search slow.
//
// The matches are those of ICU's own search: leftmost first, each search
// going on after the end of the previous match, with look-behind and word
// boundaries seeing the whole text.
//
// REQUIRES: the texts given are folded (text::fold), so that a lower-case
// piece stands wherever the case-insensitive expression could begin a match.
// A text holding a character that folding keeps but that the expression may
// match as ASCII letters ("ﬁ", "ß") is searched at every position.
// Immutable once built; safe to share between threads.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/platform/Text.h"

namespace tavelo {

// Runs `regex` over `text` as successive searches would (leftmost first, each
// going on after the end of the previous match), but tries it only at
// `candidates`: ascending positions outside which no match can begin. Calls
// `f(matcher)` for each match, the matcher holding its groups.
template <class F>
void forEachMatchAt(const text::Regex& regex, const icu::UnicodeString& text,
                    const std::vector<std::int32_t>& candidates, F&& f) {
  if (candidates.empty()) return;
  auto m = regex.matcher(text);
  std::int32_t from = 0;  // where the next search would begin
  for (std::int32_t p : candidates) {
    if (p < from) continue;
    UErrorCode status = U_ZERO_ERROR;
    if (!m->lookingAt(p, status) || U_FAILURE(status)) continue;
    std::int32_t end = m->end(status);
    from = end > p ? end : p + 1;  // after an empty match the next search moves on by one
    f(*m);
  }
}

// A set of short texts looked for in one pass over a text.
class PieceSet {
 public:
  // REQUIRES: every piece is at least one code unit long and begins with an
  // ASCII character.
  PieceSet(std::initializer_list<std::u16string_view> pieces)
      : PieceSet(std::span<const std::u16string_view>(pieces.begin(), pieces.size())) {}
  explicit PieceSet(std::span<const std::u16string_view> pieces);

  // Calls `f(position)` for each position of `text` where a piece begins, in
  // order, until f returns false.
  template <class F>
  void forEachStart(const icu::UnicodeString& text, F&& f) const {
    const char16_t* p = text.getBuffer();
    const std::size_t n = static_cast<std::size_t>(text.length());
    for (std::size_t i = 0; i < n; ++i) {
      char16_t a = p[i];
      if (a >= 128 || !m_first[a]) continue;
      char16_t b = i + 1 < n ? p[i + 1] : 0;
      if (b < 128 && !m_pairs[pairIndex(a, b)] && !m_otherSecond[a]) continue;
      for (std::uint16_t k : m_byFirst[a]) {
        const std::u16string& piece = m_pieces[k];
        if (piece.size() <= n - i && std::char_traits<char16_t>::compare(p + i, piece.data(), piece.size()) == 0) {
          if (!f(static_cast<std::int32_t>(i))) return;
          break;
        }
      }
    }
  }
  bool foundIn(const icu::UnicodeString& text) const {
    bool found = false;
    forEachStart(text, [&](std::int32_t) { return !(found = true); });
    return found;
  }

 private:
  static std::size_t pairIndex(char16_t a, char16_t b) { return static_cast<std::size_t>(a) * 128 + b; }

  std::vector<std::u16string> m_pieces;
  std::vector<std::uint16_t> m_byFirst[128];  // the pieces by their first unit
  std::bitset<128> m_first;            // first units of the pieces
  std::bitset<128 * 128> m_pairs;      // first two units, both ASCII
  std::bitset<128> m_otherSecond;      // first units of pieces of one unit, or whose second is not ASCII
};

class FoldedPattern {
 public:
  struct Range {
    std::int32_t start = 0, end = 0;
  };
  enum class Digits { cannotStart, mayStart };

  // `starts`: every match begins with one of them. With Digits::mayStart a
  // match may also begin at any decimal digit (as with "\d{5}").
  FoldedPattern(std::u16string_view pattern, std::initializer_list<std::u16string_view> starts,
                Digits digits = Digits::cannotStart)
      : m_regex(pattern, text::Regex::kCaseInsensitive), m_starts(starts), m_digits(digits) {}

  // Whether the expression matches somewhere in `folded`.
  bool search(const icu::UnicodeString& folded) const;
  // The first match, as a matcher whose groups can be read; null when none.
  std::unique_ptr<icu::RegexMatcher> firstMatch(const icu::UnicodeString& folded) const;
  // Every match in order, as successive searches give them.
  std::vector<Range> findAll(const icu::UnicodeString& folded) const;
  // The greatest position at which a match begins; nothing when none does.
  std::optional<std::int32_t> lastMatchStart(const icu::UnicodeString& folded) const;

  // The expression itself, for texts that are not folded.
  const text::Regex& regex() const { return m_regex; }

 private:
  // Calls `f(position)` at each place where a match may begin, in order,
  // until f returns false.
  template <class F>
  void forEachCandidate(const icu::UnicodeString& folded, F&& f) const;

  text::Regex m_regex;
  PieceSet m_starts;
  Digits m_digits;
};

}  // namespace tavelo
