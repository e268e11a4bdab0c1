// The clean-up of a document's text before any finder sees it, and the line
// model that every finder reads.
//
// Pure functions and plain values, safe on any thread.
#pragma once

#include <set>
#include <vector>

#include <unicode/unistr.h>

namespace tavelo {

// Line ends to "\n", OCR accent repair, form C, space and dash variants to
// " " and "-", curly apostrophes to "'", "12 ,50" to "12,50".
icu::UnicodeString normalizeText(const icu::UnicodeString& text);

// The lines of `text`, each trimmed of tabs and space separators, empty ones dropped.
std::vector<icu::UnicodeString> nonEmptyLines(const icu::UnicodeString& text);

struct ParsedLines {
  icu::UnicodeString text;                // the normalised text
  std::vector<icu::UnicodeString> lines;  // non-empty trimmed lines, in order
  std::vector<icu::UnicodeString> folded; // folded form of each line, OCR zeros read as "o"
  std::set<std::size_t> clientLines;      // indices of lines in a client block

  explicit ParsedLines(const icu::UnicodeString& normalisedText);

  bool isClientLine(std::size_t index) const { return clientLines.count(index) > 0; }
};

}  // namespace tavelo
