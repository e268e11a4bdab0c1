// VendorName: the display form, the comparison key and the same-vendor test
// of vendor names; wordRuns splits a text into runs of letters and numbers.
// Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <unicode/unistr.h>

namespace tavelo {

// Maximal runs of letters or number characters, in order; never an empty run.
std::vector<icu::UnicodeString> wordRuns(const icu::UnicodeString& text);
std::vector<std::string> wordRuns(std::string_view utf8);

namespace VendorName {

// The longest vendor name, in bytes of UTF-8. A longer text is a sentence or a
// whole line that happens to pass the other tests, never a name.
inline constexpr std::size_t kMaxNameBytes = 200;

// Whether `name` takes at most kMaxNameBytes bytes in UTF-8. Stops counting
// at the first byte past the bound, so a line of megabytes costs nothing.
bool fitsMaxLength(const icu::UnicodeString& name);

// The 33 lower-case legal-form words ("sas", "sarl", "gmbh", ...).
const std::unordered_set<std::u16string>& legalForms();

// 'BOULANGERIE MARTIN SAS' -> 'Boulangerie Martin'.
std::string displayName(std::string_view name);
icu::UnicodeString displayName(const icu::UnicodeString& name);
// 'Boulangerie Martin SARL' -> 'boulangerie martin'; may be empty.
std::string key(std::string_view name);
icu::UnicodeString key(const icu::UnicodeString& name);
// Whether a and b name the same vendor; symmetric; false when either key is empty.
bool matches(std::string_view a, std::string_view b);
bool matches(const icu::UnicodeString& a, const icu::UnicodeString& b);

}  // namespace VendorName
}  // namespace tavelo
