/*
 * Applies the model's answer to a heuristic reading field by field, but only where the document
 * text bears the model's value out. Dates and amounts must be among those scanned from the text's
 * non-empty lines. A vendor name must appear as words of the folded text, and a currency as a word
 * or its sign. weigh then confirms, weakens or fills the heuristic field. confirm is the entry
 * point that calls the model and merge only when a model is given and the heuristic result misses
 * the threshold.
 */
#include "core/reading/ExtractionMerger.h"

#include <algorithm>
#include <unordered_set>

#include "core/platform/Text.h"
#include "core/reading/DateToken.h"
#include "core/reading/MoneyToken.h"
#include "core/reading/ParsedLines.h"
#include "core/reading/VendorName.h"

namespace tavelo::ExtractionMerger {
namespace {

std::u16string toU16(const icu::UnicodeString& s) {
  // Copies the UTF-16 code units into a std::u16string so they can serve as keys of an
  // unordered_set.
  return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

// The model's value m weighed against the heuristic field: confirmed when
// equal, weakened when different, filled in when the field is empty.
template <class T>
ExtractedField<T> weigh(const ExtractedField<T>& h, const T& m, bool agrees) {
  // A field at 0.95 that agrees keeps 0.95, one at 0.5 rises to agreementConfidence. On
  // disagreement the confidence is capped at likely, so only a field above likely loses anything.
  if (!h.value) return ExtractedField<T>::make(m, Confidence::likely, FieldOrigin::model);
  if (agrees) return ExtractedField<T>::make(h.value, std::max(agreementConfidence, h.confidence), h.origin);
  return ExtractedField<T>::make(h.value, std::min(Confidence::likely, h.confidence), h.origin);
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether `word` stands in `haystack` with no letter right before or after it,
// so that "EUR" is not found in "FOURNISSEUR" nor "CAD" in "CADEAU". Digits may
// touch it: receipts print "12,50EUR".
bool containsAsWord(const icu::UnicodeString& haystack, const icu::UnicodeString& word) {
  // Every occurrence is tried, not only the first. In "FOURNISSEUR 12EUR" the first hit sits
  // inside a word and is rejected; the second has only a digit before it and counts.
  for (std::int32_t at = haystack.indexOf(word); at >= 0; at = haystack.indexOf(word, at + 1)) {
    const std::int32_t end = at + word.length();
    // moveIndex32 steps back one whole code point, so a letter written as a surrogate pair is
    // tested as one character.
    bool letterBefore = at > 0 && text::isLetter(haystack.char32At(haystack.moveIndex32(at, -1)));
    bool letterAfter = end < haystack.length() && text::isLetter(haystack.char32At(end));
    if (!letterBefore && !letterAfter) return true;
  }
  return false;
}

}  // namespace

std::set<DocumentDate> textDates(const std::vector<icu::UnicodeString>& lines) {
  std::set<DocumentDate> dates;
  for (const auto& line : lines)
    for (const auto& token : DateToken::scanDates(line)) dates.insert(token.date);
  return dates;
}

std::set<Decimal> textAmounts(const std::vector<icu::UnicodeString>& lines) {
  std::set<Decimal> amounts;
  for (const auto& line : lines)
    for (const auto& token : MoneyToken::scanMoneyTokens(line)) amounts.insert(token.value);
  return amounts;
}

std::optional<std::string> cleanModelName(std::string_view name) {
  icu::UnicodeString t = text::fromUtf8(name);
  // Trimming walks by code points from both ends. The 2-to-80 limit counts grapheme clusters of
  // the trimmed name. The display form must then also pass VendorName's own length check.
  std::int32_t start = 0, end = t.length();
  auto trimmable = [](UChar32 c) { return text::isWhitespaceOrNewline(c) || text::isPunctuation(c); };
  while (start < end && trimmable(t.char32At(start))) start = t.moveIndex32(start, 1);
  while (end > start && trimmable(t.char32At(t.moveIndex32(end, -1)))) end = t.moveIndex32(end, -1);
  icu::UnicodeString trimmed(t, start, end - start);
  const std::int32_t characters = text::graphemeCount(trimmed);
  if (characters < 2 || characters > 80) return std::nullopt;
  icu::UnicodeString display = VendorName::displayName(trimmed);
  if (!VendorName::fitsMaxLength(display)) return std::nullopt;
  return text::toUtf8(display);
}

bool vendorOccursInText(std::string_view name, std::string_view textValue) {
  const icu::UnicodeString key = VendorName::key(text::fromUtf8(name));
  if (key.isEmpty()) return false;
  std::unordered_set<std::u16string> runs;
  // The text is folded and cut into word runs. Each word of the name's key must be one of those
  // runs; failing that, the key with its spaces removed must be a run, so a two-word name printed
  // as one word still matches.
  for (const auto& run : wordRuns(text::fold(text::fromUtf8(textValue)))) runs.insert(toU16(run));
  const auto words = text::splitOnSpaces(key);
  if (std::all_of(words.begin(), words.end(), [&](const auto& w) { return runs.count(toU16(w)) > 0; })) return true;
  icu::UnicodeString joined(key);
  joined.findAndReplace(u" ", u"");
  return runs.count(toU16(joined)) > 0;
}

bool currencyOccursInText(std::string_view code, std::string_view textValue) {
  // Only three ASCII letters pass. The code must already be upper case to be found, since the text
  // is upper-cased before the word search; merge upper-cases it before calling.
  if (code.size() != 3 || !std::all_of(code.begin(), code.end(), isAsciiLetter)) return false;
  const icu::UnicodeString t = text::fromUtf8(textValue);
  if (containsAsWord(text::upper(t), text::fromUtf8(code))) return true;
  struct Sign { std::string_view code; const char16_t* sign; };
  // For these five codes the sign alone also counts. It is searched anywhere in the lower-cased
  // text, without the word test, which is why "fr." is written in lower case.
  static constexpr Sign kSigns[] = {{"EUR", u"€"}, {"USD", u"$"}, {"GBP", u"£"}, {"JPY", u"¥"}, {"CHF", u"fr."}};
  for (const auto& s : kSigns)
    if (s.code == code) return text::lower(t).indexOf(icu::UnicodeString(s.sign)) >= 0;
  return false;
}

ExtractionResult merge(const ExtractionResult& heuristic, const ModelFields& model, std::string_view textValue) {
  ExtractionResult r = heuristic;
  // All date and amount evidence comes from the non-empty lines of the text as extracted, not the
  // normalised one.
  const auto lines = nonEmptyLines(text::fromUtf8(textValue));

  // A model date that is not among the dates scanned from the text is ignored, and the heuristic
  // date stays as it was.
  if (model.date && textDates(lines).count(*model.date))
    r.date = weigh(heuristic.date, *model.date, heuristic.date.value == model.date);

  // Only a positive amount written in the text counts; a zero or negative answer is dropped.
  if (model.amount && *model.amount > Decimal() && textAmounts(lines).count(*model.amount))
    r.amount = weigh(heuristic.amount, *model.amount, heuristic.amount.value == model.amount);

  const auto& h = heuristic.vendor;
  const std::optional<std::string> customer = model.customer ? cleanModelName(*model.customer) : std::nullopt;
  // When the cleaned customer name matches the heuristic vendor, that vendor keeps its value
  // capped at likely, and the model's vendor is not looked at.
  if (h.value && customer && VendorName::matches(*customer, *h.value)) {
    // The heuristics took the customer for the vendor.
    r.vendor = ExtractedField<std::string>::make(h.value, std::min(Confidence::likely, h.confidence), h.origin);
  } else if (auto v = model.vendor ? cleanModelName(*model.vendor) : std::nullopt;
             v && vendorOccursInText(*v, textValue)) {
    // A model vendor that matches the customer is not used, and the heuristic vendor stays
    // untouched.
    bool modelNamedCustomer = customer && VendorName::matches(*customer, *v);
    if (!modelNamedCustomer) r.vendor = weigh(h, *v, h.value && VendorName::matches(*h.value, *v));
  }

  if (model.currency) {
    // Upper-cased so that both the occurrence test and the equality with the heuristic currency
    // see "eur" as "EUR".
    const std::string k = text::toUtf8(text::upper(text::fromUtf8(*model.currency)));
    if (currencyOccursInText(k, textValue))
      r.currency = weigh(heuristic.currency, k, heuristic.currency.value == k);
  }
  return r;
}

ExtractionResult confirm(const ExtractionResult& heuristic, std::string_view textValue, ModelFieldExtracting* model,
                         double threshold) {
  // The model is asked only when one is given and the heuristic result falls short of the
  // threshold.
  if (!model || heuristic.meetsThreshold(threshold)) return heuristic;
  auto answer = model->extractFields(textValue);
  // A failed call returns an empty result, and the heuristic reading is then kept unchanged.
  if (!answer) return heuristic;
  return merge(heuristic, *answer, textValue);
}

}  // namespace tavelo::ExtractionMerger
