#include "core/reading/DocumentParser.h"

#include <gtest/gtest.h>

#include "core/platform/Text.h"
#include "core/reading/ParsedLines.h"

namespace tavelo {
namespace {

using text::fromUtf8;
using text::toUtf8;

// --- The line model under the parser ------------------------------------------

TEST(LineModelTest, OcrZerosAreReadAsTheLetterO) {
  ParsedLines doc(u"T0TAL TTC\n2024\nA0123\n10 kg\nm0ntant\n00ab");
  std::vector<std::string> folded;
  for (const auto& f : doc.folded) folded.push_back(toUtf8(f));
  EXPECT_EQ(folded, (std::vector<std::string>{"total ttc", "2024", "ao123", "10 kg", "montant", "0oab"}));

  // The same as replacing the pattern's matches, on random lines.
  text::Regex reference(uR"((?<=\p{L})0|0(?=\p{L}{2}))");
  const UChar32 alphabet[] = {u'0', u'a', u'1', u' ', 0xE9, 0x1D400 /* mathematical bold A */};
  std::uint32_t seed = 3;
  for (int round = 0; round < 2000; ++round) {
    icu::UnicodeString line(u"x");
    for (int k = 0; k < 10; ++k) {
      seed = seed * 1103515245u + 12345u;
      line.append(alphabet[(seed >> 16) % 6]);
    }
    line.append(u'x');
    ParsedLines one(line);
    ASSERT_EQ(one.folded.size(), 1u);
    EXPECT_EQ(one.folded[0], reference.replaceAll(text::fold(line), u"o")) << toUtf8(line);
  }
}

TEST(LineModelTest, CarriageReturnsEndLines) {
  EXPECT_EQ(normalizeText(u"a\r\nb\rc\r\r\nd"), icu::UnicodeString(u"a\nb\nc\n\nd"));
  ParsedLines crlf(normalizeText(u"Facturé à :\r\nJean Dupont\r\nTotal TTC 59,99 €\r\n"));
  ParsedLines lf(normalizeText(u"Facturé à :\nJean Dupont\nTotal TTC 59,99 €\n"));
  EXPECT_EQ(crlf.lines, lf.lines);
  EXPECT_EQ(crlf.clientLines, lf.clientLines);
}

}  // namespace
}  // namespace tavelo
