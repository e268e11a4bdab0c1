// DocumentDate: a calendar day from 1990-01-01 to 2100-12-31.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/Hashing.h"

namespace tavelo {

class DocumentDate {
 public:
  // The only way to make a date from numbers: nothing unless the three form a
  // real day (month lengths, leap years) between 1990 and 2100.
  static std::optional<DocumentDate> make(std::int64_t year, std::int64_t month, std::int64_t day);
  // Builds a date without checking it, as decoding its keyed form does.
  static constexpr DocumentDate unchecked(std::int64_t year, std::int64_t month, std::int64_t day) {
    return DocumentDate(year, month, day);
  }
  // Splits at "-" (empty pieces dropped), keeps the pieces that are whole
  // decimal integers, and needs exactly three of them.
  static std::optional<DocumentDate> parseISO(std::string_view text);

  static bool isLeapYear(std::int64_t year);
  static std::int64_t daysInMonth(std::int64_t year, std::int64_t month);

  std::int64_t year() const { return m_year; }
  std::int64_t month() const { return m_month; }
  std::int64_t day() const { return m_day; }

  // "%04d-%02d-%02d"
  std::string isoString() const;
  std::string description() const { return isoString(); }

  friend auto operator<=>(const DocumentDate&, const DocumentDate&) = default;
  friend bool operator==(const DocumentDate&, const DocumentDate&) = default;

 private:
  constexpr DocumentDate(std::int64_t y, std::int64_t m, std::int64_t d) : m_year(y), m_month(m), m_day(d) {}
  std::int64_t m_year;
  std::int64_t m_month;
  std::int64_t m_day;
};

// Parses a whole text as a signed 64-bit decimal integer: an optional "+" or
// "-" and ASCII digits only.
std::optional<std::int64_t> parseWholeInteger(std::string_view text);

}  // namespace tavelo

template <>
struct std::hash<tavelo::DocumentDate> {
  std::size_t operator()(const tavelo::DocumentDate& d) const noexcept {
    std::size_t h = 0;
    tavelo::hashCombine(h, d.year());
    tavelo::hashCombine(h, d.month());
    tavelo::hashCombine(h, d.day());
    return h;
  }
};
