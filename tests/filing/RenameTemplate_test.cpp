/*
 * Tests the rename template, which parses a pattern of literal text and brace tokens into segments
 * and renders a file name from RenameFields and an extension. The render helper parses and then
 * renders. When parsing fails, EXPECT records the failure and the default pattern is rendered
 * instead, so one bad case does not stop the test. The cases pin down how each field is cleaned or
 * replaced by a French fallback word, how separators are trimmed from the stem, and how long names
 * are cut to 200 bytes without splitting a character.
 */
#include "core/filing/RenameTemplate.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tavelo {
namespace {

RenameTemplate parse(std::string_view pattern) {
  auto t = RenameTemplate::parsePattern(pattern);
  EXPECT_TRUE(t.ok()) << pattern;
  return t.ok() ? *t : *RenameTemplate::parsePattern(RenameTemplate::defaultPattern);
}

// Currency and invoiceNumber are left unset, so only date, vendor and amount have values.
RenameFields edf() {
  RenameFields f;
  f.date = DocumentDate::make(2026, 9, 3);
  f.vendor = "EDF";
  f.amount = Decimal::parse("59.99");
  return f;
}

std::string render(std::string_view pattern, const RenameFields& fields, std::string_view extension = "pdf") {
  return RenameTemplate::renderFileName(fields, extension, parse(pattern));
}

TEST(RenameTemplateTest, ParseErrorsComeInOrder) {
  using Kind = RenameTemplateError::Kind;
  struct Case {
    const char* pattern;
    Kind kind;
    const char* name;
  };
  // Errors are checked in this order: an empty pattern, then brace balance, then unknown tokens,
  // then a missing {ext}; the last case shows that an unknown token wins even when {ext} is absent
  // too. A "{" inside a token becomes part of its name, and date formats reject capital Y, five
  // y's, an empty format and non-ASCII letters.
  const Case cases[] = {
      {"", Kind::emptyPattern, ""},
      {"{vendor", Kind::unbalancedBraces, ""},
      {"}{vendor}{ext}{", Kind::unbalancedBraces, ""},
      {"{vendor}.pdf", Kind::missingExtensionToken, ""},
      {"{Vendor}.{ext}", Kind::unknownToken, "Vendor"},
      {"{date:}.{ext}", Kind::unknownToken, "date:"},
      {"{date:YYYY}.{ext}", Kind::unknownToken, "date:YYYY"},
      {"{date:yyyy-mé}.{ext}", Kind::unknownToken, "date:yyyy-mé"},
      {"{date:yyyyy}.{ext}", Kind::unknownToken, "date:yyyyy"},
      {"{}.{ext}", Kind::unknownToken, ""},
      {"{a{b}}", Kind::unknownToken, "a{b"},
      {"{nope}", Kind::unknownToken, "nope"},  // before the missing {ext}
  };
  for (const auto& c : cases) {
    auto t = RenameTemplate::parsePattern(c.pattern);
    ASSERT_FALSE(t.ok()) << c.pattern;
    EXPECT_EQ(t.error(), (RenameTemplateError{c.kind, c.name})) << c.pattern;
  }
}

TEST(RenameTemplateTest, ParsesPlaceholdersAnywhere) {
  // {ext} may stand anywhere and tokens may touch, and a date format may hold "/", "." and spaces;
  // pattern() gives back the text unchanged.
  for (const char* pattern : {"{date:yyyy/MM}_{ext}", "{ext}_{vendor}", "{date}{vendor}{amount}{currency}{number}.{ext}",
                              "x{date:dd.MM.yy 1}{ext}"}) {
    auto t = RenameTemplate::parsePattern(pattern);
    ASSERT_TRUE(t.ok()) << pattern;
    EXPECT_EQ(t->pattern(), pattern);
  }
  auto t = parse("a{date}b{ext}");
  using Token = RenameTemplate::Token;
  // A bare {date} is stored with the format "yyyy-MM-dd", and {ext} is stored with an empty
  // argument.
  EXPECT_EQ(t.segments(), (std::vector<RenameTemplate::Segment>{RenameTemplate::Literal{"a"},
                                                                 Token{Token::Kind::date, "yyyy-MM-dd"},
                                                                 RenameTemplate::Literal{"b"},
                                                                 Token{Token::Kind::ext, ""}}));
  EXPECT_EQ(RenameTemplate::defaultPattern.size(), 38u);
  EXPECT_EQ(std::hash<RenameTemplate>{}(parse("{ext}")), std::hash<RenameTemplate>{}(parse("{ext}")));
}

TEST(RenameTemplateTest, RendersTheDefaultPattern) {
  const std::string pattern(RenameTemplate::defaultPattern);
  // The extension is trimmed and lowercased, so "PDF " and ".pdf" both give "pdf"; when fields are
  // missing, the words "sans-date", "inconnu" and "montant-inconnu" take their place.
  EXPECT_EQ(render(pattern, edf(), "PDF "), "2026-09_EDF_59,99.pdf");
  EXPECT_EQ(render(pattern, edf(), ".pdf"), "2026-09_EDF_59,99.pdf");
  EXPECT_EQ(render(pattern, RenameFields{}, "pdf"), "sans-date_inconnu_montant-inconnu.pdf");
}

TEST(RenameTemplateTest, DateFormats) {
  struct Case {
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {"{date}.{ext}", "2026-09-03.pdf"},
      {"{date:dd-MM-yy}.{ext}", "03-09-26.pdf"},
      {"{date:yyyy/MM}.{ext}", "2026/09.pdf"},  // the filer refuses it; the renderer keeps it
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.pattern, edf()), c.expected) << c.pattern;
}

TEST(RenameTemplateTest, CleansVendorNames) {
  struct Case {
    std::optional<std::string> vendor;
    const char* expected;
  };
  const Case cases[] = {
      {" Boulangerie  Dupont / Fils. ", "Boulangerie Dupont - Fils"},
      {"...", "inconnu"},
      {"   ", "inconnu"},
      {std::nullopt, "inconnu"},
      {"A:B*C?D<E>F|G\"H\\I", "A-B-C-D-E-F-G-H-I"},
      {"Tab\there\r\nx", "Tab-here-x"},
      {"Cafe\xCC\x81", "Caf\xC3\xA9"},  // composed (NFC)
      {"..Point.", "Point"},
  };
  for (const auto& c : cases) {
    RenameFields f;
    f.vendor = c.vendor;
    EXPECT_EQ(render("{vendor}.{ext}", f), std::string(c.expected) + ".pdf") << c.vendor.value_or("(none)");
  }

  RenameFields f;
  f.vendor = std::string(59, 'a') + ".bcd";  // cut at 60 characters: the "." that ends up last stays
  EXPECT_EQ(render("{vendor}_{ext}", f), std::string(59, 'a') + "..pdf");
  // 58 e's plus two é's make 60 characters, so the cut drops "xyz" and does not split a byte
  // sequence.
  f.vendor = std::string(58, 'e') + "\xC3\xA9\xC3\xA9xyz";  // é counts as one character
  EXPECT_EQ(render("{vendor}_{ext}", f), std::string(58, 'e') + "\xC3\xA9\xC3\xA9.pdf");
}

TEST(RenameTemplateTest, AmountsCurrencyAndNumber) {
  struct Case {
    const char* amount;
    const char* expected;
  };
  // Amounts are given two decimals with a comma and no thousands separator, and ties round away
  // from zero; for example, "59.995" gives "60,00" and "-1.005" gives "-1,01".
  const Case cases[] = {{"59.99", "59,99"}, {"60", "60,00"},   {"1234567.891", "1234567,89"}, {"59.995", "60,00"},
                        {"-3.5", "-3,50"},  {"-1.005", "-1,01"}, {"0.001", "0,00"}};
  for (const auto& c : cases) {
    RenameFields f;
    f.amount = Decimal::parse(c.amount);
    EXPECT_EQ(render("x{amount}.{ext}", f), std::string("x") + c.expected + ".pdf") << c.amount;
  }

  RenameFields f;
  f.amount = Decimal::parse("-5");
  // The minus sign disappears because it is a separator at the start of the stem, and leading
  // separators are trimmed.
  EXPECT_EQ(render("{amount}_{vendor}.{ext}", f), "5,00_inconnu.pdf");

  f.currency = "EUR/USD";
  f.invoiceNumber = "F/2026/01";
  // "/" in the number and the currency becomes "-"; when both are empty, the stem is empty and
  // "document" takes its place.
  EXPECT_EQ(render("{number}_{currency}.{ext}", f), "F-2026-01_EUR-USD.pdf");
  EXPECT_EQ(render("{number}{currency}.{ext}", RenameFields{}), "document.pdf");
}

TEST(RenameTemplateTest, StemAndSuffixRules) {
  struct Case {
    const char* pattern;
    const char* extension;
    const char* expected;
  };
  // The stem is the text before the first {ext}, with separators trimmed from its ends, and the
  // suffix is "." plus the extension plus the literal after it; an empty stem becomes "document",
  // as in "{ext}_{vendor}".
  const Case cases[] = {
      {"{vendor}.{ext}", "", "EDF."},
      {"{ext}", "pdf", "document.pdf"},
      {".{ext}", "pdf", "document.pdf"},
      {"{vendor}.{ext}.bak", "pdf", "EDF.pdf.bak"},
      {"{vendor}.{ext}-{ext}", "pdf", "EDF.pdf"},
      {"{ext}_{vendor}", "pdf", "document.pdfEDF"},
      {"__{vendor}--__.{ext}", "pdf", "EDF.pdf"},
      {"{vendor}_-_{date:}", "pdf", nullptr},  // does not parse: skipped
      {"..{vendor}...{ext}", "pdf", "EDF...pdf"},
  };
  for (const auto& c : cases) {
    if (!c.expected) continue;
    EXPECT_EQ(render(c.pattern, edf(), c.extension), c.expected) << c.pattern;
  }
}

TEST(RenameTemplateTest, LongNamesAreCutInsideTheStem) {
  RenameFields f = edf();
  std::string literal(250, 'x');
  std::string name = render(literal + "{ext}", f);
  // The 250 x's are cut to 196 so that, with ".pdf", the name is exactly 200 bytes.
  EXPECT_EQ(name.size(), 200u);
  EXPECT_EQ(name, std::string(196, 'x') + ".pdf");

  std::string exact(196, 'y');
  EXPECT_EQ(render(exact + ".{ext}", f), exact + ".pdf");

  // Multi-byte characters are never split.
  std::string accents;
  for (int i = 0; i < 120; ++i) accents += "\xC3\xA9";
  name = render(accents + "{ext}", f);
  EXPECT_LE(name.size(), 200u);
  // 120 é's take 240 bytes, and cutting at 196 bytes leaves 98 whole é's.
  EXPECT_EQ(name, accents.substr(0, 196) + ".pdf");

  // A suffix that leaves no room: the name is "document" and the suffix.
  std::string longTail(210, 'z');
  // The suffix alone takes 214 bytes, so the stem falls back to "document" and the name goes past
  // 200.
  EXPECT_EQ(render("{vendor}.{ext}" + longTail, f), "document.pdf" + longTail);
}

TEST(RenameTemplateTest, FieldsCompareAndHashByValue) {
  RenameFields a = edf(), b = edf();
  EXPECT_EQ(a, b);
  b.invoiceNumber = "1";
  EXPECT_NE(a, b);
  // edf() equals a, and b differs from it only by invoiceNumber, so the set holds two entries.
  std::unordered_set<RenameFields> set{a, b, edf()};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace tavelo
