// Period: the month of a document, as a key ("2026-09") and as the label
// shown in month pickers ("septembre 2026" in French).
//
// Thread contract: pure functions; safe on any thread.
#pragma once

#include <unicode/locid.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tavelo::Period {

// "%04d-%02d" of the year and month: 2026 and 9 give "2026-09".
std::string key(std::int64_t year, std::int64_t month);

// The month named by `key` in `locale`, by the pattern "LLLL yyyy" (the
// stand-alone month name and the year) in the Gregorian calendar and the
// current time zone. A key that does not name exactly one real month
// ("sans-date", "2026", "2026-09-01", "2026-13") comes back unchanged.
std::string label(std::string_view key, const icu::Locale& locale);

}  // namespace tavelo::Period
