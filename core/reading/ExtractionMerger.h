// ExtractionMerger: combines the heuristic reading of a document with the
// language model's, under one rule: a model value counts only where the
// document text itself shows it. A shown value confirms a heuristic field
// (confidence up to at least 0.85), weakens a contradicted one (down to at
// most 0.6) or fills an empty one (0.6, origin model); it never replaces a
// value the heuristics found. Also the confirmation step that decides
// whether the model is asked at all.
//
// Thread contract: pure functions, safe on any thread. confirm blocks for as
// long as the model takes.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "core/model/ExtractedField.h"
#include "core/reading/ModelFieldExtraction.h"

namespace tavelo::ExtractionMerger {

// The floor of a confirmed field's confidence.
inline constexpr double agreementConfidence = 0.85;

// `text` is the document text as extracted (not normalised).
ExtractionResult merge(const ExtractionResult& heuristic, const ModelFields& model, std::string_view text);

// Asks the model when there is one and the weakest heuristic confidence is
// below `threshold`, and merges its answer; a model failure leaves the
// heuristic result as it was. `model` may be null.
ExtractionResult confirm(const ExtractionResult& heuristic, std::string_view text, ModelFieldExtracting* model,
                         double threshold);

// The evidence tests.
// Every date written in any of the lines.
std::set<DocumentDate> textDates(const std::vector<icu::UnicodeString>& lines);
// The value of every money amount written in any of the lines.
std::set<Decimal> textAmounts(const std::vector<icu::UnicodeString>& lines);
// The name trimmed of white space and punctuation, in its display form when
// 2 to 80 characters remain; nothing otherwise.
std::optional<std::string> cleanModelName(std::string_view name);
// Whether the name's words (or the name's words run together) are words of the text.
bool vendorOccursInText(std::string_view name, std::string_view text);
// Whether the text shows the currency: the three-letter code as a word of
// its own, or the code's sign ("€", "$", "£", "¥", "fr.").
bool currencyOccursInText(std::string_view code, std::string_view text);

}  // namespace tavelo::ExtractionMerger
