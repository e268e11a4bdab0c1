#include "core/reading/FoldedPattern.h"

namespace tavelo {

PieceSet::PieceSet(std::initializer_list<std::u16string_view> pieces) {
  for (const auto& p : pieces) {
    m_pieces.emplace_back(p);
    if (p.size() >= 2 && p[0] < 128 && p[1] < 128) {
      m_startsAscii.set(pairIndex(p[0], p[1]));
    } else {
      m_anyOther = true;
    }
  }
}

bool PieceSet::foundIn(const icu::UnicodeString& text) const {
  std::u16string_view view(text.getBuffer(), static_cast<std::size_t>(text.length()));
  if (m_anyOther) {
    for (const auto& piece : m_pieces)
      if (view.find(piece) != std::u16string_view::npos) return true;
    return false;
  }
  for (std::size_t i = 0; i + 1 < view.size(); ++i) {
    char16_t a = view[i], b = view[i + 1];
    if (a >= 128 || b >= 128 || !m_startsAscii.test(pairIndex(a, b))) continue;
    for (const auto& piece : m_pieces)
      if (view.substr(i, piece.size()) == piece) return true;
  }
  return false;
}

}  // namespace tavelo
