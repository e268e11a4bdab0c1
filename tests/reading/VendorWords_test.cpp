// The vendor finder's quick looks must never pass over a line that the plain
// pattern beside them would match.
#include "core/reading/VendorWords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/Text.h"

namespace tavelo {
namespace {

using text::toUtf8;
using namespace vendorwords;

// Random folded lines made of `words`, their beginnings, and characters that
// case-insensitive matching reads as other letters.
std::vector<icu::UnicodeString> randomLines(const std::vector<std::u16string>& words, std::uint32_t seed) {
  std::vector<icu::UnicodeString> fragments;
  for (const auto& w : words) {
    fragments.emplace_back(w.data(), static_cast<std::int32_t>(w.size()));
    fragments.emplace_back(w.data(), static_cast<std::int32_t>(w.size() / 2));
  }
  for (const char16_t* f : {u" ", u" : ", u":", u"x", u"\u00C9", u"\uFB01", u"\uFB06", u"\u00DF", u"\u017F", u"ss",
                            u"Fi", u"S", u"st", u"\u00A0", u"1"})
    fragments.emplace_back(f);
  std::vector<icu::UnicodeString> lines;
  for (int round = 0; round < 4000; ++round) {
    icu::UnicodeString line;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1103515245u + 12345u;
      line.append(fragments[(seed >> 16) % fragments.size()]);
    }
    lines.push_back(text::fold(line));
  }
  // Each word alone, then followed by what the pattern may want after it.
  for (const auto& w : words) {
    icu::UnicodeString word(w.data(), static_cast<std::int32_t>(w.size()));
    lines.push_back(word);
    lines.push_back(word + u" : ACME");
  }
  return lines;
}

TEST(VendorWordsTest, AnchoredPatternsAndTheirQuickLooksAgree) {
  for (const LeadingWordPattern* p : {&titleLinePattern(), &supplierLabelPattern()}) {
    std::size_t matched = 0;
    for (const auto& line : randomLines(p->words(), 11)) {
      bool plain = p->regex().matchesAtStart(line);
      ASSERT_EQ(p->matchAtStart(line) != nullptr, plain) << toUtf8(line);
      if (plain) ++matched;
    }
    EXPECT_GT(matched, p->words().size());  // every word matched at least once, and more
  }
  // Every word of the list is one the pattern reads.
  for (const auto& w : titleLinePattern().words())
    EXPECT_NE(titleLinePattern().matchAtStart(icu::UnicodeString(w.data(), static_cast<std::int32_t>(w.size())) + u" 12"),
              nullptr);
}

TEST(VendorWordsTest, RegistrationMentionsAreThoseOfThePlainSearch) {
  const std::vector<std::u16string> words = {u"siren", u"siret", u"rcs", u"au capital", u"capital social",
                                             u"tva intra", u"n\u00B0 tva", u"no de tva", u"vat no", u"ein",
                                             u"registered in", u"company number", u"ape", u"naf", u"sire"};
  for (const auto& line : randomLines(words, 5))
    ASSERT_EQ(registrationMention(line) != nullptr, registrationPattern().regex().search(line)) << toUtf8(line);
}

TEST(VendorWordsTest, LegalFormsAreOneList) {
  // The look for legal forms in a line finds every word of the table.
  for (const auto& w : legalFormWords()) {
    icu::UnicodeString line = u"acme " + icu::UnicodeString(w.data(), static_cast<std::int32_t>(w.size()));
    EXPECT_TRUE(legalFormPieces().foundIn(line)) << toUtf8(line);
  }
  EXPECT_FALSE(legalFormPieces().foundIn(u"boulangerie martin"));
}

}  // namespace
}  // namespace tavelo
