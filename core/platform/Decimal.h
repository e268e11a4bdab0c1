// Decimal: an exact base-10 number, as money amounts need.
//
// The value is mantissa / 10^scale with a 128-bit mantissa (38 significant
// digits) and 0 <= scale <= 38. Values are kept compact: trailing zeros of the
// fraction are dropped on construction, so 59.90 and 59.9 are the same value,
// compare equal and hash alike. Any operation whose result does not fit gives
// std::nullopt rather than wrapping.
//
// Thread contract: a plain value; safe to copy and share between threads.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo {

class Decimal {
 public:
  __extension__ typedef __int128 Mantissa;
  __extension__ typedef unsigned __int128 UnsignedMantissa;
  static constexpr int kMaxScale = 38;

  constexpr Decimal() = default;

  // Reads a number written in the POSIX manner: an optional sign, ASCII
  // digits with at most one "." (at least one digit in all), and an optional
  // exponent ("e" or "E", optional sign, digits). No white space, no
  // grouping. Anything else, or a value that does not fit, gives nullopt.
  static std::optional<Decimal> parse(std::string_view text);

  static Decimal fromInteger(std::int64_t value);
  // mantissa / 10^scale; nullopt when scale is outside 0...kMaxScale.
  static std::optional<Decimal> fromParts(Mantissa mantissa, int scale);

  Mantissa mantissa() const { return m_mantissa; }
  int scale() const { return m_scale; }
  bool isZero() const { return m_mantissa == 0; }
  bool isNegative() const { return m_mantissa < 0; }

  std::optional<Decimal> plus(const Decimal& other) const;
  std::optional<Decimal> negated() const;
  // Rounds to `places` digits after the point (places >= 0), halves away
  // from zero: 2.345 -> 2.35, -2.345 -> -2.35.
  std::optional<Decimal> rounded(int places) const;

  // Plain text with "." and no exponent: "59.99", "1000", "-12.5", "0.05".
  std::string toString() const;
  // Exactly `places` digits after the point (rounded half away from zero),
  // with `decimalMark` between: toFixed(2, ',') of 59.9 is "59,90".
  std::string toFixed(int places, char decimalMark = '.') const;
  double toDouble() const;

  std::size_t hash() const;

  friend bool operator==(const Decimal& a, const Decimal& b) {
    return a.m_mantissa == b.m_mantissa && a.m_scale == b.m_scale;
  }
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

 private:
  constexpr Decimal(Mantissa mantissa, int scale) : m_mantissa(mantissa), m_scale(scale) {}
  static Decimal compact(Mantissa mantissa, int scale);

  Mantissa m_mantissa = 0;
  int m_scale = 0;
};

}  // namespace tavelo

template <>
struct std::hash<tavelo::Decimal> {
  std::size_t operator()(const tavelo::Decimal& d) const noexcept { return d.hash(); }
};
