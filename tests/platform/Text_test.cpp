#include "core/platform/Text.h"
#include "core/platform/Uuid.h"
#include "core/platform/Sha256.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace tavelo {
namespace {

using text::fromUtf8;
using text::toUtf8;

TEST(TextTest, FoldingLowersStripsAccentsAndWidthsAndKeepsLength) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {{"Février", "fevrier"}, {"ÉLECTRICITÉ", "electricite"}, {"Ｔｏｔａｌ", "total"},
                        {"Ça coûte", "ca coute"}, {"TOTAL TTC", "total ttc"}, {"Noël", "noel"}};
  for (const auto& c : cases) {
    EXPECT_EQ(text::fold(std::string(c.in)), c.out) << c.in;
    EXPECT_EQ(text::fold(fromUtf8(c.in)).length(), fromUtf8(c.in).length()) << c.in;
  }
}

// Folding spelled out with ICU: compatibility case folding, non-spacing marks
// removed, canonical composition. text::fold must agree with it everywhere,
// including on the texts it folds character by character.
icu::UnicodeString referenceFold(const icu::UnicodeString& s) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString folded = icu::Normalizer2::getNFKCCasefoldInstance(status)->normalize(s, status);
  icu::UnicodeString decomposed = icu::Normalizer2::getNFDInstance(status)->normalize(folded, status);
  icu::UnicodeString stripped;
  for (std::int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    i += U16_LENGTH(c);
  }
  return icu::Normalizer2::getNFCInstance(status)->normalize(stripped, status);
}

TEST(TextTest, FoldingAgreesWithTheFullFoldingOnEveryCharacterAndMixedTexts) {
  for (UChar32 c = 0; c < 0x2100; ++c) {
    icu::UnicodeString s;
    s.append(u'a').append(c).append(u'B').append(c);
    ASSERT_EQ(text::fold(s), referenceFold(s)) << std::hex << c;
  }
  // Random texts of Latin letters, accents (spacing and combining),
  // ligatures, spaces, punctuation and currency signs.
  const char16_t alphabet[] = u"aZ \u00E9\u00C9\u00DF\u00A0\u00AD\u00B4\u00A8\u0301\u0327\uFB01\u2019\u20AC\u2026\u0130\u017F\u01C5\u1E9E\uFF21";
  const std::size_t size = std::char_traits<char16_t>::length(alphabet);
  std::uint32_t seed = 7;
  for (int round = 0; round < 3000; ++round) {
    icu::UnicodeString s;
    for (int k = 0; k < 12; ++k) {
      seed = seed * 1103515245u + 12345u;
      s.append(alphabet[(seed >> 16) % size]);
    }
    ASSERT_EQ(text::fold(s), referenceFold(s)) << toUtf8(s);
  }
}

TEST(TextTest, NormalisationTrimmingAndGraphemes) {
  EXPECT_EQ(text::nfc(std::string("e\xCC\x81")), "é");
  EXPECT_EQ(toUtf8(text::trimHorizontal(fromUtf8("\t\u00A0 abc \u2009"))), "abc");
  EXPECT_EQ(toUtf8(text::trimHorizontal(fromUtf8(" abc\n"))), "abc\n");
  EXPECT_EQ(text::trimWhitespaceAndNewlines(std::string_view("\n abc \r\n")), "abc");
  EXPECT_EQ(text::graphemeCount(fromUtf8("e\xCC\x81t\xC3\xA9")), 3);  // e+combining, t, é
  EXPECT_EQ(toUtf8(text::graphemePrefix(fromUtf8("e\xCC\x81tait"), 2)), "e\xCC\x81t");
  EXPECT_EQ(text::graphemeCount(fromUtf8("👍🏽ok")), 3);
}

TEST(TextTest, InvalidUtf8BecomesReplacementCharacters) {
  std::string bad = "ab\xFF\xFE" "cd";
  EXPECT_EQ(toUtf8(fromUtf8(bad)), "ab\xEF\xBF\xBD\xEF\xBF\xBD" "cd");
}

TEST(TextTest, RegexReportsUtf16PositionsAndNamedGroups) {
  text::Regex r(uR"((?<num>\d+)€)", text::Regex::kCaseInsensitive);
  icu::UnicodeString input = fromUtf8("😀 12€");
  auto m = r.matcher(input);
  UErrorCode status = U_ZERO_ERROR;
  ASSERT_TRUE(m->find(status));
  EXPECT_EQ(m->start(status), 3);  // the emoji is two UTF-16 units
  EXPECT_EQ(toUtf8(text::groupText(*m, r.groupNumber(u"num"))), "12");
  EXPECT_EQ(r.groupNumber(u"nope"), -1);
}

TEST(UuidTest, RandomVersion4UpperCaseAndParse) {
  Uuid a = Uuid::random(), b = Uuid::random();
  EXPECT_NE(a, b);
  std::string s = a.toString();
  ASSERT_EQ(s.size(), 36u);
  EXPECT_EQ(s[14], '4');
  EXPECT_EQ(s, Uuid::parse(s)->toString());
  for (char c : s) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-');
  EXPECT_EQ(Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")->toString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                          "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0"})
    EXPECT_FALSE(Uuid::parse(bad).has_value()) << bad;
}

TEST(Sha256Test, HashesBytesAndFilesInChunks) {
  EXPECT_EQ(Sha256::hexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  testing::TempDir dir;
  std::string big(kHashChunkSize * 2 + 17, 'x');
  testing::writeFile(dir / "f", big);
  std::error_code ec;
  EXPECT_EQ(sha256OfFile(dir / "f", ec), Sha256::hexOf(big));
  EXPECT_FALSE(sha256OfFile(dir / "missing", ec).has_value());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace tavelo
