/*
 * Checks, parses and prints calendar dates: parseISO splits text into numbers with
 * parseWholeInteger and hands them to make, which checks the year range and month length.
 */
#include "core/model/DocumentDate.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace tavelo {

bool DocumentDate::isLeapYear(std::int64_t year) {
  // Gregorian rule: 2000 is a leap year (divisible by 400), but 2100 is not (divisible by 100
  // only), so make rejects 2100-02-29.
  return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

std::int64_t DocumentDate::daysInMonth(std::int64_t year, std::int64_t month) {
  switch (month) {
    case 4: case 6: case 9: case 11: return 30;
    case 2: return isLeapYear(year) ? 29 : 28;
    default: return 31;
  }
}

std::optional<DocumentDate> DocumentDate::make(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (year < 1990 || year > 2100 || month < 1 || month > 12 || day < 1) return std::nullopt;
  if (day > daysInMonth(year, month)) return std::nullopt;
  return DocumentDate(year, month, day);
}

std::optional<std::int64_t> parseWholeInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  std::size_t i = 0;
  // The sign is taken off before the digit scan because from_chars rejects a leading "+"; a lone
  // sign leaves nothing and fails.
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  for (std::size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  // Parse with the sign so that the minimum value is representable.
  std::string digits = negative ? "-" : "";
  digits.append(text.substr(i));
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Too many digits, such as twenty nines, makes from_chars report out of range, so overflow gives
  // nothing rather than wrapping.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<DocumentDate> DocumentDate::parseISO(std::string_view text) {
  std::vector<std::int64_t> numbers;
  std::size_t start = 0;
  // Using "<=" lets a trailing "-" give one final empty piece, which is dropped; "2024-02-29"
  // yields 2024, 2 and 29.
  while (start <= text.size()) {
    std::size_t dash = text.find('-', start);
    std::string_view piece = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (!piece.empty())
      if (auto n = parseWholeInteger(piece)) numbers.push_back(*n);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (numbers.size() != 3) return std::nullopt;
  return make(numbers[0], numbers[1], numbers[2]);
}

std::string DocumentDate::isoString() const {
  // 64 bytes hold three 20-character negative values, two dashes and the terminator (63), so even
  // unchecked dates fit.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld", static_cast<long long>(m_year),
                static_cast<long long>(m_month), static_cast<long long>(m_day));
  return buffer;
}

}  // namespace tavelo
