/*
 * Defines the record the model must answer with and turns it into model fields. properties lists
 * the five names with their French guides, and jsonSchema and fromJson both follow that list in
 * order. toModelFields trims each text, treats an empty one as absent, and then parses the date,
 * amount and currency. The file also builds the prompt, shortening long texts to their head and
 * tail, describes service errors, and hashes model fields.
 */
#include "core/reading/ModelFieldExtraction.h"

#include <nlohmann/json.hpp>

#include "core/platform/Text.h"
#include "core/reading/MoneyToken.h"

namespace tavelo {
namespace {

// Trimmed of white space and line breaks; nothing when that leaves nothing.
std::optional<std::string> present(std::string_view raw) {
  std::string trimmed = text::trimWhitespaceAndNewlines(raw);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<Decimal> amountFrom(const std::string& trimmed) {
  icu::UnicodeString in = text::fromUtf8(trimmed), kept;
  for (std::int32_t i = 0; i < in.length();) {
    UChar32 c = in.char32At(i);
    // Keeps only characters text::isNumberCharacter accepts plus '.', ',' and '-', dropping
    // everything else before MoneyToken parses the amount.
    if (text::isNumberCharacter(c) || c == u'.' || c == u',' || c == u'-') kept.append(c);
    i += U16_LENGTH(c);
  }
  auto parsed = MoneyToken::parseAmountText(kept);
  if (!parsed) return std::nullopt;
  // Of the parsed pair, only the value is kept.
  return parsed->first;
}

}  // namespace

// fromJson writes into its targets in this array's order, so the array and those targets must
// change together.
const std::array<InvoiceFields::Property, 5>& InvoiceFields::properties() {
  static const std::array<Property, 5> kProperties = {{
      {"date", "Date d'émission de la facture au format AAAA-MM-JJ, ou chaîne vide si absente"},
      {"vendor",
       "Nom commercial de l'entreprise qui émet la facture (le vendeur, pas le client), sans forme juridique"},
      {"customer", "Nom du client destinataire de la facture (personne ou entreprise facturée), ou chaîne vide"},
      {"totalAmount", "Montant total TTC payé, nombre avec un point décimal (ex. 1234.50), ou chaîne vide"},
      {"currency", "Code devise ISO 4217 du total (EUR, USD, GBP\u2026), ou chaîne vide"},
  }};
  return kProperties;
}

nlohmann::ordered_json InvoiceFields::jsonSchema() {
  nlohmann::ordered_json props = nlohmann::ordered_json::object();
  nlohmann::ordered_json required = nlohmann::ordered_json::array();
  for (const auto& p : properties()) {
    // Every property becomes a required string. With additionalProperties false, a strict answer
    // carries exactly these five.
    props[std::string(p.name)] = {{"type", "string"}, {"description", std::string(p.guide)}};
    required.push_back(std::string(p.name));
  }
  return {{"type", "object"},
          {"description", std::string(kDescription)},
          {"properties", std::move(props)},
          {"required", std::move(required)},
          {"additionalProperties", false}};
}

std::optional<InvoiceFields> InvoiceFields::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  InvoiceFields f;
  // A missing or non-string property rejects the whole record rather than leaving that field
  // empty.
  std::string* targets[] = {&f.date, &f.vendor, &f.customer, &f.totalAmount, &f.currency};
  for (std::size_t i = 0; i < properties().size(); ++i) {
    auto it = json.find(std::string(properties()[i].name));
    if (it == json.end() || !it->is_string()) return std::nullopt;
    *targets[i] = it->get<std::string>();
  }
  return f;
}

nlohmann::ordered_json InvoiceFields::toJson() const {
  return {{"date", date}, {"vendor", vendor}, {"customer", customer}, {"totalAmount", totalAmount},
          {"currency", currency}};
}

ModelFields InvoiceFields::toModelFields() const {
  ModelFields out;
  // Whitespace-only texts count as absent, so the model's empty string for a missing field gives
  // no value.
  if (auto d = present(date)) out.date = DocumentDate::parseISO(*d);
  out.vendor = present(vendor);
  out.customer = present(customer);
  if (auto a = present(totalAmount)) out.amount = amountFrom(*a);
  // Upper-cased here so every code reaches merge in one case.
  if (auto c = present(currency)) out.currency = text::toUtf8(text::upper(text::fromUtf8(*c)));
  return out;
}

std::string ModelServiceError::description() const {
  switch (kind) {
    case Kind::unreachable: return "unreachable(\"" + detail + "\")";
    case Kind::badStatus: return "badStatus(" + std::to_string(status) + ")";
    case Kind::malformedAnswer: return "malformedAnswer(\"" + detail + "\")";
  }
  // Reached only for a kind value outside the three named ones.
  return "unreachable";
}

namespace ModelPrompt {

std::string cut(std::string_view input) {
  icu::UnicodeString t = text::fromUtf8(input);
  auto bounds = text::graphemeBoundaries(t);
  // The boundary list holds both ends of the text, so n boundaries mean n - 1 grapheme clusters.
  const auto characters = static_cast<std::int64_t>(bounds.size()) - 1;
  // Below kCutFrom clusters the text goes out whole. Otherwise the first and last kCutKeep
  // clusters are kept with kCutJoiner between them, cut on cluster boundaries so no character is
  // split.
  if (characters < kCutFrom) return std::string(input);
  const std::int32_t headEnd = bounds[kCutKeep];
  const std::int32_t tailStart = bounds[bounds.size() - 1 - kCutKeep];
  return text::toUtf8(icu::UnicodeString(t, 0, headEnd)) + std::string(kCutJoiner) +
         text::toUtf8(icu::UnicodeString(t, tailStart));
}

std::string prompt(std::string_view text) { return std::string(kPrefix) + cut(text); }

}  // namespace ModelPrompt
}  // namespace tavelo

// Each field's presence flag is hashed before its value, so an absent field and a present one mix
// different data into the hash.
std::size_t std::hash<tavelo::ModelFields>::operator()(const tavelo::ModelFields& f) const noexcept {
  using tavelo::hashCombine;
  std::size_t h = 0;
  hashCombine(h, f.date.has_value());
  if (f.date) hashCombine(h, *f.date);
  hashCombine(h, f.vendor.has_value());
  if (f.vendor) hashCombine(h, *f.vendor);
  hashCombine(h, f.amount.has_value());
  if (f.amount) hashCombine(h, *f.amount);
  hashCombine(h, f.currency.has_value());
  if (f.currency) hashCombine(h, *f.currency);
  hashCombine(h, f.customer.has_value());
  if (f.customer) hashCombine(h, *f.customer);
  return h;
}
