/*
 * Builds the text extractor, vendor matcher and folder watcher's configuration from one
 * LibraryOptions value by copying each option into its matching field; nothing is kept between
 * calls.
 */
#include "core/intake/Options.h"

#include "core/intake/FolderWatcher.h"
#include "core/reading/TextExtractor.h"
#include "core/reading/VendorMatcher.h"

namespace tavelo {

TextExtractor makeTextExtractor(const LibraryOptions& options) {
  return TextExtractor(options.maxPages, options.minNativeCharsPerPage, options.recognitionLanguages);
}

// Only the three matcher thresholds come from the options; any other VendorMatcher field keeps its
// own default.
VendorMatcher makeVendorMatcher(const LibraryOptions& options) {
  VendorMatcher matcher;
  matcher.nameConfidence = options.nameConfidence;
  matcher.strongSimilarity = options.strongSimilarity;
  matcher.weakSimilarity = options.weakSimilarity;
  return matcher;
}

FolderWatchConfiguration watcherConfiguration(const LibraryOptions& options) {
  FolderWatcher::Configuration configuration;
  const auto& supported = TextExtractor::supportedExtensions();
  // The candidates are exactly the extractor's supported extensions, so the watcher only offers
  // files the extractor can read.
  configuration.extensions = std::set<std::string>(supported.begin(), supported.end());
  configuration.debounce = options.debounce;
  configuration.maxScanDelay = options.maxScanDelay;
  configuration.stabilityInterval = options.stabilityInterval;
  configuration.emitExisting = options.emitExisting;
  return configuration;
}

}  // namespace tavelo
