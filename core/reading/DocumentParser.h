// DocumentParser: reads the issue date, the vendor, the total including tax
// and the currency of one document from its whole text, each with a
// confidence and an origin.
//
// It cleans the text, builds the line model once, and runs the amount, date
// and vendor finders over it. Rule-based and deterministic; it never fails:
// a text with nothing to read gives empty fields and the default currency.
//
// Thread contract: a plain value; parse() may run on any thread, and one
// parser may serve any number of texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "core/model/ExtractedField.h"
#include "core/reading/AmountFinder.h"

namespace tavelo {

struct DocumentParser {
  // The currency code used when the text shows none.
  std::string defaultCurrency = "EUR";

  ExtractionResult parse(const icu::UnicodeString& text) const;
  // The same for a UTF-8 text (invalid bytes read as U+FFFD).
  ExtractionResult parse(std::string_view utf8) const;

  // The currency field: the one written with the chosen amount, else the
  // dominant currency of the text, else `defaultCurrency`. Always has a value.
  static ExtractedField<std::string> findCurrency(const AmountFinder::Result& amount,
                                                  const icu::UnicodeString& normalisedText,
                                                  const std::vector<icu::UnicodeString>& lines,
                                                  const std::string& defaultCurrency);
};

}  // namespace tavelo
