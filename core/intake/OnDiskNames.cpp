#include "core/intake/OnDiskNames.h"

namespace tavelo::ondisk {

namespace {

// The demonstration's folder in the program's data folder, and its two
// folders: "Entrée" (the watched one) and "Factures" (the library).
constexpr std::string_view kDemoFolder = "Demo";
constexpr std::string_view kDemoInbox = "Entr\xc3\xa9" "e";
constexpr std::string_view kDemoLibrary = "Factures";

}  // namespace

std::filesystem::path programDataFolder(const std::filesystem::path& dataFolder) {
  return dataFolder / kProgramFolder;
}

std::filesystem::path storeFile(const std::filesystem::path& programDataFolder, bool demo) {
  return programDataFolder / (demo ? kDemoStoreFile : kStoreFile);
}

std::filesystem::path demoInboxFolder(const std::filesystem::path& programDataFolder) {
  return programDataFolder / kDemoFolder / kDemoInbox;
}

std::filesystem::path demoLibraryFolder(const std::filesystem::path& programDataFolder) {
  return programDataFolder / kDemoFolder / kDemoLibrary;
}

}  // namespace tavelo::ondisk
