/*
 * Finds where a FoldedPattern's expression matches by trying it only at candidate positions.
 * PieceSet indexes the literal start pieces by their first one or two ASCII units.
 * forEachCandidate yields the starts found that way, merged with digit positions when digits may
 * begin a match. The four lookups run the ICU matcher only at those candidates. A text holding
 * letters that fold to ASCII falls back to every code-point position.
 */
#include "core/reading/FoldedPattern.h"

#include <unicode/uchar.h>

#include <cstdlib>

namespace tavelo {

PieceSet::PieceSet(std::span<const std::u16string_view> pieces) {
  for (const auto& p : pieces) {
    // The indexes cover first units below 128 only, so an empty piece or one starting outside
    // ASCII aborts at construction.
    if (p.empty() || p[0] >= 128) std::abort();  // a programming error
    m_byFirst[p[0]].push_back(static_cast<std::uint16_t>(m_pieces.size()));
    m_pieces.emplace_back(p);
    m_first.set(p[0]);
    // The pair bit lets forEachStart skip a position by its first two units. A piece with no
    // second unit, or a non-ASCII one, marks its first unit in m_otherSecond so such positions are
    // never skipped by the pair test.
    if (p.size() >= 2 && p[1] < 128) {
      m_pairs.set(pairIndex(p[0], p[1]));
    } else {
      m_otherSecond.set(p[0]);
    }
  }
}

template <class F>
void FoldedPattern::forEachCandidate(const icu::UnicodeString& folded, F&& f) const {
  if (text::hasLettersFoldingToAscii(folded)) {
    // "ﬁ" or "ß" may match where no piece stands: try every position.
    for (std::int32_t i = 0; i < folded.length(); i = folded.moveIndex32(i, 1))
      if (!f(i)) return;
    return;
  }
  if (m_digits == Digits::cannotStart) {
    m_starts.forEachStart(folded, f);
    return;
  }
  // Merge the starts of the pieces with the positions of the digits.
  std::vector<std::int32_t> pieces;
  m_starts.forEachStart(folded, [&](std::int32_t p) {
    pieces.push_back(p);
    return true;
  });
  // Both sequences ascend, so one forward pass yields each candidate once, even where a piece
  // starts on a digit.
  std::size_t next = 0;
  for (std::int32_t i = 0; i < folded.length(); ++i) {
    bool candidate = next < pieces.size() && pieces[next] == i;
    if (candidate) ++next;
    if (!candidate) {
      UChar32 c = folded.char32At(i);
      // ASCII digits are tested directly; anything else goes to u_isdigit, so other decimal digits
      // are candidates too.
      candidate = c < 0x80 ? (c >= u'0' && c <= u'9') : u_isdigit(c) != 0;
    }
    if (candidate && !f(i)) return;
  }
}

std::unique_ptr<icu::RegexMatcher> FoldedPattern::firstMatch(const icu::UnicodeString& folded) const {
  std::unique_ptr<icu::RegexMatcher> m;
  bool found = false;
  forEachCandidate(folded, [&](std::int32_t p) {
    // The matcher is built only once a first candidate turns up.
    if (!m) m = m_regex.matcher(folded);
    UErrorCode status = U_ZERO_ERROR;
    found = m->lookingAt(p, status) && U_SUCCESS(status);
    return !found;
  });
  // Without a match the matcher is dropped, so null means no match.
  if (!found) m.reset();
  return m;
}

bool FoldedPattern::search(const icu::UnicodeString& folded) const { return firstMatch(folded) != nullptr; }

std::vector<FoldedPattern::Range> FoldedPattern::findAll(const icu::UnicodeString& folded) const {
  std::vector<std::int32_t> candidates;
  forEachCandidate(folded, [&](std::int32_t p) {
    candidates.push_back(p);
    return true;
  });
  std::vector<Range> out;
  forEachMatchAt(m_regex, folded, candidates, [&](const icu::RegexMatcher& m) {
    UErrorCode status = U_ZERO_ERROR;
    out.push_back({static_cast<std::int32_t>(m.start(status)), static_cast<std::int32_t>(m.end(status))});
  });
  return out;
}

std::optional<std::int32_t> FoldedPattern::lastMatchStart(const icu::UnicodeString& folded) const {
  std::vector<std::int32_t> candidates;
  forEachCandidate(folded, [&](std::int32_t p) {
    candidates.push_back(p);
    return true;
  });
  if (candidates.empty()) return std::nullopt;
  auto m = m_regex.matcher(folded);
  // Candidates are tried from the last back, so the first success is the greatest start. Unlike
  // findAll, this does not skip candidates lying inside an earlier match.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    UErrorCode status = U_ZERO_ERROR;
    if (m->lookingAt(*it, status) && U_SUCCESS(status)) return *it;
  }
  return std::nullopt;
}

}  // namespace tavelo
