/*
 * Checks the vendor-name helpers against tables of input and expected pairs. displayName tidies a
 * raw name for showing. key reduces a name to a lowercase form without accents or punctuation.
 * matches compares two names. wordRuns splits text into runs of letters and digits. Each failing
 * case streams its input, so the report names it.
 */
#include "core/reading/VendorName.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

TEST(VendorNameTest, DisplayName) {
  struct Case { const char* in; const char* out; };
  // Per these cases, a trailing legal form is dropped only when something comes before it, so a
  // name that is only the form stays as written.
  const Case cases[] = {
      {"BOULANGERIE MARTIN SAS", "Boulangerie Martin"}, {"ACME SARL", "ACME"}, {"SARL", "SARL"},
      {"(Boulangerie Martin)", "Boulangerie Martin"},   {"L'ÉTOILE DU NORD", "L'étoile Du Nord"},
      {"Acme S.A.", "Acme S.A"},                        {"Orange SA.", "Orange"},
      {"  Free   Mobile  ", "Free Mobile"},
  };
  for (const auto& c : cases) EXPECT_EQ(VendorName::displayName(std::string_view(c.in)), c.out) << c.in;
}

TEST(VendorNameTest, Key) {
  struct Case { const char* in; const char* out; };
  // A text with no letters or digits, such as a lone dash, gives an empty key, the same as empty
  // input.
  const Case cases[] = {{"Boulangerie Martin SARL", "boulangerie martin"}, {"Café-Crème & Co", "cafe creme"},
                        {"SARL", "sarl"}, {"—", ""}, {"", ""}, {"EDF S.A.", "edf s a"}};
  for (const auto& c : cases) EXPECT_EQ(VendorName::key(std::string_view(c.in)), c.out) << c.in;
}

TEST(VendorNameTest, MatchesIsSymmetric) {
  struct Case { const char* a; const char* b; bool same; };
  const Case cases[] = {
      {"ACME SAS", "Acme", true},          {"Free Mobile", "FREEMOBILE", true},
      {"Boulangerie Martin", "Martin", true}, {"EDF", "EDF Entreprises", true},
      {"HP", "HP France", false},          {"AB Conseil", "AB", false},
      {"", "", false},                     {"—", "—", false},
      {"Orange", "Free", false},
  };
  // Two empty names, or two names with empty keys, never match, even though they are equal.
  for (const auto& c : cases) {
    EXPECT_EQ(VendorName::matches(std::string_view(c.a), std::string_view(c.b)), c.same) << c.a << " / " << c.b;
    // The swapped call checks that the verdict does not depend on argument order.
    EXPECT_EQ(VendorName::matches(std::string_view(c.b), std::string_view(c.a)), c.same) << c.b << " / " << c.a;
  }
}

TEST(VendorNameTest, WordRuns) {
  EXPECT_EQ(wordRuns(std::string_view("n°12-B/3")), (std::vector<std::string>{"n", "12", "B", "3"}));
  EXPECT_TRUE(wordRuns(std::string_view("")).empty());
}

}  // namespace
}  // namespace tavelo
