/*
 * Tests ExtractionMerger, which combines the heuristic ExtractionResult with the fields a model
 * read. A model value counts only when the text shows it. A shown value that agrees raises the
 * field to 0.85. One that disagrees lowers it to 0.6 and keeps the field's value and origin. Into
 * an empty field it fills at 0.6 with origin model. Other tests cover how currency codes are found
 * in text, when confirm asks the model at all, and how cleanModelName tidies names before they are
 * compared or stored.
 */
#include "core/reading/ExtractionMerger.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

namespace M = ExtractionMerger;

// Builds a field through make with a heuristic origin unless told otherwise, so expected values
// are made the same way as the merger's.
template <class T>
ExtractedField<T> field(std::optional<T> v, double c, FieldOrigin o = FieldOrigin::heuristic) {
  return ExtractedField<T>::make(std::move(v), c, o);
}

// Dereferences the parse result, so only literals that parse may be passed.
Decimal dec(const char* s) { return *Decimal::parse(s); }

// A stand-in model that returns a fixed reading (or fails) and counts calls.
class FakeModel : public ModelFieldExtracting {
 public:
  explicit FakeModel(Result<ModelFields, ModelServiceError> answer) : m_answer(std::move(answer)) {}
  // Records every call and the text it was given, then returns the same answer each time, success
  // or failure.
  Result<ModelFields, ModelServiceError> extractFields(std::string_view text) override {
    ++calls;
    lastText = std::string(text);
    return m_answer;
  }
  int calls = 0;
  std::string lastText;

 private:
  Result<ModelFields, ModelServiceError> m_answer;
};

// The vendor in capitals with a legal suffix, a customer after "Facturé à", a numeric date and a
// comma amount: the model answers below are checked against these lines.
const char* const kInvoice =
    "BOULANGERIE MARTIN SAS\n"
    "  12 rue du Four, 69002 Lyon  \n"
    "Facture du 15/03/2024\n"
    "Facturé à : Jean Dupont\n"
    "Total 59,90 €\n";

TEST(ExtractionMergerTest, AmountsCountOnlyWhenTheTextShowsThem) {
  ExtractionResult h;
  h.amount = field<Decimal>(dec("59.90"), 0.6);
  struct Case { const char* what; std::optional<Decimal> model; ExtractedField<Decimal> out; };
  // A confirmed amount keeps the heuristic's value 59.90 and origin; only its confidence changes.
  const Case cases[] = {
      {"confirmed (59.9 equals 59,90)", dec("59.9"), field<Decimal>(dec("59.90"), 0.85)},
      {"zero is ignored", dec("0"), h.amount},
      {"negative is ignored", dec("-59.90"), h.amount},
      {"not in the text", dec("120.00"), h.amount},
      {"missing", std::nullopt, h.amount},
  };
  for (const auto& c : cases) {
    ModelFields m;
    m.amount = c.model;
    EXPECT_EQ(M::merge(h, m, kInvoice).amount, c.out) << c.what;
  }
  // A shown amount that differs weakens; into an empty field it fills at 0.6.
  ExtractionResult other;
  other.amount = field<Decimal>(dec("12.00"), 1.0, FieldOrigin::label);
  ModelFields m;
  m.amount = dec("59.90");
  EXPECT_EQ(M::merge(other, m, kInvoice).amount, field<Decimal>(dec("12"), 0.6, FieldOrigin::label));
  EXPECT_EQ(M::merge(ExtractionResult{}, m, kInvoice).amount, field<Decimal>(dec("59.9"), 0.6, FieldOrigin::model));
}

TEST(ExtractionMergerTest, DatesCountOnlyWhenTheTextShowsThem) {
  ModelFields m;
  m.date = DocumentDate::make(2024, 3, 15);
  auto filled = M::merge(ExtractionResult{}, m, kInvoice);
  EXPECT_EQ(filled.date, field(m.date, 0.6, FieldOrigin::model));

  // A heuristic date of 0.6 that the model repeats rises to 0.85. A labelled date the model
  // contradicts falls to 0.6 but stays labelled.
  ExtractionResult h;
  h.date = field(DocumentDate::make(2024, 3, 15), 0.6);
  EXPECT_EQ(M::merge(h, m, kInvoice).date, field(m.date, 0.85));
  h.date = field(DocumentDate::make(2024, 3, 16), 1.0, FieldOrigin::label);
  EXPECT_EQ(M::merge(h, m, kInvoice).date.confidence, 0.6);
  EXPECT_EQ(M::merge(h, m, kInvoice).date.origin, FieldOrigin::label);

  // A model date absent from the text leaves the field exactly as it was.
  m.date = DocumentDate::make(2023, 1, 1);  // not in the text
  EXPECT_EQ(M::merge(h, m, kInvoice).date, h.date);
}

TEST(ExtractionMergerTest, VendorRules) {
  const auto vendor = [](std::optional<std::string> v, double c, FieldOrigin o = FieldOrigin::heuristic) {
    return ExtractedField<std::string>::make(std::move(v), c, o);
  };
  // Each "字" is three bytes in UTF-8, so n of them make 3n bytes: 66 give 198 bytes and 67 give
  // 201, on either side of the 200-byte limit.
  const auto wide = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "字";
    return s;
  };
  struct Case {
    const char* what;
    ExtractedField<std::string> h;
    std::optional<std::string> modelVendor, modelCustomer;
    std::string text;
    ExtractedField<std::string> out;
  };
  // The rows show that the model's vendor matches the text after cleaning. It may appear as "ACME"
  // for "Acme SAS", or run together as "FREEMOBILE" for "Free Mobile". A heuristic vendor equal to
  // the model's customer, or a model vendor equal to its own customer, is treated as no vendor
  // confirmation.
  const Case cases[] = {
      {"the heuristics read the customer", vendor("Jean Dupont", 1.0, FieldOrigin::label), "Boulangerie Martin",
       "JEAN DUPONT", kInvoice, vendor("Jean Dupont", 0.6, FieldOrigin::label)},
      {"confirmed", vendor("Boulangerie Martin", 0.6), "Boulangerie Martin SAS", std::nullopt, kInvoice,
       vendor("Boulangerie Martin", 0.85)},
      {"contradicted", vendor("Lyon Pain", 1.0), "Boulangerie Martin", std::nullopt, kInvoice,
       vendor("Lyon Pain", 0.6)},
      {"filled, in display form", vendor(std::nullopt, 0.2), " Boulangerie Martin SAS. ", std::nullopt, kInvoice,
       vendor("Boulangerie Martin", 0.6, FieldOrigin::model)},
      {"the model named the customer as vendor", vendor(std::nullopt, 0.2), "Jean Dupont", "Jean Dupont", kInvoice,
       vendor(std::nullopt, 0.2)},
      {"shown by its key", vendor(std::nullopt, 0.2), "Acme SAS", std::nullopt, "Ticket\nACME\nTotal 3,00 €",
       vendor("Acme", 0.6, FieldOrigin::model)},
      {"shown with its words run together", vendor(std::nullopt, 0.2), "Free Mobile", std::nullopt,
       "FREEMOBILE\nForfait 19,99 €", vendor("Free Mobile", 0.6, FieldOrigin::model)},
      {"not in the text", vendor("Boulangerie Martin", 0.6), "Pâtisserie Durand", std::nullopt, kInvoice,
       vendor("Boulangerie Martin", 0.6)},
      {"one character is no name", vendor(std::nullopt, 0.2), "X", std::nullopt, "X\nTotal 3,00 €",
       vendor(std::nullopt, 0.2)},
      {"over 80 characters is no name", vendor(std::nullopt, 0.2), std::string(81, 'a'), std::nullopt,
       std::string(81, 'a'), vendor(std::nullopt, 0.2)},
      // 67 characters, but of three bytes each: 201 bytes.
      {"over 200 bytes is no name", vendor(std::nullopt, 0.2), wide(67), std::nullopt, wide(67) + "\n3,00 €",
       vendor(std::nullopt, 0.2)},
      {"200 bytes or fewer is a name", vendor(std::nullopt, 0.2), wide(66), std::nullopt, wide(66) + "\n3,00 €",
       vendor(wide(66), 0.6, FieldOrigin::model)},
  };
  for (const auto& c : cases) {
    ExtractionResult h;
    h.vendor = c.h;
    ModelFields m;
    m.vendor = c.modelVendor;
    m.customer = c.modelCustomer;
    EXPECT_EQ(M::merge(h, m, c.text).vendor, c.out) << c.what;
  }
}

TEST(ExtractionMergerTest, CurrencyCodesMustStandAsWordsOrSigns) {
  struct Case { const char* code; const char* text; bool shown; };
  // Matching upper-cases the text and allows digits next to the code, but not letters ("cadeau" is
  // no CAD). Signs stand for codes: "Fr." for CHF, "£", "¥" and "US$". Codes other than three
  // letters never match.
  const Case cases[] = {
      {"EUR", "Total 12,00 €", true},             // the sign
      {"EUR", "Total 12,00 EUR", true},
      {"EUR", "Total 12,00EUR", true},            // digits may touch the code
      {"EUR", "FOURNISSEUR : Dupont\nTotal 12,00", false},
      {"EUR", "Valeur 12,00", false},
      {"EUR", "Heure : 12:00", false},
      {"EUR", "eur.", true},                      // the text is upper-cased first
      {"CAD", "Un cadeau pour vous", false},
      {"CAD", "Total CAD 12.00", true},
      {"CHF", "Total Fr. 12.00", true},
      {"EURO", "12 EURO", false},                 // not three letters
      {"E1R", "E1R", false},
      {"GBP", "£12.00", true},
      {"JPY", "¥1200", true},
      {"USD", "US$ 12", true},
  };
  for (const auto& c : cases) EXPECT_EQ(M::currencyOccursInText(c.code, c.text), c.shown) << c.code << " in " << c.text;

  ExtractionResult h;  // currency missing
  ModelFields m;
  // A lower-case model code is stored upper-cased when it fills an empty currency.
  m.currency = "eur";
  EXPECT_EQ(M::merge(h, m, "Total 12,00 €").currency, field<std::string>("EUR", 0.6, FieldOrigin::model));
  h.currency = field<std::string>("EUR", 0.6);
  EXPECT_EQ(M::merge(h, m, "Total 12,00 €").currency, field<std::string>("EUR", 0.85));
  m.currency = "USD";
  // The text shows both € and $, so the model's USD is shown but disagrees: the heuristic EUR is
  // kept at 0.6. With no sign or code in the text, the field is left unchanged.
  EXPECT_EQ(M::merge(h, m, "Total 12,00 € (13,10 $)").currency, field<std::string>("EUR", 0.6));
  EXPECT_EQ(M::merge(h, m, "FOURNISSEUR\nTotal 12,00").currency, h.currency);
}

TEST(ExtractionMergerTest, ConfirmAsksTheModelOnlyWhenUnsure) {
  ExtractionResult sure;
  sure.date = field(DocumentDate::make(2024, 3, 15), 1.0, FieldOrigin::label);
  sure.vendor = field<std::string>("Boulangerie Martin", 0.8);
  sure.amount = field<Decimal>(dec("59.90"), 1.0, FieldOrigin::label);
  sure.currency = field<std::string>("EUR", 1.0, FieldOrigin::label);

  ModelFields answer;
  answer.vendor = "Boulangerie Martin";
  FakeModel model(answer);
  // The vendor's 0.8 meets a threshold of 0.8, so the model is not asked. At 0.9 it falls short
  // and exactly one call is made.
  EXPECT_EQ(M::confirm(sure, kInvoice, &model, 0.8), sure);
  EXPECT_EQ(model.calls, 0);

  // With no model the result is returned unchanged whatever the threshold.
  EXPECT_EQ(M::confirm(sure, kInvoice, nullptr, 0.9), sure);

  auto confirmed = M::confirm(sure, kInvoice, &model, 0.9);
  EXPECT_EQ(model.calls, 1);
  EXPECT_EQ(model.lastText, kInvoice);  // the text as extracted
  EXPECT_EQ(confirmed.vendor.confidence, 0.85);

  // A model error leaves the result unchanged, although the call was made.
  FakeModel broken(fail(ModelServiceError::unreachable("Connection")));
  EXPECT_EQ(M::confirm(sure, kInvoice, &broken, 0.9), sure);
  EXPECT_EQ(broken.calls, 1);
}

TEST(ExtractionMergerTest, CleanModelNames) {
  // Cleaning trims spaces, quotes, a trailing period and a legal suffix, and turns all-capital
  // words into capitalised ones. Two characters remain a name. A result of nothing or of one
  // character gives nullopt, and 80 characters are still accepted.
  EXPECT_EQ(M::cleanModelName("  «ACME SAS».\n"), "ACME");
  EXPECT_EQ(M::cleanModelName("BOULANGERIE MARTIN SARL"), "Boulangerie Martin");
  EXPECT_EQ(M::cleanModelName("Ab"), "Ab");
  EXPECT_EQ(M::cleanModelName(" . "), std::nullopt);
  EXPECT_EQ(M::cleanModelName("A."), std::nullopt);
  EXPECT_EQ(M::cleanModelName(std::string(80, 'b')), std::string(80, 'b'));
}

}  // namespace
}  // namespace tavelo
