// DateToken: calendar dates written in a text, in French or English, as
// numbers or with month names, each with its position.
//
// Positions are UTF-16 code units of the scanned text. Pure functions, safe on
// any thread; the month table and the patterns are built once and shared.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "core/model/DocumentDate.h"

namespace tavelo {

struct DateToken {
  // How the day and month of a numeric date were told apart.
  enum class Order {
    notNumeric,  // a year-first or month-name date: nothing to tell apart
    dayFirst,    // only the day-first reading is a date (or both give the same)
    either,      // both readings are dates, different ones: read day first
    monthFirst,  // only the month-first reading is a date ("10/21/2026")
  };

  DocumentDate date;
  std::int64_t location = 0;
  std::int64_t length = 0;
  Order order = Order::notNumeric;

  // Equality covers the date and its place, not how it was read.
  friend bool operator==(const DateToken& a, const DateToken& b) {
    return a.date == b.date && a.location == b.location && a.length == b.length;
  }

  // Every date of `text`, sorted by location. The folded text is scanned when
  // folding keeps its length, else the text itself.
  static std::vector<DateToken> scanDates(const icu::UnicodeString& text);
  // Year, month and day as texts; nothing unless all three are whole integers
  // forming a valid date.
  static std::optional<DocumentDate> dateFromParts(const std::optional<std::string>& year,
                                                   const std::optional<std::string>& month,
                                                   const std::optional<std::string>& day);
  // Month names (lower case, no accents) to month numbers: 41 names.
  static const std::map<std::u16string, int>& monthNumbers();
  // All month names, longest first, joined with "|".
  static const icu::UnicodeString& monthAlternation();
};

}  // namespace tavelo
