#include "core/intake/OnDiskNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tavelo::ondisk {
namespace {

namespace fs = std::filesystem;

// What earlier runs left on disk is found again only under the same bytes:
// the names are pinned here as bytes (the demonstration's inbox in UTF-8,
// its "é" one precomposed character).
TEST(OnDiskNamesTest, NamesAreTheSameBytesAsEver) {
  const fs::path data = "/home/u/.local/share";
  const fs::path program = programDataFolder(data);
  EXPECT_EQ(program.native(), "/home/u/.local/share/Tavelo");
  EXPECT_EQ(storeFile(program, false).native(), "/home/u/.local/share/Tavelo/Tavelo.store");
  EXPECT_EQ(storeFile(program, true).native(), "/home/u/.local/share/Tavelo/Demo.store");
  EXPECT_EQ(demoInboxFolder(program).native(), "/home/u/.local/share/Tavelo/Demo/Entr\xc3\xa9"
                                               "e");
  EXPECT_EQ(demoLibraryFolder(program).native(), "/home/u/.local/share/Tavelo/Demo/Factures");

  EXPECT_EQ(std::string(kProgramFolder), "Tavelo");

  EXPECT_EQ(std::string(settingsKey::templatePattern), "templatePattern");
  EXPECT_EQ(std::string(settingsKey::confidenceThreshold), "confidenceThreshold");
  EXPECT_EQ(std::string(settingsKey::useModel), "useModel");
  EXPECT_EQ(std::string(settingsKey::inboxBookmark), "inboxBookmark");
  EXPECT_EQ(std::string(settingsKey::destinationBookmark), "destinationBookmark");
  EXPECT_EQ(std::string(settingsKey::demo), "TaveloDemo");
}

}  // namespace
}  // namespace tavelo::ondisk
