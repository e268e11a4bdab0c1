// MoneyScanner: finds the amounts of a text in one pass, with the matches
// (start, end and the currency before and after the number) that successive
// searches of the money expression below would give, for any UTF-16 text:
//
//   (?<![\w.,])(?:(?<pre>€|\$|£|EUR|USD|GBP|CHF|CAD|euros?|US\$)\s?)?
//   (?<num>-?(?:\d{1,3}(?:[ .,']\d{3})+(?:[.,]\d{1,2})?|\d+(?:[.,]\d{1,2})?))
//   (?![\d])(?![.,]\d)(?!\s?%)
//   (?:\s?(?<post>€|\$|£|EUR|USD|GBP|CHF|CAD|euros?|US\$|e(?![\p{L}\d])))?
//
// matched ignoring case, with the Unicode classes of ICU (\w, \d, \s). ICU
// tries that expression at every position, which is most of the cost of
// reading a document; the scanner looks only where an amount can begin.
//
// Thread contract: pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <vector>

#include <unicode/unistr.h>

#include "core/platform/Text.h"

namespace tavelo {

// One match; positions in UTF-16 code units, ends exclusive. A currency
// that is absent has start and end -1.
struct MoneyMatch {
  std::int32_t start = 0, end = 0;
  std::int32_t preStart = -1, preEnd = -1;
  std::int32_t numStart = 0, numEnd = 0;
  std::int32_t postStart = -1, postEnd = -1;

  bool hasPre() const { return preStart >= 0; }
  bool hasPost() const { return postStart >= 0; }
  friend bool operator==(const MoneyMatch&, const MoneyMatch&) = default;
};

// Every match in `text`, in order; matches do not overlap.
std::vector<MoneyMatch> scanMoneyMatches(const icu::UnicodeString& text);

// The money expression above, compiled case-insensitively: the reference the
// scanner is checked against.
const text::Regex& moneyReferencePattern();

}  // namespace tavelo
