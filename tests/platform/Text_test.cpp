/*
 * Tests text::fold, which lowers case, strips accents and turns wide or narrow forms ordinary
 * while keeping the UTF-16 length. Every code point below 0x30000 and random mixed texts are
 * checked against an ICU reference built character by character. The file also covers the
 * ASCII-expansion check, NFC, trimming, grapheme counts, UTF-8 conversion, regex positions, UUIDs
 * and SHA-256 of bytes and files.
 */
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
                        {"Ça coûte", "ca coute"}, {"TOTAL TTC", "total ttc"}, {"Noël", "noel"},
                        {"\xEF\xBD\xB6\xE3\x80\x80X", "\xE3\x82\xAB x"},  // half-width katakana, ideographic space
                        {"\xC4\xB0stanbul", "istanbul"}, {"\xC7\x84", "\xC7\x86"}, {"\xC7\xB0", "j"}};
  for (const auto& c : cases) {
    EXPECT_EQ(text::fold(std::string(c.in)), c.out) << c.in;
    // Equal UTF-16 lengths let a position found in the folded text index the original text.
    EXPECT_EQ(text::fold(fromUtf8(c.in)).length(), fromUtf8(c.in).length()) << c.in;
  }
}

TEST(TextTest, FoldingKeepsEveryCharacterItDoesNotName) {
  // Compatibility characters are not expanded and invisible ones not
  // deleted: each stays as written, so positions carry over unchanged.
  const char* kept[] = {"\xE2\x80\xA6",  // …
                        "\xE2\x84\xA2",  // ™
                        "\xC2\xBD",      // ½
                        "\xC3\x9F",      // ß
                        "\xEF\xAC\x81",  // ﬁ
                        "\xC2\xAD",      // soft hyphen
                        "\xEF\xBB\xBF",  // byte-order mark
                        "\xE2\x80\x8B",  // zero-width space
                        "\xC5\x89",      // ŉ
                        "\xF0\x9D\x90\x80",  // mathematical bold A
                        "\xF0\x9F\x98\x80",  // 😀
                        "\xCC\x81",      // a combining acute standing alone
                        "\xEA\xB0\x80"}; // 가 (Hangul syllable)
  for (const char* k : kept) {
    // The kept character sits between letters, to check that it is kept and that its neighbours
    // fold as usual.
    std::string in = std::string("a") + k + "b";
    EXPECT_EQ(text::fold(in), in) << k;
  }
  // Only the accented letters and capitals change, while ™, the soft hyphen and … stay where they
  // are.
  EXPECT_EQ(text::fold(std::string("Dupont\xE2\x84\xA2 G\xC3\xA9n\xC3\xA9\xC2\xADrale\xE2\x80\xA6")),
            "dupont\xE2\x84\xA2 gene\xC2\xADrale\xE2\x80\xA6");
  // An unpaired surrogate stays.
  icu::UnicodeString lone;
  // A lone surrogate must not stop the letters on either side from folding.
  lone.append(u'A').append(static_cast<char16_t>(0xD800)).append(u'\u00C9');
  icu::UnicodeString expected;
  expected.append(u'a').append(static_cast<char16_t>(0xD800)).append(u'e');
  EXPECT_EQ(text::fold(lone), expected);
}

// Folding spelled out character by character with ICU, without fast paths:
// the ordinary form of a wide or narrow character, its simple lower case,
// then its canonical decomposition without the non-spacing marks when that
// leaves one character; kept as it is when the result's length differs.
icu::UnicodeString referenceFold(const icu::UnicodeString& s) {
  // One status is shared by both instance lookups and every normalize call, and it is checked once
  // at the end.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString out;
  for (std::int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    i += U16_LENGTH(c);
    UChar32 f = c;
    auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    icu::UnicodeString ordinary;
    // Only wide and narrow decompositions are applied, and only their first character is taken.
    if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkd->getRawDecomposition(c, ordinary)) f = ordinary.char32At(0);
    f = u_tolower(f);
    icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString(f), status);
    icu::UnicodeString stripped;
    for (std::int32_t k = 0; k < decomposed.length();) {
      UChar32 d = decomposed.char32At(k);
      if (u_charType(d) != U_NON_SPACING_MARK) stripped.append(d);
      k += U16_LENGTH(d);
    }
    // The mark-free form is used only when marks were removed and one character remains; é
    // decomposes to e plus a combining acute and becomes e.
    if (stripped != decomposed && stripped.countChar32() == 1) f = stripped.char32At(0);
    // A result of another UTF-16 length is dropped for the original, so the output length always
    // equals the input's.
    out.append(U16_LENGTH(f) == U16_LENGTH(c) ? f : c);
  }
  EXPECT_TRUE(U_SUCCESS(status));
  return out;
}

TEST(TextTest, FoldingAgreesWithThePlainFoldingOnEveryCharacterAndMixedTexts) {
  // Each character is placed after a lower- and an upper-case letter, twice, so context-dependent
  // folding would show. Surrogate code points are skipped because they cannot stand alone.
  for (UChar32 c = 0; c < 0x30000; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    icu::UnicodeString s;
    s.append(u'a').append(c).append(u'B').append(c);
    icu::UnicodeString folded = text::fold(s);
    // ASSERT stops at the first failing character rather than reporting thousands.
    ASSERT_EQ(folded.length(), s.length()) << std::hex << c;
    ASSERT_EQ(folded, referenceFold(s)) << std::hex << c;
  }
  // Random texts of Latin letters, accents (spacing and combining),
  // ligatures, spaces, invisible characters, currency signs, wide forms and
  // characters outside the first plane.
  const icu::UnicodeString alphabet(
      u"aZ \u00E9\u00C9\u00DF\u00A0\u00AD\u00B4\u00A8\u0301\u0327\uFB01\u2019\u20AC\u2026\u0130\u017F\u01C5"
      u"\u1E9E\uFF21\uFEFF\u200B\u2122\u00BD\u212A\u3000\uFF76\U0001D400\U0001F600\U00010400");
  std::vector<UChar32> letters;
  // Steps by code point, as the characters outside the first plane take two units.
  for (std::int32_t i = 0; i < alphabet.length(); i += U16_LENGTH(alphabet.char32At(i)))
    letters.push_back(alphabet.char32At(i));
  std::uint32_t seed = 7;
  for (int round = 0; round < 3000; ++round) {
    icu::UnicodeString s;
    for (int k = 0; k < 12; ++k) {
      // A linear congruential step with a fixed seed makes every run draw the same texts. Bits
      // above 16 are used because the low bits of such a generator repeat quickly.
      seed = seed * 1103515245u + 12345u;
      s.append(letters[(seed >> 16) % letters.size()]);
    }
    ASSERT_EQ(text::fold(s), referenceFold(s)) << toUtf8(s);
  }
}

TEST(TextTest, LettersFoldingToAsciiAreThoseCaseInsensitiveMatchingExpands) {
  // Each text holds a letter, such as ß, whose case-insensitive match expands to ASCII letters.
  for (const char16_t* yes : {u"a\u00DFb", u"\uFB01n", u"\u017Fas", u"x\uFB06", u"\u0130"})
    EXPECT_TRUE(text::hasLettersFoldingToAscii(yes)) << toUtf8(yes);
  // Accented letters that fold to one letter, the empty text and symbols do not count.
  for (const char16_t* no : {u"", u"total ttc", u"\u00E9t\u00E9", u"\u00F8", u"\u2026\u2122", u"\U0001F600"})
    EXPECT_FALSE(text::hasLettersFoldingToAscii(no)) << toUtf8(no);
}

TEST(TextTest, NormalisationTrimmingAndGraphemes) {
  EXPECT_EQ(text::nfc(std::string("e\xCC\x81")), "é");
  // No-break and thin spaces are trimmed, but trimHorizontal keeps a newline.
  EXPECT_EQ(toUtf8(text::trimHorizontal(fromUtf8("\t\u00A0 abc \u2009"))), "abc");
  EXPECT_EQ(toUtf8(text::trimHorizontal(fromUtf8(" abc\n"))), "abc\n");
  EXPECT_EQ(text::trimWhitespaceAndNewlines(std::string_view("\n abc \r\n")), "abc");
  EXPECT_EQ(text::graphemeCount(fromUtf8("e\xCC\x81t\xC3\xA9")), 3);  // e+combining, t, é
  EXPECT_EQ(toUtf8(text::graphemePrefix(fromUtf8("e\xCC\x81tait"), 2)), "e\xCC\x81t");
  // The thumb with its skin-tone modifier is one grapheme.
  EXPECT_EQ(text::graphemeCount(fromUtf8("👍🏽ok")), 3);
}

TEST(TextTest, InvalidUtf8BecomesReplacementCharacters) {
  std::string bad = "ab\xFF\xFE" "cd";
  // Each invalid byte becomes its own replacement character.
  EXPECT_EQ(toUtf8(fromUtf8(bad)), "ab\xEF\xBF\xBD\xEF\xBF\xBD" "cd");
}

TEST(TextTest, RegexReportsUtf16PositionsAndNamedGroups) {
  text::Regex r(uR"((?<num>\d+)€)", text::Regex::kCaseInsensitive);
  icu::UnicodeString input = fromUtf8("😀 12€");
  auto m = r.matcher(input);
  UErrorCode status = U_ZERO_ERROR;
  ASSERT_TRUE(m->find(status));
  // The emoji takes two UTF-16 units and the space one, so the match starts at 3.
  EXPECT_EQ(m->start(status), 3);  // the emoji is two UTF-16 units
  EXPECT_EQ(toUtf8(text::groupText(*m, r.groupNumber(u"num"))), "12");
  // An unknown group name gives -1.
  EXPECT_EQ(r.groupNumber(u"nope"), -1);
}

TEST(UuidTest, RandomVersion4UpperCaseAndParse) {
  Uuid a = Uuid::random(), b = Uuid::random();
  EXPECT_NE(a, b);
  std::string s = a.toString();
  ASSERT_EQ(s.size(), 36u);
  // Index 14 is the version digit of a version-4 UUID.
  EXPECT_EQ(s[14], '4');
  EXPECT_EQ(s, Uuid::parse(s)->toString());
  for (char c : s) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-');
  // Lower-case input is accepted and printed in upper case.
  EXPECT_EQ(Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")->toString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // The bad inputs are empty, missing hyphens, holding a non-hex letter, or one character too
  // long.
  for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                          "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0"})
    EXPECT_FALSE(Uuid::parse(bad).has_value()) << bad;
}

TEST(Sha256Test, HashesBytesAndFilesInChunks) {
  EXPECT_EQ(Sha256::hexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  testing::TempDir dir;
  // Two full chunks plus 17 bytes make the last read a partial chunk.
  std::string big(kHashChunkSize * 2 + 17, 'x');
  testing::writeFile(dir / "f", big);
  std::error_code ec;
  EXPECT_EQ(sha256OfFile(dir / "f", ec), Sha256::hexOf(big));
  // A missing file gives no hash and sets `ec`.
  EXPECT_FALSE(sha256OfFile(dir / "missing", ec).has_value());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace tavelo
