// Uuid: a random (version 4) identifier, written as 36 upper-case characters
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"). A plain value.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;  // the nil identifier, all zeros
  explicit constexpr Uuid(const Bytes& bytes) : m_bytes(bytes) {}

  static Uuid random();
  // Accepts the 8-4-4-4-12 hexadecimal form in either case.
  static std::optional<Uuid> parse(std::string_view text);

  const Bytes& bytes() const { return m_bytes; }
  bool isNil() const;
  std::string toString() const;  // upper case

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  Bytes m_bytes{};
};

}  // namespace tavelo

template <>
struct std::hash<tavelo::Uuid> {
  std::size_t operator()(const tavelo::Uuid& u) const noexcept {
    std::size_t h = 1469598103934665603ULL;
    for (auto b : u.bytes()) h = (h ^ b) * 1099511628211ULL;
    return h;
  }
};
