/*
 * Turns a year and month into the key "YYYY-MM" and turns such a key back into a month label for a
 * locale. label splits the key on dashes and needs exactly two whole numbers that name a real
 * month. It then builds the first instant of that month in a strict Gregorian calendar and formats
 * it with ICU. Any failure along the way returns the key as given.
 */
#include "core/store/Period.h"

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/model/DocumentDate.h"
#include "core/platform/Text.h"

namespace tavelo::Period {

// The widths 4 and 2 are minimums: year 5 gives "0005-09" and year 12345 gives "12345-09". The
// 48-byte buffer holds two 64-bit numbers at full width plus the dash.
std::string key(std::int64_t year, std::int64_t month) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld", static_cast<long long>(year), static_cast<long long>(month));
  return buffer;
}

std::string label(std::string_view key, const icu::Locale& locale) {
  std::vector<std::int64_t> numbers;
  std::size_t start = 0;
  // The `<=` visits the empty piece after a trailing dash, and the empty check then skips it.
  // "2026-09" gives the pieces "2026" and "09", so numbers holds 2026 and 9.
  while (start <= key.size()) {
    std::size_t dash = key.find('-', start);
    std::string_view piece = key.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (!piece.empty()) {
      if (auto n = parseWholeInteger(piece)) numbers.push_back(*n);
    }
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  const std::string unchanged(key);
  // "2026" yields one number and "2026-09-01" yields three, so both come back unchanged.
  if (numbers.size() != 2) return unchanged;
  std::int64_t year = numbers[0];
  std::int64_t month = numbers[1];
  // Only a real month: no rolling of month 13 into the next year. The
  // calendar itself refuses the years it cannot hold.
  if (month < 1 || month > 12 || year < INT32_MIN || year > INT32_MAX) return unchanged;

  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(icu::TimeZone::createDefault(), locale, status);
  if (U_FAILURE(status)) return unchanged;
  calendar.setLenient(false);
  // clear() drops the fields of the current date, so only the year, the zero-based month
  // (September as 8), day 1 and midnight count. With leniency off, an out-of-range field makes
  // getTime fail.
  calendar.clear();
  calendar.set(static_cast<std::int32_t>(year), static_cast<std::int32_t>(month - 1), 1, 0, 0, 0);
  UDate date = calendar.getTime(status);
  if (U_FAILURE(status)) return unchanged;

  icu::SimpleDateFormat format(icu::UnicodeString(u"LLLL yyyy"), locale, status);
  if (U_FAILURE(status)) return unchanged;
  // The formatter takes ownership of a copy of the same calendar and zone, so the instant formats
  // back to the month it was built from.
  format.adoptCalendar(calendar.clone());
  icu::UnicodeString out;
  format.format(date, out);
  return text::toUtf8(out);
}

}  // namespace tavelo::Period
