/*
 * Turns one document text into its extracted fields. The text is normalised and split once into a
 * line model that the amount, date and vendor finders share. The amount is read first because the
 * currency choice depends on it. Both parse overloads end in this same path.
 */
#include "core/reading/DocumentParser.h"

#include <set>

#include "core/platform/Text.h"
#include "core/reading/DateFinder.h"
#include "core/reading/MoneyToken.h"
#include "core/reading/ParsedLines.h"
#include "core/reading/VendorFinder.h"

namespace tavelo {

ExtractionResult DocumentParser::parse(const icu::UnicodeString& raw) const {
  icu::UnicodeString text = normalizeText(raw);
  ParsedLines doc(text);
  AmountFinder::Result amount = AmountFinder(doc).findAmount();
  ExtractionResult result;
  result.date = DateFinder(doc).findDate();
  result.vendor = VendorFinder(doc).findVendor();
  result.currency = findCurrency(amount, text, doc.lines, defaultCurrency);
  result.amount = amount.field;
  return result;
}

ExtractionResult DocumentParser::parse(std::string_view utf8) const { return parse(text::fromUtf8(utf8)); }

ExtractedField<std::string> DocumentParser::findCurrency(const AmountFinder::Result& amount,
                                                         const icu::UnicodeString& normalisedText,
                                                         const std::vector<icu::UnicodeString>& lines,
                                                         const std::string& defaultCurrency) {
  // A currency written beside the chosen amount is taken as certain, and the text's other tokens
  // are not scanned.
  if (amount.currency) return ExtractedField<std::string>::make(amount.currency, Confidence::certain, FieldOrigin::label);
  // The distinct currencies written with any money token of any line; only their count matters.
  // With EUR and USD both written, the dominant currency drops from certain to likely.
  std::set<std::string> written;
  for (const auto& line : lines)
    for (const auto& token : MoneyToken::scanMoneyTokens(line))
      if (token.currency) written.insert(*token.currency);
  if (auto dominant = MoneyToken::dominantCurrency(normalisedText))
    return ExtractedField<std::string>::make(dominant, written.size() < 2 ? Confidence::certain : Confidence::likely,
                                             FieldOrigin::heuristic);
  return ExtractedField<std::string>::make(defaultCurrency, Confidence::likely, FieldOrigin::heuristic);
}

}  // namespace tavelo
