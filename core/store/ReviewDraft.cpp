/*
 * Checks the review form's four edited fields and turns them into a corrected extraction.
 * problems() and validated() apply the same four tests: a date is present, the vendor is not blank
 * once trimmed, parsedAmount accepts the amount, and normalizedCurrency yields three letters. From
 * these, validated builds an ExtractionResult in which every field is certain, and a field keeps
 * its earlier origin when the user left it as it was read. Equality and hashing compare texts in
 * NFC, so canonically equivalent drafts match as map keys.
 */
#include "core/store/ReviewDraft.h"

#include "core/model/Hashing.h"
#include "core/platform/Text.h"
#include "core/reading/MoneyToken.h"

namespace tavelo {
namespace {

// Byte equality skips the two normalisations in the common case.
bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || text::nfc(a) == text::nfc(b); }

std::string trimmedVendor(const std::string& vendor) { return text::trimWhitespaceAndNewlines(vendor); }

}  // namespace

// The return after the switch covers a value outside the listed cases, which an enum class can
// still hold.
std::string_view ReviewDraft::rawValue(Problem problem) {
  switch (problem) {
    case Problem::missingDate: return "missingDate";
    case Problem::missingVendor: return "missingVendor";
    case Problem::invalidAmount: return "invalidAmount";
    case Problem::invalidCurrency: return "invalidCurrency";
  }
  return "missingDate";
}

// Finds the case whose rawValue matches, so the two functions cannot drift apart.
std::optional<ReviewDraft::Problem> ReviewDraft::problemFromRawValue(std::string_view raw) {
  for (auto p : kAllProblems)
    if (rawValue(p) == raw) return p;
  return std::nullopt;
}

std::string_view ReviewDraft::message(Problem problem) {
  switch (problem) {
    case Problem::missingDate: return "Date manquante";
    case Problem::missingVendor: return "Fournisseur manquant";
    case Problem::invalidAmount: return "Montant invalide";
    case Problem::invalidCurrency: return "Devise invalide (code à 3 lettres, ex. EUR)";
  }
  return "";
}

ReviewDraft::ReviewDraft(std::optional<DocumentDate> date, std::string vendor, std::string amountText,
                         std::string currency)
    : date(date), vendor(std::move(vendor)), amountText(std::move(amountText)), currency(std::move(currency)) {}

ReviewDraft::ReviewDraft(const ExtractionResult& extraction, std::string_view defaultCurrency)
    : date(extraction.date.value),
      vendor(extraction.vendor.value.value_or("")),
      amountText(extraction.amount.value ? makeAmountText(*extraction.amount.value) : std::string()),
      currency(extraction.currency.value.value_or(std::string(defaultCurrency))) {}

std::optional<Decimal> ReviewDraft::parsedAmount() const {
  icu::UnicodeString t = text::trimWhitespaceAndNewlines(text::fromUtf8(amountText));
  t.findAndReplace(icu::UnicodeString(u'\u00A0'), icu::UnicodeString(u' '));
  t.findAndReplace(icu::UnicodeString(u'\u202F'), icu::UnicodeString(u' '));
  t.findAndReplace(icu::UnicodeString(u'\u20AC'), icu::UnicodeString());
  t = text::trimHorizontal(t);
  if (t.isEmpty()) return std::nullopt;
  // Steps by code point rather than by UTF-16 unit, so a character outside the BMP is tested
  // whole.
  for (std::int32_t i = 0; i < t.length();) {
    UChar32 c = t.char32At(i);
    bool allowed = text::isNumberCharacter(c) || c == u' ' || c == u'.' || c == u',' || c == u'\'';
    if (!allowed) return std::nullopt;  // a minus sign, a letter, another currency sign
    i += U16_LENGTH(c);
  }
  auto parsed = MoneyToken::parseAmountText(t);
  // MoneyToken decides which marks group digits and which one is decimal. A negative result is
  // refused as well.
  if (!parsed || parsed->first.isNegative()) return std::nullopt;
  return parsed->first;
}

std::optional<std::string> ReviewDraft::normalizedCurrency() const {
  // Blanks only: a line break at either end stays and makes the code invalid.
  icu::UnicodeString code = text::upper(text::trimHorizontal(text::fromUtf8(currency)));
  // length() counts UTF-16 units. A letter outside A to Z, such as "É", fails in the loop below.
  if (code.length() != 3) return std::nullopt;
  for (std::int32_t i = 0; i < code.length(); ++i) {
    char16_t c = code.charAt(i);
    if (c < u'A' || c > u'Z') return std::nullopt;
  }
  return text::toUtf8(code);
}

// Every check runs, so one draft can report all four problems at once, in kAllProblems order.
std::vector<ReviewDraft::Problem> ReviewDraft::problems() const {
  std::vector<Problem> out;
  if (!date) out.push_back(Problem::missingDate);
  if (trimmedVendor(vendor).empty()) out.push_back(Problem::missingVendor);
  if (!parsedAmount()) out.push_back(Problem::invalidAmount);
  if (!normalizedCurrency()) out.push_back(Problem::invalidCurrency);
  return out;
}

std::optional<ExtractionResult> ReviewDraft::validated(const ExtractionResult& previous) const {
  // Each early return matches one check in problems(), so the result is missing exactly when
  // isValid() is false.
  if (!date) return std::nullopt;
  std::string vendorText = trimmedVendor(vendor);
  if (vendorText.empty()) return std::nullopt;
  auto amount = parsedAmount();
  if (!amount) return std::nullopt;
  auto code = normalizedCurrency();
  if (!code) return std::nullopt;

  // A field keeps its origin when the user left it as it was read.
  const auto keptOr = [](bool unchanged, FieldOrigin origin) {
    // A field read with origin none still becomes the user's even when left unchanged, and so does
    // any edited field.
    return unchanged && origin != FieldOrigin::none ? origin : FieldOrigin::user;
  };
  const auto& p = previous;
  ExtractionResult r;
  r.date = ExtractedField<DocumentDate>::make(date, Confidence::certain,
                                              keptOr(p.date.value && *p.date.value == *date, p.date.origin));
  r.vendor = ExtractedField<std::string>::make(
      vendorText, Confidence::certain,
      keptOr(p.vendor.value && canonicallyEqual(*p.vendor.value, vendorText), p.vendor.origin));
  r.amount = ExtractedField<Decimal>::make(amount, Confidence::certain,
                                           keptOr(p.amount.value && *p.amount.value == *amount, p.amount.origin));
  r.currency = ExtractedField<std::string>::make(
      code, Confidence::certain,
      keptOr(p.currency.value && canonicallyEqual(*p.currency.value, *code), p.currency.origin));
  return r;
}

std::string ReviewDraft::makeAmountText(const Decimal& amount) { return amount.toFixed(2, ','); }

bool operator==(const ReviewDraft& a, const ReviewDraft& b) {
  return a.date == b.date && canonicallyEqual(a.vendor, b.vendor) && canonicallyEqual(a.amountText, b.amountText) &&
         canonicallyEqual(a.currency, b.currency);
}

}  // namespace tavelo

// Hashes the same parts that equality compares: the date by year, month and day, and the texts in
// NFC.
std::size_t std::hash<tavelo::ReviewDraft>::operator()(const tavelo::ReviewDraft& d) const noexcept {
  using tavelo::hashCombine;
  namespace text = tavelo::text;
  std::size_t h = 0;
  // The presence flag is mixed in first, so a missing date hashes apart from any present one.
  hashCombine(h, d.date.has_value());
  if (d.date) {
    hashCombine(h, d.date->year());
    hashCombine(h, d.date->month());
    hashCombine(h, d.date->day());
  }
  // The composed forms, so that drafts equal under canonical equivalence hash alike.
  hashCombine(h, text::nfc(d.vendor));
  hashCombine(h, text::nfc(d.amountText));
  hashCombine(h, text::nfc(d.currency));
  return h;
}
