/*
 * Checks the CSV export of filed documents against exact bytes: the header and byte order mark of
 * the excel and standard presets, the formula guard and quoting, decimal rounding, paths relative
 * to the library root, row order and file names. The helper doc builds a filed snapshot with
 * user-set fields at full confidence, and lines splits output on CR LF while checking that nothing
 * trails the last one.
 */
#include "core/export/CSVExporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace tavelo {
namespace {

using namespace CSVExporter;

// A library root under which most test paths lie, so their exported path comes out relative.
const std::filesystem::path kRoot = "/home/u/Factures";

// Every field is user-origin at confidence 1.0 and the currency is always EUR; a null amount means
// no amount, and the default SHA-256 is 64 'a' characters, which the row order tests vary to break
// ties.
DocumentSnapshot doc(std::optional<DocumentDate> date, std::optional<std::string> vendor, const char* amount,
                     std::filesystem::path path, std::string sha = std::string(64, 'a')) {
  ExtractionResult x;
  x.date = ExtractedField<DocumentDate>::make(date, 1.0, FieldOrigin::user);
  x.vendor = ExtractedField<std::string>::make(std::move(vendor), 1.0, FieldOrigin::user);
  x.amount = ExtractedField<Decimal>::make(amount ? Decimal::parse(amount) : std::nullopt, 1.0, FieldOrigin::user);
  x.currency = ExtractedField<std::string>::make(std::string("EUR"), 1.0, FieldOrigin::user);
  return DocumentSnapshot::make(Uuid::random(), std::move(sha), "/in/x.pdf", std::move(path), DocumentStatus::filed, x,
                                "", std::nullopt, std::nullopt, std::nullopt, 0, 1, std::nullopt);
}

std::optional<DocumentDate> day(int y, int m, int d) { return DocumentDate::make(y, m, d); }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Each CR LF ends one line and start moves past it, so a final fragment without CR LF is left
  // out and caught by the check below.
  for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    out.push_back(text.substr(start, at - start));
  EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
  return out;
}

// Only csvData of the excel preset starts with the UTF-8 byte order mark; csvText never carries
// it, and an empty list still yields the header line.
TEST(CSVExporterTest, EmptyExportIsTheHeaderWithByteOrderMarkForExcel) {
  EXPECT_EQ(csvData({}, CSVFormat::excel, kRoot), "\xEF\xBB\xBF" "date;fournisseur;montant;devise;chemin\r\n");
  EXPECT_EQ(csvData({}, CSVFormat::standard, std::nullopt), "date,fournisseur,montant,devise,chemin\r\n");
  EXPECT_EQ(csvText({}, CSVFormat::excel, kRoot), "date;fournisseur;montant;devise;chemin\r\n");
}

TEST(CSVExporterTest, LineBytesForBothPresets) {
  std::vector<DocumentSnapshot> docs = {doc(day(2026, 9, 3), "Acme", "59.99", kRoot / "2026/2026-09/a.pdf")};
  EXPECT_EQ(csvText(docs, CSVFormat::excel, kRoot),
            "date;fournisseur;montant;devise;chemin\r\n2026-09-03;Acme;59,99;EUR;2026/2026-09/a.pdf\r\n");
  EXPECT_EQ(csvText(docs, CSVFormat::standard, kRoot),
            "date,fournisseur,montant,devise,chemin\r\n2026-09-03,Acme,59.99,EUR,2026/2026-09/a.pdf\r\n");
}

// A cell starting with =, -, @, tab, + or CR first gets an apostrophe, then is quoted if it holds
// the separator, a double quote or a line break, with inner quotes doubled: +33, Paris becomes
// '+33, Paris, and under the comma-separated standard preset it is then quoted too.
TEST(CSVExporterTest, FormulaGuardThenQuoting) {
  struct Case {
    std::string vendor;
    CSVFormat format;
    std::string cell;
  };
  const Case cases[] = {
      {"=SUM(A1)", CSVFormat::excel, "'=SUM(A1)"},
      {"-Acme", CSVFormat::excel, "'-Acme"},
      {"@home", CSVFormat::excel, "'@home"},
      {"\tTab", CSVFormat::excel, "'\tTab"},
      {"+33, Paris", CSVFormat::standard, "\"'+33, Paris\""},
      {"+33, Paris", CSVFormat::excel, "'+33, Paris"},
      {"Dupont; fils", CSVFormat::excel, "\"Dupont; fils\""},
      {"Dupont; fils", CSVFormat::standard, "Dupont; fils"},
      {"Le \"Bon\" Coin", CSVFormat::standard, "\"Le \"\"Bon\"\" Coin\""},
      {"Le \"Bon\" Coin", CSVFormat::excel, "\"Le \"\"Bon\"\" Coin\""},
      {"Ligne\nDeux", CSVFormat::excel, "\"Ligne\nDeux\""},
      {"\r\nx", CSVFormat::excel, "\"'\r\nx\""},
      // "=" with a combining mark is one user-perceived character but still a formula.
      {"=\xcc\x81" "1+1", CSVFormat::excel, "'=\xcc\x81" "1+1"},
      {"a=1", CSVFormat::excel, "a=1"},
      {"", CSVFormat::excel, ""},
  };
  for (const auto& c : cases) {
    auto text = csvText({doc(day(2026, 1, 2), c.vendor, "1", "/x")}, c.format, std::nullopt);
    // The rest of the row is rebuilt around the cell, with the amount 1 written as 1,00 or 1.00 by
    // the preset.
    std::string sep = c.format.separator == U';' ? ";" : ",";
    std::string expected = "2026-01-02" + sep + c.cell + sep + (sep == ";" ? "1,00" : "1.00") + sep + "EUR" + sep +
                           "/x\r\n";
    EXPECT_TRUE(text.ends_with(expected)) << c.vendor << "\n" << text;
  }
}

// A leading minus on an amount is left as is, but an exported path starting with - still gets the
// apostrophe; with no root the path is written whole.
TEST(CSVExporterTest, AmountsAndPathsAreNotGuardedExceptPaths) {
  auto negative = doc(day(2026, 1, 1), "A", "-5.5", "-odd/x.pdf");
  auto text = csvText({negative}, CSVFormat::excel, std::nullopt);
  EXPECT_EQ(lines(text)[1], "2026-01-01;A;-5,50;EUR;'-odd/x.pdf");
}

TEST(CSVExporterTest, DecimalTextRoundsHalvesAwayFromZero) {
  const std::pair<const char*, const char*> cases[] = {
      {"59.99", "59,99"}, {"60", "60,00"}, {"-5.5", "-5,50"}, {"0.005", "0,01"},
      {"-0.005", "-0,01"}, {"59.999", "60,00"}, {"1234.5", "1234,50"}, {"0", "0,00"},
  };
  for (auto [in, out] : cases) {
    EXPECT_EQ(decimalText(*Decimal::parse(in), CSVFormat::excel), out) << in;
    std::string point = out;
    // The standard preset differs only in its decimal point, so each expectation is reused with
    // its comma swapped.
    point[point.find(',')] = '.';
    EXPECT_EQ(decimalText(*Decimal::parse(in), CSVFormat::standard), point) << in;
  }
}

// Paths are compared by components, not as text: Factures2 is not inside Factures, a trailing
// slash on the root changes nothing, an empty or missing root leaves the absolute path, and both
// sides are normalized first, so //, . and .. drop out.
TEST(CSVExporterTest, RelativePaths) {
  struct Case {
    std::filesystem::path current;
    std::optional<std::filesystem::path> root;
    std::string expected;
  };
  const Case cases[] = {
      {"/home/u/Factures/2026/2026-09/a.pdf", kRoot, "2026/2026-09/a.pdf"},
      {"/home/u/Factures/2026/2026-09/a.pdf", std::filesystem::path("/home/u/Factures/"), "2026/2026-09/a.pdf"},
      {"/home/u/Factures2/2026/a.pdf", kRoot, "/home/u/Factures2/2026/a.pdf"},
      {"/home/u/Autre/a.pdf", kRoot, "/home/u/Autre/a.pdf"},
      {"/home/u/Factures/2026/a.pdf", std::nullopt, "/home/u/Factures/2026/a.pdf"},
      {"/home/u/Factures/2026/a.pdf", std::filesystem::path(""), "/home/u/Factures/2026/a.pdf"},
      {"/home/u//Factures/./2026/../sans-date/a.pdf", kRoot, "sans-date/a.pdf"},
      {"/home/u/Factures/a.pdf", std::filesystem::path("/home/u/x/../Factures"), "a.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relativePath(doc(std::nullopt, std::nullopt, nullptr, c.current), c.root), c.expected) << c.current;
  }
}

// Rows sort by date ascending with undated rows last, then by vendor in plain code-point order (B,
// Zoé and ana before b, a missing vendor before b), then by relative path, then by SHA-256.
TEST(CSVExporterTest, RowOrder) {
  std::vector<DocumentSnapshot> docs = {
      doc(std::nullopt, "b", "1", kRoot / "sans-date/1.pdf"),
      doc(day(2026, 9, 3), "b", "1", kRoot / "x.pdf"),
      doc(std::nullopt, std::nullopt, "1", kRoot / "sans-date/2.pdf"),
      doc(day(2026, 9, 3), "B", "1", kRoot / "y.pdf"),
      doc(day(2025, 12, 31), "zzz", "1", kRoot / "z.pdf"),
      doc(day(2026, 9, 3), "b", "1", kRoot / "a.pdf", std::string(64, 'c')),
      doc(day(2026, 9, 3), "b", "1", kRoot / "a.pdf", std::string(64, 'b')),
      doc(day(2026, 9, 3), "Zoé", "1", kRoot / "q.pdf"),
      doc(day(2026, 9, 3), "ana", "1", kRoot / "q.pdf"),
  };
  auto out = lines(csvText(docs, CSVFormat::standard, kRoot));
  ASSERT_EQ(out.size(), 10u);
  const std::vector<std::string> expected = {
      "2025-12-31,zzz,1.00,EUR,z.pdf",  "2026-09-03,B,1.00,EUR,y.pdf",     "2026-09-03,Zoé,1.00,EUR,q.pdf",
      "2026-09-03,ana,1.00,EUR,q.pdf",  "2026-09-03,b,1.00,EUR,a.pdf",     "2026-09-03,b,1.00,EUR,a.pdf",
      "2026-09-03,b,1.00,EUR,x.pdf",    ",,1.00,EUR,sans-date/2.pdf",      ",b,1.00,EUR,sans-date/1.pdf",
  };
  EXPECT_EQ(std::vector<std::string>(out.begin() + 1, out.end()), expected);
  // The two a.pdf rows: the smaller SHA-256 first.
  EXPECT_TRUE(rowOrder(docs[6], docs[5], kRoot));
  EXPECT_FALSE(rowOrder(docs[5], docs[6], kRoot));
  // Composed and decomposed spellings of one vendor sort alike.
  auto composed = doc(day(2026, 1, 1), "\xc3\xa9", "1", "/a", std::string(64, 'a'));
  auto decomposed = doc(day(2026, 1, 1), "e\xcc\x81", "1", "/a", std::string(64, 'b'));
  // The vendors tie after normalization, so the hash decides: 'a' before 'b' puts the composed one
  // first, and the reverse is false, keeping the order strict.
  EXPECT_TRUE(rowOrder(composed, decomposed, std::nullopt));
  EXPECT_FALSE(rowOrder(decomposed, composed, std::nullopt));
}

// Sixty documents cycle through ten vendors, six paths, four amounts and five hashes, with every
// seventh undated, so ties abound; the whole export must equal the header plus each document's
// single-row export in stable rowOrder.
TEST(CSVExporterTest, AWholeExportIsEachDocumentsOwnLineInRowOrderBuiltInOneBufferOfItsExactSize) {
  const std::optional<std::string> vendors[] = {
      "Acme", "Zoé", "Zoe\xcc\x81", "\xff\xfe", "Le \"Bon\" Coin", "Dupont; fils", "a,b", "=SUM(A1)", "-x", std::nullopt,
  };
  const std::filesystem::path paths[] = {
      kRoot / "2026/2026-09/a.pdf", kRoot / "2026/2026-09/Zoe\xcc\x81.pdf", "/home/u/Factures2/b.pdf",
      "/home/u//Factures/./2026/../sans-date/c.pdf", kRoot / "-odd;\"x\".pdf", "/ailleurs/\xe2\x82\xac.pdf",
  };
  const char* amounts[] = {"59.99", "-5.5", nullptr, "1234567.005"};
  std::vector<DocumentSnapshot> docs;
  for (int i = 0; i < 60; ++i) {
    auto date = i % 7 == 0 ? std::nullopt : day(2026, 1 + i % 3, 1 + i % 2);
    docs.push_back(doc(date, vendors[i % std::size(vendors)], amounts[i % std::size(amounts)],
                       paths[i % std::size(paths)], std::string(64, static_cast<char>('a' + i % 5))));
  }
  std::vector<std::shared_ptr<const DocumentSnapshot>> shared;
  for (const auto& d : docs) shared.push_back(std::make_shared<const DocumentSnapshot>(d));
  std::vector<const DocumentSnapshot*> ordered;
  for (const auto& d : docs) ordered.push_back(&d);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const DocumentSnapshot* a, const DocumentSnapshot* b) { return rowOrder(*a, *b, kRoot); });

  for (const CSVFormat& format : {CSVFormat::excel, CSVFormat::standard}) {
    const std::string text = csvText(docs, format, kRoot);
    std::string expected = lines(csvText({}, format, kRoot))[0] + "\r\n";
    for (const DocumentSnapshot* d : ordered) expected += lines(csvText({*d}, format, kRoot))[1] + "\r\n";
    EXPECT_EQ(text, expected);
    const std::string data = csvData(docs, format, kRoot);
    // csvData is the byte order mark, for presets that include it, followed by csvText, and the
    // shared-pointer variant yields the same bytes.
    EXPECT_EQ(data, (format.includesBOM ? std::string(kByteOrderMark) : std::string()) + text);
    EXPECT_EQ(csvDataOfShared(shared, format, kRoot), data);
    // Sized ahead: the buffer never grew past what it holds.
    EXPECT_EQ(text.capacity(), text.size());
    EXPECT_EQ(data.capacity(), data.size());
  }
}

// A missing or empty first period gives the bare name; equal periods give one suffix, and
// different ones join both with an underscore.
TEST(CSVExporterTest, SuggestedFileName) {
  EXPECT_EQ(suggestedFileName(std::nullopt, std::string("2026-01")), "tavelo.csv");
  EXPECT_EQ(suggestedFileName(std::string(""), std::string("2026-01")), "tavelo.csv");
  EXPECT_EQ(suggestedFileName(std::string("2026-03"), std::string("2026-03")), "tavelo-2026-03.csv");
  EXPECT_EQ(suggestedFileName(std::string("2026-01"), std::string("2026-03")), "tavelo-2026-01_2026-03.csv");
}

// A format is its separator, decimal mark and BOM flag; equal fields mean equal formats and equal
// hashes, and any separator, a tab here, goes into the header.
TEST(CSVExporterTest, FormatsCompareAndHashByTheirThreeFields) {
  EXPECT_EQ(CSVFormat::excel, (CSVFormat{U';', U',', true}));
  EXPECT_NE(CSVFormat::excel, CSVFormat::standard);
  EXPECT_EQ(std::hash<CSVFormat>{}(CSVFormat::excel), std::hash<CSVFormat>{}(CSVFormat{U';', U',', true}));
  // Another dialect: tab-separated.
  CSVFormat tabs{U'\t', U'.', false};
  EXPECT_EQ(csvText({}, tabs, std::nullopt), "date\tfournisseur\tmontant\tdevise\tchemin\r\n");
}

}  // namespace
}  // namespace tavelo
