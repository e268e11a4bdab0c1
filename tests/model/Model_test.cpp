/*
 * Checks the model's value types. ExtractedField caps missing values, and ExtractionResult's
 * threshold is taken over its four fields. The string lookups for the enums are exact.
 * DocumentSnapshot equality and hashing cover every field, and VendorFingerprint has a strict JSON
 * form.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/model/DocumentSnapshot.h"
#include "core/model/KnownVendor.h"

namespace tavelo {
namespace {

TEST(ExtractedFieldTest, MissingValuesAreCappedAndHaveNoOrigin) {
  // A field with no value is capped at confidence 0.2 and loses its origin. A requested 0.9
  // becomes 0.2, while 0.1 stays 0.1 because it is already under the cap.
  auto f = ExtractedField<std::string>::make(std::nullopt, 0.9, FieldOrigin::label);
  EXPECT_EQ(f.confidence, 0.2);
  EXPECT_EQ(f.origin, FieldOrigin::none);
  f = ExtractedField<std::string>::make(std::nullopt, 0.1, FieldOrigin::label);
  EXPECT_EQ(f.confidence, 0.1);
  EXPECT_EQ(f.origin, FieldOrigin::none);
  f = ExtractedField<std::string>::make("x", 0.9, FieldOrigin::label);
  EXPECT_EQ(f.confidence, 0.9);
  EXPECT_EQ(f.origin, FieldOrigin::label);
  // empty() gives no value at the weak confidence level.
  auto e = ExtractedField<Decimal>::empty();
  EXPECT_FALSE(e.value.has_value());
  EXPECT_EQ(e.confidence, Confidence::weak);
}

TEST(ExtractionResultTest, MeetsThresholdIsInclusive) {
  ExtractionResult r;
  r.date = ExtractedField<DocumentDate>::make(DocumentDate::make(2024, 1, 1), 1.0, FieldOrigin::label);
  r.vendor = ExtractedField<std::string>::make("Acme", 0.8, FieldOrigin::heuristic);
  r.amount = ExtractedField<Decimal>::make(Decimal::fromInteger(5), 1.0, FieldOrigin::label);
  r.currency = ExtractedField<std::string>::make("EUR", 0.8, FieldOrigin::heuristic);
  // The threshold is inclusive: vendor and currency sit at exactly 0.8 and pass. Lowering currency
  // to 0.6 fails the check and makes 0.6 the minimum over date, vendor, amount and currency.
  EXPECT_TRUE(r.meetsThreshold(0.8));
  r.currency.confidence = 0.6;
  EXPECT_FALSE(r.meetsThreshold(0.8));
  EXPECT_EQ(r.minConfidence(), 0.6);
}

TEST(RawValuesTest, AreExactAndCaseSensitive) {
  EXPECT_EQ(fieldOriginFromRawValue("vendorMemory"), FieldOrigin::vendorMemory);
  // Lookups match the exact stored spelling, so a capital letter or a leading space finds nothing.
  EXPECT_EQ(fieldOriginFromRawValue("Label"), std::nullopt);
  EXPECT_EQ(documentStatusFromRawValue("Inbox"), std::nullopt);
  EXPECT_EQ(documentStatusFromRawValue("failed"), DocumentStatus::failed);
  EXPECT_EQ(textMethodFromRawValue("pdfText"), TextMethod::pdfText);
  EXPECT_EQ(textMethodFromRawValue(" ocr"), std::nullopt);
}

TEST(DocumentSnapshotTest, CurrentLocationDefaultsToOriginalAndEqualityCoversEveryField) {
  // Giving no current location makes currentURL equal to originalURL, here /in/a.pdf.
  auto s = DocumentSnapshot::make(Uuid::random(), "ab", "/in/a.pdf", std::nullopt, DocumentStatus::inbox, {}, "t",
                                  TextMethod::plainText, std::nullopt, std::nullopt, 10.0, std::nullopt, std::nullopt);
  EXPECT_EQ(s.currentURL, s.originalURL);
  auto t = s;
  EXPECT_EQ(s, t);
  EXPECT_EQ(std::hash<DocumentSnapshot>{}(s), std::hash<DocumentSnapshot>{}(t));
  // Changing only error must break equality, so error takes part in == like the other fields.
  t.error = "boom";
  EXPECT_NE(s, t);
}

TEST(VendorFingerprintTest, JsonRoundTripAndStrictNumbers) {
  auto f = VendorFingerprint::fromJson(nlohmann::json::parse(R"({"grams":[5,5,7]})"));
  ASSERT_TRUE(f.has_value());
  // Repeated grams collapse in the set: [5,5,7] reads as {5,7} and writes back as two entries, and
  // that output reads back equal.
  EXPECT_EQ(f->grams, (std::unordered_set<std::uint32_t>{5, 7}));
  EXPECT_EQ(f->toJson()["grams"].size(), 2u);
  EXPECT_EQ(VendorFingerprint::fromJson(f->toJson()), f);
  EXPECT_TRUE(VendorFingerprint::fromJson(nlohmann::json::parse(R"({"grams":[4294967295]})")).has_value());
  // Each gram must be a whole number within uint32. 4294967295 is accepted, while one more, a
  // negative, a fraction or a quoted number is refused. A misspelt key or a bare array is refused
  // too.
  for (const char* bad : {R"({"grams":[4294967296]})", R"({"grams":[-1]})", R"({"grams":[1.5]})",
                          R"({"grams":["1"]})", R"({"gram":[1]})", R"([1,2])"})
    EXPECT_FALSE(VendorFingerprint::fromJson(nlohmann::json::parse(bad)).has_value()) << bad;
  VendorFingerprint a{{1, 2, 3}}, b{{3, 2, 1}};
  // The same grams added in a different order hash the same.
  EXPECT_EQ(std::hash<VendorFingerprint>{}(a), std::hash<VendorFingerprint>{}(b));
}

}  // namespace
}  // namespace tavelo
