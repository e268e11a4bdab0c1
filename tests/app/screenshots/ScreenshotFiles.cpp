// Makes the files that scripts/screenshots.sh drops into the watched folder
// for the inbox pictures, with the tests' own generators: a 12-page PDF
// invoice without a total, a HEIC photo of a receipt without a date, a damaged
// PDF and a Latin-1 text note. Each file is written under a hidden name (the
// watcher skips those) and renamed into place, so the watcher sees it whole.
// With --photo, only a large colour photograph instead (7200 x 5400 pixels,
// beyond what the text reading decodes in colour).
// Usage: tavelo_screenshot_files [--photo] <folder>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "tests/app/support/ScreenFixtures.h"

using namespace tavelo;
namespace fs = std::filesystem;

namespace {

void writeWhole(const fs::path& path, const std::function<void(const fs::path&)>& write) {
  const fs::path partial = path.parent_path() / (".partial-" + path.filename().string());
  write(partial);
  fs::rename(partial, path);
}

void writeWhole(const fs::path& path, const std::string& bytes) {
  writeWhole(path, [&](const fs::path& partial) { fixtures::writeBytes(partial, bytes); });
}

}  // namespace

int main(int argc, char** argv) {
  const bool photo = argc == 3 && std::string(argv[1]) == "--photo";
  if (argc != 2 && !photo) {
    std::fprintf(stderr, "usage: %s [--photo] <folder>\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[argc - 1];
  if (photo) {
    writeWhole(folder / "photo-terrasse.png", testing::colourPhotoPng(7200, 5400));
    return 0;
  }
  const fs::path scratch = fs::temp_directory_path() / ("tavelo-screenshot-files-" + std::to_string(::getpid()));
  fs::create_directories(scratch);

  fixtures::PdfPageLayout page;
  page.fontSize = 16;
  page.lines = {"ENERGIE OUEST", "Facture n° F-2026-118", "Date : 14/03/2026", "Consommation de mars"};
  writeWhole(folder / "energie-ouest-facture-mars-2026-client-004512.pdf",
             fixtures::makePdf(std::vector<fixtures::PdfPageLayout>(12, page)));

  const Bitmap receipt = fixtures::renderText(
      scratch, {"BOULANGERIE ÉTOILE", "12 rue des Lilas, Paris", "2 croissants", "Total TTC : 3,80 €"}, 300, 220, 14, 110);
  writeWhole(folder / "IMG_2041.heic", [&](const fs::path& partial) { fixtures::writeHeic(partial, {&receipt}); });

  writeWhole(folder / "scan-casse.pdf", "%PDF-1.7\n%\xE2\xE3\n1 0 obj << /Type /Catalog /Pages 2 0 R");
  writeWhole(folder / "note-pressing.txt",
             "Pressing du March\xE9\nChemise + pantalon\nTotal : 14,50 \x80\nMerci et \xE0 bient\xF4t\n");
  fs::remove_all(scratch);
  return 0;
}
