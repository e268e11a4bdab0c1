// OcrEngine: text recognition of a bitmap with Tesseract's LSTM engine, one
// observation per recognised text line.
//
// Starting a Tesseract engine costs about a quarter of a second, so engines
// are kept in a process-wide pool per language list and handed out to one
// caller at a time; a few idle ones are kept for the next call.
//
// Thread contract: recognize() is safe to call from any thread; concurrent
// calls use distinct engines.
#pragma once

#include <string>
#include <vector>

#include "core/platform/Bitmap.h"
#include "core/platform/Result.h"

namespace tavelo {

// A rectangle in normalised image coordinates: the image spans 0 to 1 on both
// axes, the origin is the lower-left corner (a larger y is higher up).
struct NormalizedRect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const NormalizedRect&, const NormalizedRect&) = default;
};

// One recognised text line.
struct OcrObservation {
  std::vector<std::string> candidates;  // best first; may be empty
  NormalizedRect boundingBox;
};

// A failure of the recognition service, with its own description.
struct OcrError {
  std::string description;
  friend bool operator==(const OcrError&, const OcrError&) = default;
};

namespace OcrEngine {

// Tesseract's language list for BCP-47 identifiers, in the order given, each
// reduced to its ISO 639-2 code, duplicates dropped: {"fr-FR", "en-US"} ->
// "fra+eng". Identifiers are not checked against the installed languages.
std::string tesseractLanguages(const std::vector<std::string>& identifiers);

// Recognises the text of `bitmap` (transparent areas count as white) with the
// languages given, in that order. Lines come in the engine's reading order.
// The bitmap's resolution, when known, is handed to the engine.
//
// The engine reads an 8-bit grey copy of the bitmap (its luminance). The
// bitmap is taken and freed as soon as that copy is made, so that a large
// colour bitmap (140 MB at kMaxRecognitionPixels) is never held beside the
// engine's own images.
Result<std::vector<OcrObservation>, OcrError> recognize(Bitmap bitmap, const std::vector<std::string>& languages);

}  // namespace OcrEngine
}  // namespace tavelo
