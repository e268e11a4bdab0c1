/*
 * Implements Decimal arithmetic on a 128-bit mantissa with a base-10 scale, using overflow-checked
 * multiply and add helpers so that any step leaving the mantissa's range yields nullopt. Parsing,
 * addition, rounding and comparison bring operands to a common scale by multiplying by powers of
 * ten. Results are built through compact, which strips trailing fraction zeros so that equal
 * values share one representation. fromParts and plus refuse the minimum mantissa, and parse
 * cannot produce it, so negation and magnitude stay in range.
 */
#include "core/platform/Decimal.h"

#include <cstdlib>
#include <functional>
#include <limits>

namespace tavelo {
namespace {

using M = Decimal::Mantissa;
constexpr M kMax = std::numeric_limits<M>::max();

// 10^n for 0 <= n <= 38; nullopt beyond.
std::optional<M> pow10(int n) {
  if (n < 0 || n > 38) return std::nullopt;
  M p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

std::optional<M> checkedMul(M a, M b) {
  M r;
  // The compiler builtin stores the wrapped product and returns true on overflow, which becomes
  // nullopt here.
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::optional<M> checkedAdd(M a, M b) {
  M r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Scales `m` (at `scale`) up to `target` >= scale.
std::optional<M> rescale(M m, int scale, int target) {
  auto p = pow10(target - scale);
  // Past 10^38 any nonzero mantissa overflows, but zero still scales to zero at any target.
  if (!p) return m == 0 ? std::optional<M>(0) : std::nullopt;
  return checkedMul(m, *p);
}

M magnitude(M m) { return m < 0 ? -m : m; }  // callers never pass the minimum value

std::string digitsOf(M m) {
  // m >= 0
  if (m == 0) return "0";
  std::string s;
  // Digits come out least significant first and each is prepended: 120 builds "0", then "20", then
  // "120".
  while (m > 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  return s;
}

}  // namespace

Decimal Decimal::compact(M mantissa, int scale) {
  // Zero always takes scale 0, so 0.00 and 0 compare equal and hash alike.
  if (mantissa == 0) return Decimal(0, 0);
  while (scale > 0 && mantissa % 10 == 0) {
    mantissa /= 10;
    --scale;
  }
  return Decimal(mantissa, scale);
}

std::optional<Decimal> Decimal::fromParts(M mantissa, int scale) {
  if (scale < 0 || scale > kMaxScale) return std::nullopt;
  // The minimum mantissa is refused because its negation and magnitude do not fit.
  if (mantissa == std::numeric_limits<M>::min()) return std::nullopt;
  return compact(mantissa, scale);
}

// Every int64 fits the 128-bit mantissa, and scale 0 has no fraction zeros to strip.
Decimal Decimal::fromInteger(std::int64_t value) { return Decimal(static_cast<M>(value), 0); }

std::optional<Decimal> Decimal::parse(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  M mantissa = 0;
  int scale = 0;
  int digits = 0;
  int pendingZeros = 0;  // zeros of the fraction not yet applied: trailing ones never are
  bool point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
      continue;
    }
    // A non-digit ends the digits; only an exponent may follow, and anything else fails the end
    // check below.
    if (c < '0' || c > '9') break;
    ++digits;
    int d = c - '0';
    // Fraction zeros are only counted, and a later nonzero digit applies them: "1.050" gives 1,
    // then 105 at scale 2 on the 5, and the last 0 is never applied.
    if (point && d == 0) {
      ++pendingZeros;
      continue;
    }
    int shift = point ? pendingZeros + 1 : 1;
    auto p = pow10(shift);
    if (!p) return std::nullopt;
    auto scaled = checkedMul(mantissa, *p);
    if (!scaled) return std::nullopt;
    auto added = checkedAdd(*scaled, d);
    if (!added) return std::nullopt;
    mantissa = *added;
    if (point) {
      scale += shift;
      pendingZeros = 0;
    }
  }
  // A lone sign or "." has no digits and is refused.
  if (digits == 0) return std::nullopt;
  int exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      expNegative = text[i] == '-';
      ++i;
    }
    std::size_t expStart = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (exponent > 1000) continue;  // saturate; anything this large overflows below
      exponent = exponent * 10 + (text[i] - '0');
    }
    if (i == expStart) return std::nullopt;
    if (expNegative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;
  // The mantissa was built non-negative and no larger than the maximum, so its negation fits.
  if (negative) mantissa = -mantissa;
  // Apply the exponent.
  int newScale = scale - exponent;
  // Zero ignores its exponent, so "0e99999" reads as 0.
  if (mantissa == 0) return Decimal(0, 0);
  // A negative scale moves the point right: "1.5e3" is 15 at scale 1 with newScale -2, giving 15 ×
  // 100 = 1500 at scale 0.
  if (newScale < 0) {
    auto p = pow10(-newScale);
    if (!p) return std::nullopt;
    auto m = checkedMul(mantissa, *p);
    if (!m) return std::nullopt;
    return compact(*m, 0);
  }
  // Compacting before the kMaxScale check lets "100e-40" succeed, since scale 40 loses two
  // trailing zeros to give 1 at scale 38; a scale capped at 1000 still fails the check.
  Decimal d = compact(mantissa, newScale > 1000 ? 1000 : newScale);
  if (d.m_scale > kMaxScale) return std::nullopt;
  return d;
}

std::optional<Decimal> Decimal::plus(const Decimal& other) const {
  // Both sides go to the larger scale: 1.5 + 0.25 becomes 150 + 25 at scale 2, which is 1.75.
  int target = m_scale > other.m_scale ? m_scale : other.m_scale;
  auto a = rescale(m_mantissa, m_scale, target);
  auto b = rescale(other.m_mantissa, other.m_scale, target);
  if (!a || !b) return std::nullopt;
  auto sum = checkedAdd(*a, *b);
  // A sum equal to the minimum mantissa is refused, keeping that value out of every Decimal.
  if (!sum || *sum == std::numeric_limits<M>::min()) return std::nullopt;
  return compact(*sum, target);
}

std::optional<Decimal> Decimal::negated() const { return Decimal(-m_mantissa, m_scale); }

std::optional<Decimal> Decimal::rounded(int places) const {
  if (places < 0) return std::nullopt;
  // A value with no more fraction digits than asked is returned unchanged, without padding.
  if (m_scale <= places) return *this;
  int drop = m_scale - places;
  auto divisor = pow10(drop);
  if (!divisor) {
    // The divisor exceeds every mantissa: the value rounds to zero.
    return Decimal(0, 0);
  }
  // Division truncates toward zero, so -2.345 to 2 places gives q -234 and r 5; the half then
  // moves q away from zero to -235.
  M q = m_mantissa / *divisor;
  M r = magnitude(m_mantissa % *divisor);
  // r * 2 >= divisor without overflow: r >= divisor - r.
  if (r >= *divisor - r) q += (m_mantissa < 0 ? -1 : 1);
  return compact(q, places);
}

std::string Decimal::toString() const {
  std::string digits = digitsOf(magnitude(m_mantissa));
  std::string out = m_mantissa < 0 ? "-" : "";
  if (m_scale == 0) return out + digits;
  // Pads so that at least one digit precedes the point: 5 at scale 2 becomes "005", then "0.05".
  if (static_cast<int>(digits.size()) <= m_scale) {
    digits.insert(0, static_cast<std::size_t>(m_scale) - digits.size() + 1, '0');
  }
  std::size_t intLen = digits.size() - static_cast<std::size_t>(m_scale);
  return out + digits.substr(0, intLen) + "." + digits.substr(intLen);
}

std::string Decimal::toFixed(int places, char decimalMark) const {
  if (places < 0) places = 0;
  auto r = rounded(places);
  // rounded fails only for negative places, which were clamped above, so v is always the rounded
  // value.
  Decimal v = r ? *r : *this;
  std::string digits = digitsOf(magnitude(v.m_mantissa));
  std::string fraction;
  std::string integer;
  if (static_cast<int>(digits.size()) <= v.m_scale) {
    digits.insert(0, static_cast<std::size_t>(v.m_scale) - digits.size() + 1, '0');
  }
  std::size_t intLen = digits.size() - static_cast<std::size_t>(v.m_scale);
  integer = digits.substr(0, intLen);
  fraction = digits.substr(intLen);
  // A rounded value keeps its compact scale, so the fraction may be short: 59.9 to 2 places has
  // fraction "9", padded to "90".
  fraction.append(static_cast<std::size_t>(places) - fraction.size(), '0');
  std::string out = v.m_mantissa < 0 ? "-" : "";
  out += integer;
  if (places > 0) {
    out += decimalMark;
    out += fraction;
  }
  return out;
}

// Going through the exact decimal text lets strtod round once to the nearest double.
double Decimal::toDouble() const { return std::strtod(toString().c_str(), nullptr); }

std::size_t Decimal::hash() const {
  // Mixes the low and high 64 bits of the mantissa and then the scale, each with the golden-ratio
  // constant; because values are compact, equal values hash alike.
  auto u = static_cast<UnsignedMantissa>(m_mantissa);
  std::size_t h = std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(u));
  h ^= std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(u >> 64)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<int>{}(m_scale) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  // Signs decide first, and zero counts as non-negative.
  bool an = a.m_mantissa < 0, bn = b.m_mantissa < 0;
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a.m_scale == b.m_scale) return a.m_mantissa <=> b.m_mantissa;
  // Same sign: bring both to the larger scale; a side that overflows is the larger magnitude.
  int target = a.m_scale > b.m_scale ? a.m_scale : b.m_scale;
  auto ra = rescale(a.m_mantissa, a.m_scale, target);
  auto rb = rescale(b.m_mantissa, b.m_scale, target);
  if (ra && rb) return *ra <=> *rb;
  bool aBigger = !ra;  // only one side can overflow (the one with the smaller scale)
  if (an) aBigger = !aBigger;
  return aBigger ? std::strong_ordering::greater : std::strong_ordering::less;
}

}  // namespace tavelo
