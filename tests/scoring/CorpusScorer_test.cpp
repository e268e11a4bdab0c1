/*
 * Tests the corpus scoring path. CorpusManifest decodes expected.json, which lists each file with
 * its expected date, vendor aliases, amount and currency. CorpusScorer.run loads that manifest
 * from a directory and reads each listed file through a TextExtracting object. It parses the text
 * with the DocumentParser it was given, may pass the text to a ModelFieldExtracting object, and
 * scores the outcome as a DocumentScore. CorpusReport gathers the scores, counts auto-filed
 * documents against a threshold and renders the totals. Fake extractor and model classes record
 * what they are asked, so the tests can check which paths and texts were requested.
 */
#include "core/scoring/CorpusScorer.h"

#include <gtest/gtest.h>

#include <map>

#include "core/intake/Options.h"
#include "tests/support/TempDir.h"

namespace tavelo {
namespace {

using testing::TempDir;
using testing::writeFile;

// Wraps an optional value in an ExtractedField through its make factory, with confidence c and
// origin o, which is label unless given.
template <class T>
ExtractedField<T> field(std::optional<T> v, double c, FieldOrigin o = FieldOrigin::label) {
  return ExtractedField<T>::make(std::move(v), c, o);
}

// Builds an expectation whose sixth member, the note filled by decoding, is left empty.
CorpusExpectation expect(std::string file, std::optional<std::string> date, std::vector<std::string> vendor,
                         std::optional<std::string> amount, std::optional<std::string> currency) {
  return CorpusExpectation{std::move(file), std::move(date), std::move(vendor), std::move(amount),
                           std::move(currency), std::nullopt};
}

// Every field gets the same confidence c, 1.0 by default, and origin label.
ExtractionResult result(std::optional<DocumentDate> date, std::optional<std::string> vendor,
                        std::optional<std::string> amount, std::optional<std::string> currency, double c = 1.0) {
  ExtractionResult r;
  r.date = field(date, c);
  r.vendor = field(std::move(vendor), c);
  // The amount text goes through Decimal::parse, so an unparsable text leaves the amount empty.
  r.amount = field(amount ? Decimal::parse(*amount) : std::nullopt, c);
  r.currency = field(std::move(currency), c);
  return r;
}

// Texts by file name; any other name is unreadable. Counts what it was asked.
class FakeExtractor : public TextExtracting {
 public:
  // Keyed by bare file name, so the directory part of a requested path never affects the lookup.
  std::map<std::string, std::string> texts;
  // Declared mutable because extractText is const. It records every requested path in order,
  // including paths that then fail.
  mutable std::vector<std::filesystem::path> asked;

  Result<ExtractedText, TextExtractionError> extractText(const std::filesystem::path& location) const override {
    asked.push_back(location);
    auto it = texts.find(location.filename().string());
    // Any name without a text fails as unreadable, which is how the missing-file test gets its
    // error.
    if (it == texts.end()) return fail(TextExtractionError::unreadable(location));
    return ExtractedText{it->second, TextMethod::plainText, 1};
  }
};

// Returns the same answer to every call and records each text it was given.
class FakeModel : public ModelFieldExtracting {
 public:
  ModelFields answer;
  std::vector<std::string> asked;
  Result<ModelFields, ModelServiceError> extractFields(std::string_view text) override {
    asked.emplace_back(text);
    return answer;
  }
};

TEST(CorpusManifestTest, DecodesEntriesAndRefusesWrongShapes) {
  // The first entry has an unknown "extra" key and still decodes. The second has a null date and
  // an empty vendor list, and both are accepted.
  auto m = CorpusManifest::decode(R"({"documents":[
      {"file":"a.txt","vendor":["Acme","ACME SAS"],"date":"2024-03-05","amount":"59.90","currency":"eur",
       "note":"n","extra":42},
      {"file":"b.pdf","vendor":[],"date":null}]})");
  ASSERT_TRUE(m) << m.error().description();
  ASSERT_EQ(m->documents.size(), 2u);
  // The currency stays as written ("eur"), so decoding does not change case.
  EXPECT_EQ(m->documents[0],
            (CorpusExpectation{"a.txt", "2024-03-05", {"Acme", "ACME SAS"}, "59.90", "eur", "n"}));
  EXPECT_EQ(m->documents[1], expect("b.pdf", std::nullopt, {}, std::nullopt, std::nullopt));

  // Every malformed manifest must fail with Kind::invalid. This includes a top-level array, a
  // missing "documents" key and truncated JSON.
  for (const char* bad : {
           R"({"documents":[{"file":"a.txt"}]})",                               // no vendor
           R"({"documents":[{"vendor":[]}]})",                                  // no file
           R"({"documents":[{"file":"a.txt","vendor":[],"amount":59.9}]})",     // amount as a number
           R"({"documents":[{"file":"a.txt","vendor":"Acme"}]})",               // vendor not a list
           R"({"documents":[{"file":"a.txt","vendor":[1]}]})",
           R"({"docs":[]})",
           R"([])",
           "{",
       }) {
    auto decoded = CorpusManifest::decode(bad);
    ASSERT_FALSE(decoded) << bad;
    EXPECT_EQ(decoded.error().kind, CorpusError::Kind::invalid) << bad;
  }

  TempDir dir;
  // With no manifest in the directory, load fails as unreadable, not as invalid.
  auto missing = CorpusManifest::load(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CorpusError::Kind::unreadable);
}

TEST(DocumentScoreTest, FieldsAreComparedAsTheManifestMeansThem) {
  struct Case {
    const char* what;
    CorpusExpectation e;
    ExtractionResult r;
    bool date, vendor, amount, currency;
  };
  const auto d = [](int y, int m, int day) { return DocumentDate::make(y, m, day); };
  // A date text without zero padding matches the same day. A vendor with a legal form matches its
  // bare alias. "59,90" is read as 59, so 59.90 fails and 59 passes. Expecting nothing while
  // reading something fails every field. An expectation that cannot be read expects nothing. One
  // matching alias is enough.
  const Case cases[] = {
      {"all right", expect("f", "2024-3-5", {"Acme"}, "59.90", "eur"),
       result(d(2024, 3, 5), "ACME SAS", "59.9", "EUR"), true, true, true, true},
      {"59,90 reads as 59", expect("f", "2024-03-05", {"Acme"}, "59,90", "EUR"),
       result(d(2024, 3, 5), "Acme", "59.90", "EUR"), true, true, false, true},
      {"59,90 does match 59", expect("f", std::nullopt, {}, "59,90", std::nullopt),
       result(std::nullopt, std::nullopt, "59", std::nullopt), true, true, true, true},
      {"nothing expected, something read", expect("f", std::nullopt, {}, std::nullopt, std::nullopt),
       result(d(2024, 1, 1), "Acme", "1", "EUR"), false, false, false, false},
      {"unreadable expectations expect nothing", expect("f", "mars 2024", {}, "n/a", std::nullopt),
       result(std::nullopt, std::nullopt, std::nullopt, std::nullopt), true, true, true, true},
      {"another vendor, another day", expect("f", "2024-03-05", {"Acme", "Globex"}, "10", "USD"),
       result(d(2024, 3, 6), "Initech", "10.00", "EUR"), false, false, true, false},
      {"an alias accepted", expect("f", std::nullopt, {"Acme", "Globex"}, std::nullopt, std::nullopt),
       result(std::nullopt, "GLOBEX CORP", std::nullopt, std::nullopt), true, true, true, true},
  };
  for (const auto& c : cases) {
    // Built with plainText as the method and no error. Only the four verdict flags are checked.
    DocumentScore s(c.e, c.r, TextMethod::plainText, std::nullopt);
    EXPECT_EQ(s.dateOK, c.date) << c.what;
    EXPECT_EQ(s.vendorOK, c.vendor) << c.what;
    EXPECT_EQ(s.amountOK, c.amount) << c.what;
    EXPECT_EQ(s.currencyOK, c.currency) << c.what;
  }
  // leadingDecimal reads a number at the start of the text. "59.90 EUR" gives 59.9, "1e2" gives
  // 100, and a dangling "12e" gives 12. Text that starts with a non-digit, or empty text, gives
  // nullopt.
  EXPECT_EQ(leadingDecimal("59.90 EUR"), Decimal::parse("59.9"));
  EXPECT_EQ(leadingDecimal("-3.5"), Decimal::parse("-3.5"));
  EXPECT_EQ(leadingDecimal("1e2"), Decimal::parse("100"));
  EXPECT_EQ(leadingDecimal("12e"), Decimal::parse("12"));
  EXPECT_EQ(leadingDecimal("€12"), std::nullopt);
  EXPECT_EQ(leadingDecimal(""), std::nullopt);
}

TEST(CorpusReportTest, EmptyReport) {
  CorpusReport report;
  report.threshold = 0.8;
  // With no documents, every rate prints as 0.0 % and the filing line as 0/0.
  EXPECT_EQ(report.render(true),
            "Documents : 0\n"
            "Date      :   0.0 %\n"
            "Fournisseur:   0.0 %\n"
            "Montant   :   0.0 %\n"
            "Devise    :   0.0 %\n"
            "Classés auto (seuil 0.8) : 0/0, dont faux : 0\n");
}

TEST(CorpusReportTest, VerboseLinesRatesAndWrongAutoFiling) {
  CorpusReport report;
  // The first document has every confidence at 1.0 and is filed automatically. The second has one
  // field at 0.5499999999999999 and stays in the inbox.
  report.threshold = 1.0;
  // Sure of everything but wrong about the vendor: filed, and wrongly.
  report.documents.emplace_back(expect("a.txt", "2024-03-15", {"Acme", "Acme SAS"}, "59.90", "EUR"),
                                result(DocumentDate::make(2024, 3, 15), "Globex", "59.9", "EUR"), TextMethod::pdfText,
                                std::nullopt);
  // Right and unsure: left in the inbox.
  ExtractionResult unsure = result(DocumentDate::make(2024, 1, 2), "Initech", "12", "USD");
  // This value reappears unrounded in the verbose render below, so the render must keep its full
  // precision.
  unsure.vendor.confidence = 0.5499999999999999;
  report.documents.emplace_back(expect("sub/b.txt", "2024-01-02", {"Initech"}, "12", "usd"), unsure,
                                TextMethod::plainText, std::nullopt);
  // Unreadable: nothing read; right only where nothing was expected.
  report.documents.emplace_back(expect("c.pdf", std::nullopt, {}, "3.00", std::nullopt), ExtractionResult{},
                                std::nullopt, "unreadable(file:///corpus/c.pdf)");
  // Only the first document is auto-filed, and its vendor is wrong, so each list holds one entry.
  EXPECT_EQ(report.autoFiled().size(), 1u);
  EXPECT_EQ(report.wrongAutoFiled().size(), 1u);

  // Each document gets a header: AUTO or inbox, its path, then its method in brackets or ERREUR
  // with the error. A ✓ or ✗ line per field follows, with the value read, its confidence and the
  // expected text. An empty result shows dashes with confidence 0.2. The vendor rate is 2/3, or
  // 66.7 %, because the first vendor is wrong. The amount rate is also 2/3, because nothing was
  // read where 3.00 was expected.
  EXPECT_EQ(report.render(true),
            "AUTO  a.txt [pdfText]\n"
            "   date \u2713 2024-03-15 (1.0) attendu 2024-03-15\n"
            "   four \u2717 Globex (1.0) attendu Acme|Acme SAS\n"
            "   mont \u2713 59.9 (1.0) attendu 59.90\n"
            "   dev  \u2713 EUR (1.0) attendu EUR\n"
            "inbox sub/b.txt [plainText]\n"
            "   date \u2713 2024-01-02 (1.0) attendu 2024-01-02\n"
            "   four \u2713 Initech (0.5499999999999999) attendu Initech\n"
            "   mont \u2713 12 (1.0) attendu 12\n"
            "   dev  \u2713 USD (1.0) attendu usd\n"
            "inbox c.pdf ERREUR unreadable(file:///corpus/c.pdf)\n"
            "   date \u2713 \u2014 (0.2) attendu \u2014\n"
            "   four \u2713 \u2014 (0.2) attendu \n"
            "   mont \u2717 \u2014 (0.2) attendu 3.00\n"
            "   dev  \u2713 \u2014 (0.2) attendu \u2014\n"
            "Documents : 3\n"
            "Date      : 100.0 %\n"
            "Fournisseur:  66.7 %\n"
            "Montant   :  66.7 %\n"
            "Devise    : 100.0 %\n"
            "Classés auto (seuil 1.0) : 1/3, dont faux : 1\n");
}

// Manifest paths that climb out with "..", an absolute path, and a path that enters sub and then
// leaves are each recorded as fileOutsideCorpus.
TEST(CorpusScorerTest, FilesOutsideTheCorpusAreRefusedAndMissingOnesRecorded) {
  TempDir dir;
  writeFile(dir / "expected.json", R"({"documents":[
      {"file":"../outside.txt","vendor":[]},
      {"file":"/etc/hostname","vendor":[]},
      {"file":"sub/../../outside.txt","vendor":[]},
      {"file":"missing.txt","vendor":["Acme"],"amount":"12.00"}]})");
  auto extractor = std::make_shared<FakeExtractor>();
  // The arguments are a parser with EUR as its default currency, the extractor, threshold 0.8 and
  // no model.
  CorpusScorer scorer{DocumentParser{"EUR"}, extractor, 0.8, nullptr};
  auto report = scorer.run(dir.path());
  ASSERT_TRUE(report) << report.error().description();
  ASSERT_EQ(report->documents.size(), 4u);
  EXPECT_EQ(report->documents[0].error, "fileOutsideCorpus(\"../outside.txt\")");
  EXPECT_EQ(report->documents[1].error, "fileOutsideCorpus(\"/etc/hostname\")");
  EXPECT_EQ(report->documents[2].error, "fileOutsideCorpus(\"sub/../../outside.txt\")");
  // Only the path that stays inside the corpus reaches the extractor.
  ASSERT_EQ(extractor->asked.size(), 1u);  // only the name inside the corpus was read
  EXPECT_EQ(extractor->asked[0], dir / "missing.txt");

  const DocumentScore& missing = report->documents[3];
  // A failed read stores the error's plainDescription, an empty result and no method.
  EXPECT_EQ(missing.error, TextExtractionError::unreadable(dir / "missing.txt").plainDescription());
  EXPECT_EQ(missing.result, ExtractionResult{});
  EXPECT_FALSE(missing.method);
  // With nothing read, only fields where nothing was expected are right. Date and currency pass.
  // The expected vendor and the 12.00 amount fail.
  EXPECT_TRUE(missing.dateOK);
  EXPECT_FALSE(missing.vendorOK);
  EXPECT_FALSE(missing.amountOK);
  EXPECT_TRUE(missing.currencyOK);
  // The verbose render puts the stored error after ERREUR on the header line.
  EXPECT_NE(report->render(true).find("inbox missing.txt ERREUR " + *missing.error + "\n"), std::string::npos);
}

TEST(CorpusScorerTest, AsksTheModelWithTheExtractedTextWhenUnsure) {
  TempDir dir;
  writeFile(dir / "expected.json", R"({"documents":[{"file":"a.txt","vendor":["Acme"]}]})");
  auto extractor = std::make_shared<FakeExtractor>();
  extractor->texts["a.txt"] = "ACME\r\nfacture\r\n";
  auto model = std::make_shared<FakeModel>();
  // With a model present, the extracted text reaches it unchanged, CRLF line ends included. The
  // method is still the one the extractor reported.
  CorpusScorer scorer{DocumentParser{"EUR"}, extractor, 0.8, model};
  auto report = scorer.run(dir.path());
  ASSERT_TRUE(report);
  ASSERT_EQ(model->asked.size(), 1u);
  EXPECT_EQ(model->asked[0], "ACME\r\nfacture\r\n");
  EXPECT_EQ(report->documents[0].method, TextMethod::plainText);
}

TEST(CorpusScorerTest, UnreadableManifestEndsTheRun) {
  TempDir dir;
  CorpusScorer scorer{DocumentParser{"EUR"}, std::make_shared<FakeExtractor>(), 0.8, nullptr};
  // An empty directory has no manifest, so the run fails. A manifest entry without a vendor list
  // then fails the whole run with invalid.
  EXPECT_FALSE(scorer.run(dir.path()));
  writeFile(dir / "expected.json", R"({"documents":[{"file":"a.txt"}]})");
  auto report = scorer.run(dir.path());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind, CorpusError::Kind::invalid);
}

// The shipped corpus, read as the application reads.
TEST(CorpusScorerTest, ShippedCorpus) {
  // Default LibraryOptions supply the parser's currency and configure the real extractor.
  const LibraryOptions options;
  CorpusScorer scorer{DocumentParser{options.defaultCurrency},
                      std::make_shared<TextExtractor>(makeTextExtractor(options)), 0.8, nullptr};
  // The corpus is read from tests/corpus under the directory named by TAVELO_SOURCE_DIR.
  auto report = scorer.run(std::filesystem::path(TAVELO_SOURCE_DIR) / "tests" / "corpus");
  ASSERT_TRUE(report) << report.error().description();
  ASSERT_EQ(report->documents.size(), 4u);
  for (const auto& s : report->documents) {
    EXPECT_FALSE(s.error) << s.expectation.file << ": " << *s.error;
    // A failing document prints the whole verbose render, so every verdict is visible.
    EXPECT_TRUE(s.allOK()) << report->render(true);
  }
  // The fourth corpus document must be read as PDF text.
  EXPECT_EQ(report->documents[3].method, TextMethod::pdfText);
  const std::string text = report->render(false);
  // rfind at position 0 checks that the non-verbose render begins with the document count.
  EXPECT_EQ(text.rfind("Documents : 4\n", 0), 0u) << text;
}

}  // namespace
}  // namespace tavelo
