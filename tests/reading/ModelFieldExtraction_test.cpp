/*
 * Checks how the model's five text answers become typed fields, how long document text is cut
 * before it goes into the prompt, and the record's JSON schema and round trip. The answer helper
 * builds InvoiceFields from plain strings, and toModelFields turns them into an optional date,
 * vendor, amount, currency and customer. ModelPrompt::cut and ModelPrompt::prompt are tested by
 * counting user-perceived characters, and jsonSchema, toJson and fromJson are tested against each
 * other.
 */
#include "core/reading/ModelFieldExtraction.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/platform/Text.h"

namespace tavelo {
namespace {

// Arguments follow the order of InvoiceFields' members: date, vendor, customer, total, currency.
InvoiceFields answer(std::string date, std::string vendor, std::string customer, std::string total,
                     std::string currency) {
  return InvoiceFields{std::move(date), std::move(vendor), std::move(customer), std::move(total), std::move(currency)};
}

TEST(ModelFieldExtractionTest, AnswersBecomeTypedFields) {
  struct DateCase { const char* in; std::optional<DocumentDate> out; };
  // Only year-month-day answers give a date. Surrounding whitespace is trimmed and one-digit
  // months and days are accepted, while the day-first form, an impossible day such as 30 February,
  // and the empty answer give none.
  const DateCase dates[] = {{"2024-03-15 ", DocumentDate::make(2024, 3, 15)},
                            {"15/03/2024", std::nullopt},
                            {"2024-02-30", std::nullopt},
                            {"\n2024-3-5\n", DocumentDate::make(2024, 3, 5)},
                            {"", std::nullopt}};
  for (const auto& c : dates) EXPECT_EQ(answer(c.in, "", "", "", "").toModelFields().date, c.out) << c.in;

  struct AmountCase { const char* in; std::optional<Decimal> out; };
  // Space thousands separators, comma decimals and a trailing currency sign are all accepted.
  // These expectations also show that Decimal equality ignores trailing zeros: 59.9 equals 59.90.
  const AmountCase amounts[] = {{"1 234,50 €", Decimal::parse("1234.50")},
                                {"1234.50", Decimal::parse("1234.5")},
                                {"59.9", Decimal::parse("59.90")},
                                {"", std::nullopt},
                                {"N/A", std::nullopt},
                                {"-12,00", Decimal::parse("-12")}};
  for (const auto& c : amounts) EXPECT_EQ(answer("", "", "", c.in, "").toModelFields().amount, c.out) << c.in;

  // The currency is trimmed and upper-cased but not mapped to a code, so "euro" stays "EURO".
  EXPECT_EQ(answer("", "", "", "", " eur").toModelFields().currency, "EUR");
  EXPECT_EQ(answer("", "", "", "", "euro").toModelFields().currency, "EURO");
  EXPECT_EQ(answer("", "", "", "", "straße").toModelFields().currency, "STRASSE");  // full upper-casing

  // Answers made only of whitespace become absent fields, and the other answers are trimmed.
  // ModelFields lists date, vendor, amount, currency and customer.
  ModelFields f = answer("  ", " Acme SAS \n", "\tJean Dupont ", " \n", "   ").toModelFields();
  EXPECT_EQ(f, (ModelFields{std::nullopt, "Acme SAS", std::nullopt, std::nullopt, "Jean Dupont"}));
  EXPECT_EQ(answer(" ", "\n", "  ", "", "").toModelFields(), ModelFields{});
}

TEST(ModelFieldExtractionTest, LongTextsAreCutAroundTheJoiner) {
  const std::string exact(6000, 'a');
  // 6000 characters is still short enough to pass unchanged, and the prompt is just a header line
  // followed by the text.
  EXPECT_EQ(ModelPrompt::cut(exact), exact);
  EXPECT_EQ(ModelPrompt::prompt(exact), "Texte du document :\n" + exact);

  const std::string longer = std::string(3000, 'h') + "x" + std::string(3000, 't');  // 6001 characters
  const std::string cut = ModelPrompt::cut(longer);
  // For 6001 characters, the first 3000 and the last 3000 are kept and the middle is replaced by a
  // newline, an ellipsis and a newline, giving 3000 + 3 + 3000 = 6003 graphemes.
  EXPECT_EQ(cut, std::string(3000, 'h') + "\n\u2026\n" + std::string(3000, 't'));
  EXPECT_EQ(text::graphemeCount(text::fromUtf8(cut)), 6003);

  // Characters are user-perceived: "é" written as e + combining accent is one.
  std::string accents;
  // 6001 accented letters are 12002 code points but 6001 graphemes, so they are cut exactly like
  // 6001 ASCII letters, while 6000 of them stay whole.
  for (int i = 0; i < 6001; ++i) accents += "e\xCC\x81";
  EXPECT_EQ(text::graphemeCount(text::fromUtf8(ModelPrompt::cut(accents))), 6003);
  std::string fewer;
  for (int i = 0; i < 6000; ++i) fewer += "e\xCC\x81";
  EXPECT_EQ(ModelPrompt::cut(fewer), fewer);
}

TEST(ModelFieldExtractionTest, RecordSchemaAndStructuredContent) {
  auto schema = InvoiceFields::jsonSchema();
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["description"], "Champs d'une facture ou d'un reçu");
  std::vector<std::string> names;
  for (const auto& [name, value] : schema["properties"].items()) {
    names.push_back(name);
    EXPECT_EQ(value["type"], "string");
  }
  // Properties keep this fixed order, every one is a string, and all five are required.
  EXPECT_EQ(names, (std::vector<std::string>{"date", "vendor", "customer", "totalAmount", "currency"}));
  EXPECT_EQ(schema["required"].size(), 5u);
  EXPECT_EQ(schema["properties"]["totalAmount"]["description"],
            "Montant total TTC payé, nombre avec un point décimal (ex. 1234.50), ou chaîne vide");

  InvoiceFields f = answer("2024-01-02", "Acme", "", "12.00", "EUR");
  // A dump and parse round trip must give back equal fields. A number for totalAmount, a missing
  // key, or a JSON value that is not an object each make fromJson give an empty result.
  EXPECT_EQ(InvoiceFields::fromJson(nlohmann::json::parse(f.toJson().dump())), f);
  EXPECT_FALSE(InvoiceFields::fromJson(nlohmann::json::parse(R"({"date":"","vendor":"","customer":"","totalAmount":12,"currency":""})")));
  EXPECT_FALSE(InvoiceFields::fromJson(nlohmann::json::parse(R"({"date":"","vendor":"","customer":"","currency":""})")));
  EXPECT_FALSE(InvoiceFields::fromJson(nlohmann::json::parse(R"(["a"])")));
}

}  // namespace
}  // namespace tavelo
