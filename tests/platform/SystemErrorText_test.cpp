// The French descriptions that follow the prefixes of the user's messages,
// for the system's errors and the store's.
#include <gtest/gtest.h>

#include <cerrno>

#include "core/platform/SystemErrorText.h"
#include "core/store/StoreError.h"

namespace tavelo {
namespace {

TEST(SystemErrorTextTest, SystemErrorsReadInFrench) {
  EXPECT_EQ(systemErrorDescription(ENOENT), "Aucun fichier ou dossier de ce nom");
  EXPECT_EQ(systemErrorDescription(std::make_error_code(std::errc::no_space_on_device)),
            "Aucun espace disponible sur le périphérique");
  EXPECT_EQ(systemErrorDescription(std::error_code(EROFS, std::system_category())),
            "Système de fichiers en lecture seule");
  EXPECT_EQ(systemErrorDescription(4095), "Erreur système n° 4095");
}

TEST(SystemErrorTextTest, StoreErrorsReadInFrench) {
  // SQLite's English message stays in the value but is not shown.
  EXPECT_EQ(StoreError::engine(26, "file is not a database").description(),
            "Le fichier n'est pas une base de données (SQLite 26)");
  EXPECT_EQ(StoreError::engine(13 | (1 << 8), "database or disk is full").description(),
            "La base de données ou le disque est plein (SQLite 269)");
  EXPECT_EQ(StoreError::system(14, EACCES, "/home/u/.local/share/Tavelo", "mkdir …: Permission denied").description(),
            "Permission refusée (/home/u/.local/share/Tavelo)");
}

}  // namespace
}  // namespace tavelo
