// The corpus scorer: an evaluation harness for the document reading. It runs
// the application's reading (text extraction, heuristic parsing, optional
// model confirmation) over a folder of sample documents whose correct fields
// are written in the folder's "expected.json", scores every field of every
// document, and renders a French report with per-field accuracy and the
// number of documents that would have been filed automatically, and wrongly.
//
// The application never calls it. A run keeps nothing and writes nothing.
//
// Thread contract: the values are plain data. CorpusScorer::run blocks while
// it reads the documents one after another; the scorer holds no state of its
// own, but its extractor and model must be safe to call from the calling thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model/DocumentSnapshot.h"
#include "core/model/ExtractedField.h"
#include "core/platform/Result.h"
#include "core/reading/DocumentParser.h"
#include "core/reading/ModelFieldExtraction.h"
#include "core/reading/TextExtractor.h"

namespace tavelo {

struct CorpusError {
  enum class Kind {
    unreadable,         // the manifest file cannot be read (detail: the system's reason)
    invalid,            // the manifest is not JSON of the expected shape (detail: what is wrong)
    fileOutsideCorpus,  // an entry names a file outside the corpus folder (detail: the name)
  };
  Kind kind = Kind::unreadable;
  std::filesystem::path location;  // unreadable: the manifest's location
  std::string detail;

  // The case name and payload: invalid("documents[2]: \"vendor\" missing").
  std::string description() const;

  friend bool operator==(const CorpusError&, const CorpusError&) = default;
};

// One manifest entry: a document and the fields it should read as.
struct CorpusExpectation {
  std::string file;                     // inside the corpus folder
  std::optional<std::string> date;      // year-month-day
  std::vector<std::string> vendor;      // accepted names; empty: no vendor expected
  std::optional<std::string> amount;    // a decimal with a dot
  std::optional<std::string> currency;  // a currency code
  std::optional<std::string> note;      // free text, not scored

  // "file" and "vendor" are required; a wrong JSON type anywhere fails;
  // other keys are ignored. The error is a short English account.
  static Result<CorpusExpectation, std::string> fromJson(const nlohmann::json& json);

  friend bool operator==(const CorpusExpectation&, const CorpusExpectation&) = default;
};

struct CorpusManifest {
  static constexpr const char* kFileName = "expected.json";

  std::vector<CorpusExpectation> documents;

  // Reads and decodes folder/"expected.json".
  static Result<CorpusManifest, CorpusError> load(const std::filesystem::path& folder);
  // Decodes the manifest's JSON text: an object with the required "documents".
  static Result<CorpusManifest, CorpusError> decode(std::string_view json);
};

struct DocumentScore {
  CorpusExpectation expectation;
  ExtractionResult result;
  std::optional<TextMethod> method;  // missing when extraction failed
  std::optional<std::string> error;  // present only when extraction failed
  bool dateOK = false;
  bool vendorOK = false;
  bool amountOK = false;
  bool currencyOK = false;

  // Scores `result` against `expectation`.
  DocumentScore(CorpusExpectation expectation, ExtractionResult result, std::optional<TextMethod> method,
                std::optional<std::string> error);

  bool allOK() const { return dateOK && vendorOK && amountOK && currencyOK; }
};

struct CorpusReport {
  std::vector<DocumentScore> documents;  // in manifest order
  double threshold = Confidence::defaultThreshold;

  // Shares of documents whose field is right; 0 without documents.
  double dateRate() const;
  double vendorRate() const;
  double amountRate() const;
  double currencyRate() const;
  // The documents that would be filed at once, and those of them with a wrong field.
  std::vector<DocumentScore> autoFiled() const;
  std::vector<DocumentScore> wrongAutoFiled() const;

  // The report text; `verbose` adds five lines per document before the summary.
  std::string render(bool verbose) const;
};

struct CorpusScorer {
  DocumentParser parser;
  std::shared_ptr<const TextExtracting> extractor;
  double threshold = Confidence::defaultThreshold;
  std::shared_ptr<ModelFieldExtracting> model;  // none by default

  // Fails only when the manifest cannot be read or decoded.
  // REQUIRES: extractor is set.
  Result<CorpusReport, CorpusError> run(const std::filesystem::path& folder) const;
};

// The expected-amount reader: the number at the start of the text ("59.90",
// "59,90" reads as 59), POSIX style; nothing when the text does not start
// with one.
std::optional<Decimal> leadingDecimal(std::string_view text);

}  // namespace tavelo
