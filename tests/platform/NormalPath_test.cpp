#include "core/platform/NormalPath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tavelo {
namespace {

namespace fs = std::filesystem;

TEST(NormalPathTest, AbsoluteNormalPathRemovesDotsAndRepeatedSeparators) {
  const fs::path here = fs::current_path();
  struct Case {
    fs::path given, dropped, kept;
  };
  const Case cases[] = {
      {"/a/./b/../c", "/a/c", "/a/c"},
      {"/a/b/", "/a/b", "/a/b/"},
      {"/a//b///", "/a/b", "/a/b/"},
      {"/a/b/..", "/a", "/a/"},
      {"/a/b/.", "/a/b", "/a/b/"},
      {"/", "/", "/"},
      {"/..", "/", "/"},
      {"/Entrée/facture é.pdf", "/Entrée/facture é.pdf", "/Entrée/facture é.pdf"},
      {"dossier/./sous/", here / "dossier/sous", here / "dossier/sous/"},
      {"../x", here.parent_path() / "x", here.parent_path() / "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(absoluteNormalPath(c.given), c.dropped) << c.given;
    EXPECT_EQ(absoluteNormalPath(c.given, TrailingSeparator::drop), c.dropped) << c.given;
    EXPECT_EQ(absoluteNormalPath(c.given, TrailingSeparator::keep), c.kept) << c.given;
  }
}

// Lexical only: a link in the path is kept, not resolved.
TEST(NormalPathTest, LinksAreNotFollowed) {
  const fs::path folder = fs::temp_directory_path() / ("tavelo-normal-path-" + std::to_string(::getpid()));
  fs::create_directories(folder / "real");
  fs::create_directory_symlink(folder / "real", folder / "link");
  EXPECT_EQ(absoluteNormalPath(folder / "link" / "." / "f.pdf"), folder / "link" / "f.pdf");
  fs::remove_all(folder);
}

// The exporter's library root may be missing or relative: it is not made
// absolute, so an empty root stays empty (and gives full paths).
TEST(NormalPathTest, LexicallyNormalPathStaysRelative) {
  const struct {
    fs::path given, expected;
  } cases[] = {
      {"", ""},
      {"a/./b/", "a/b/"},
      {"a//b/../c", "a/c"},
      {"../a", "../a"},
      {"/x/../y", "/y"},
      {"/Factures/2026/", "/Factures/2026/"},
  };
  for (const auto& c : cases) EXPECT_EQ(lexicallyNormalPath(c.given), c.expected) << c.given;
}

}  // namespace
}  // namespace tavelo
