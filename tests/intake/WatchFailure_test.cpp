// Why a folder could not be watched: the watcher keeps the failing call's
// error, and the reason reaches the user in French.
#include <gtest/gtest.h>

#include <cerrno>

#include "core/intake/FolderWatcher.h"
#include "tests/support/TempDir.h"

namespace tavelo {
namespace {

using tavelo::testing::TempDir;

TEST(WatchFailureTest, TheWatcherSaysWhyItCouldNotWatch) {
  TempDir dir;
  tavelo::testing::writeFile(dir / "fichier.txt", "x");

  FolderWatcher onAFile(dir / "fichier.txt", {});
  ASSERT_TRUE(onAFile.failure().has_value());
  EXPECT_EQ(onAFile.failure()->value(), ENOTDIR);
  EXPECT_FALSE(onAFile.stream()->next().has_value());  // finished at once

  FolderWatcher onNothing(dir / "absent", {});
  ASSERT_TRUE(onNothing.failure().has_value());
  EXPECT_EQ(onNothing.failure()->value(), ENOENT);

  FolderWatcher watching(dir.path(), {});
  EXPECT_FALSE(watching.failure().has_value());
  watching.stop();
  EXPECT_FALSE(watching.failure().has_value());  // an ordinary end is no failure
}

TEST(WatchFailureTest, ReasonsAreFrench) {
  const auto reason = [](int value) {
    return watchFailureDescription(std::error_code(value, std::generic_category()));
  };
  EXPECT_EQ(reason(ENOSPC),
            "La limite de dossiers surveillés par utilisateur est atteinte (fs.inotify.max_user_watches)");
  EXPECT_EQ(reason(EMFILE),
            "La limite de surveillances par utilisateur est atteinte (fs.inotify.max_user_instances)");
  EXPECT_EQ(reason(EACCES), "Permission refusée");
  EXPECT_EQ(reason(ENOTDIR), "N'est pas un dossier");
}

}  // namespace
}  // namespace tavelo
