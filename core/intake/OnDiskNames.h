// The names Tavelo gives what it keeps on disk, made here and nowhere else:
// the store files in the program's data folder, the demonstration's folders
// beside them, and the keys of the user's settings. They never change: a new name would lose what an earlier
// run kept under the old one.
//
// Thread contract: constants and pure functions, safe on any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace tavelo::ondisk {

// The program's folder inside the user's data folder.
inline constexpr std::string_view kProgramFolder = "Tavelo";

// The store of the user's library, and the demonstration's separate one.
inline constexpr std::string_view kStoreFile = "Tavelo.store";
inline constexpr std::string_view kDemoStoreFile = "Demo.store";

// `dataFolder` / "Tavelo": where the stores and the demonstration live.
std::filesystem::path programDataFolder(const std::filesystem::path& dataFolder);
// The store's file in the program's data folder: "Demo.store" for the
// demonstration, "Tavelo.store" otherwise.
std::filesystem::path storeFile(const std::filesystem::path& programDataFolder, bool demo);
// The demonstration's watched folder and library, in the program's data folder.
std::filesystem::path demoInboxFolder(const std::filesystem::path& programDataFolder);
std::filesystem::path demoLibraryFolder(const std::filesystem::path& programDataFolder);

// The keys of the user's settings.
namespace settingsKey {
inline constexpr std::string_view templatePattern = "templatePattern";
inline constexpr std::string_view confidenceThreshold = "confidenceThreshold";
inline constexpr std::string_view useModel = "useModel";
inline constexpr std::string_view inboxBookmark = "inboxBookmark";
inline constexpr std::string_view destinationBookmark = "destinationBookmark";
// Read once at launch, never written: set by hand to run the demonstration.
inline constexpr std::string_view demo = "TaveloDemo";
}  // namespace settingsKey

}  // namespace tavelo::ondisk
