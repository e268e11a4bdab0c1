#include "core/reading/ParsedLines.h"

#include <gtest/gtest.h>

#include "core/platform/Text.h"

namespace tavelo {
namespace {

using text::fromUtf8;
using text::toUtf8;

std::string normalized(const std::string& s) { return toUtf8(normalizeText(fromUtf8(s))); }

TEST(NormalizeTextTest, RepairsAccentsSpacesDashesAndDecimals) {
  struct Case { std::string in; std::string out; };
  const Case cases[] = {
      {"a\r\nb\rc", "a\nb\nc"},
      {"d\u00B4ecembre", "décembre"},
      {"\u00B4ecole", "ecole"},                 // first character: dropped
      {"x\n\u00B4ecole", "x\necole"},           // after a line feed: dropped
      {"d\u00B4bc", "dbc"},                     // before a consonant: dropped
      {"l`homme", "l'homme"},                   // grave that cannot move: apostrophe
      {"l`avoir", "làvoir"},
      {"franc\u00B8ais", "français"},           // spacing cedilla joins the c
      {"d\u00B4 ecembre", "décembre"},          // one space between: moved, space removed
      {"d\u00B4  ecembre", "d  ecembre"},       // two spaces: dropped, spaces kept
      {"se\u02C6ole", "seôle"},
      {"59 ,99 €", "59,99 €"},
      {"1 ,234", "1 ,234"},
      {"1 234,56", "1 234,56"},
      {"1\u00A0234,56 et 1\u2009234,56", "1 234,56 et 1 234,56"},
      {"2024\u20132025 \u2212 5", "2024-2025 - 5"},
      {"l\u2019\u00E9t\u00E9 \u2018x", "l'été 'x"},
      {"e\u0301t\u0065\u0301", "été"},
      {"a\tb", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized(c.in), c.out) << c.in;
}

TEST(ParsedLinesTest, CrLfGivesTheSameLines) {
  ParsedLines a(normalizeText(fromUtf8("Un\r\n\r\n  Deux \r\nTrois")));
  ParsedLines b(normalizeText(fromUtf8("Un\n\n  Deux \nTrois")));
  EXPECT_EQ(a.lines, b.lines);
  ASSERT_EQ(a.lines.size(), 3u);
  EXPECT_EQ(toUtf8(a.lines[1]), "Deux");
}

std::set<std::size_t> clientLinesOf(const std::string& s) { return ParsedLines(normalizeText(fromUtf8(s))).clientLines; }

TEST(ParsedLinesTest, ClientBlocks) {
  // Header, three client lines, then an amount line that ends the block.
  EXPECT_EQ(clientLinesOf("Boulangerie\nFacturé à :\nJean Dupont\n12 rue de la Paix\n75002 Paris\nTotal TTC 59,99 €\nMerci"),
            (std::set<std::size_t>{1, 2, 3, 4}));
  // A blank line right after the header does not end the block; one after the first client line does.
  EXPECT_EQ(clientLinesOf("Client :\n\nJean Dupont\n\n12 rue de la Paix"), (std::set<std::size_t>{0, 1}));
  // At most five lines after the header.
  EXPECT_EQ(clientLinesOf("Bill to\na\nb\nc\nd\ne\nf"), (std::set<std::size_t>{0, 1, 2, 3, 4, 5}));
  // A header line is a client line even when it holds an amount; a later header starts a new block.
  EXPECT_EQ(clientLinesOf("Destinataire 12,00 €\nX\nTotal 5,00 €\nShip to\nY"), (std::set<std::size_t>{0, 1, 3, 4}));
  EXPECT_TRUE(clientLinesOf("Clientèle fidèle\nX").empty());
}

TEST(ParsedLinesTest, FoldedLinesReadOcrZerosAsO) {
  ParsedLines p(normalizeText(fromUtf8("T0TAL TTC\n2024\nRef A0123\n10 kg\nm0ntant")));
  ASSERT_EQ(p.folded.size(), 5u);
  EXPECT_EQ(toUtf8(p.folded[0]), "total ttc");
  EXPECT_EQ(toUtf8(p.folded[1]), "2024");
  EXPECT_EQ(toUtf8(p.folded[2]), "ref ao123");
  EXPECT_EQ(toUtf8(p.folded[3]), "10 kg");
  EXPECT_EQ(toUtf8(p.folded[4]), "montant");
  EXPECT_EQ(toUtf8(p.lines[0]), "T0TAL TTC");
}

TEST(ParsedLinesTest, NonEmptyLinesTrimsTabsAndSpaceSeparators) {
  auto lines = nonEmptyLines(fromUtf8("\t a \n\n\u00A0\u2003\n b"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(toUtf8(lines[0]), "a");
  EXPECT_EQ(toUtf8(lines[1]), "b");
  EXPECT_TRUE(nonEmptyLines(fromUtf8("")).empty());
}

}  // namespace
}  // namespace tavelo
