// Model field extraction: the seam through which a language model on this
// machine is asked for a document's fields, the structured answer requested
// from it, the fixed texts it is sent, and the reading of its text answers
// into typed values.
//
// Whether an answer is believed is not decided here (see ExtractionMerger).
//
// Thread contract: the values and functions here are pure and may be used
// from any thread. Implementations of ModelFieldExtracting hold no state
// between calls, so concurrent calls are independent.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/model/DocumentDate.h"
#include "core/model/Hashing.h"
#include "core/platform/Decimal.h"
#include "core/platform/Result.h"

namespace tavelo {

// The model's reading of one document; every field may be missing.
struct ModelFields {
  std::optional<DocumentDate> date;
  std::optional<std::string> vendor;
  std::optional<Decimal> amount;
  std::optional<std::string> currency;  // upper case
  std::optional<std::string> customer;  // the invoiced party

  friend bool operator==(const ModelFields&, const ModelFields&) = default;
};

// The structured answer requested from the model: five texts, an empty text
// for what the document does not show.
struct InvoiceFields {
  std::string date;
  std::string vendor;
  std::string customer;
  std::string totalAmount;
  std::string currency;

  struct Property {
    std::string_view name;
    std::string_view guide;  // the text that tells the model what to put there
  };
  // The five properties, in the order the model answers them.
  static const std::array<Property, 5>& properties();
  static constexpr std::string_view kDescription = "Champs d'une facture ou d'un reçu";

  // The JSON schema of the record: an object of five required strings, each
  // described by its guide text, described by kDescription.
  static nlohmann::ordered_json jsonSchema();
  // From the model's structured content: an object holding the five
  // properties, each a string; other keys are ignored. Nothing otherwise.
  static std::optional<InvoiceFields> fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;

  // The typed reading: each text trimmed; an empty one is missing; the date
  // read as year-month-day, the amount from its number characters, the
  // currency upper-cased.
  ModelFields toModelFields() const;

  friend bool operator==(const InvoiceFields&, const InvoiceFields&) = default;
};

// What a model request can fail with.
struct ModelServiceError {
  enum class Kind {
    unreachable,      // no answer from the service (detail: the transport's reason)
    badStatus,        // the service answered with an HTTP error (status)
    malformedAnswer,  // the answer does not fit the requested record (detail)
  };
  Kind kind = Kind::unreachable;
  std::string detail;
  int status = 0;

  static ModelServiceError unreachable(std::string reason) { return {Kind::unreachable, std::move(reason), 0}; }
  static ModelServiceError badStatus(int status) { return {Kind::badStatus, {}, status}; }
  static ModelServiceError malformedAnswer(std::string what) { return {Kind::malformedAnswer, std::move(what), 0}; }

  // The case name and its payload: unreachable("Connection"), badStatus(503).
  std::string description() const;

  friend bool operator==(const ModelServiceError&, const ModelServiceError&) = default;
};

// The seam: document text (as extracted) to the model's reading of it.
class ModelFieldExtracting {
 public:
  virtual ~ModelFieldExtracting() = default;
  // Blocks for as long as the model takes; call it off any thread that must
  // stay responsive.
  virtual Result<ModelFields, ModelServiceError> extractFields(std::string_view text) = 0;
};

namespace ModelPrompt {

// The session's instructions.
inline constexpr std::string_view kInstructions =
    "Tu extrais les champs d'un document comptable (facture, reçu). Ne devine rien : si un champ "
    "n'apparaît pas dans le texte, renvoie une chaîne vide.";
inline constexpr std::string_view kPrefix = "Texte du document :\n";
// Stands between the head and the tail of a cut text.
inline constexpr std::string_view kCutJoiner = "\n\u2026\n";
// Texts of this many user-perceived characters or more are cut to their
// first and last kCutKeep characters around the joiner.
inline constexpr int kCutFrom = 6001;
inline constexpr int kCutKeep = 3000;

// The text as sent: whole up to 6000 characters, else cut.
std::string cut(std::string_view text);
// The prefix followed by the (possibly cut) text.
std::string prompt(std::string_view text);

}  // namespace ModelPrompt
}  // namespace tavelo

template <>
struct std::hash<tavelo::ModelFields> {
  std::size_t operator()(const tavelo::ModelFields& f) const noexcept;
};
