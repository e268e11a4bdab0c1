// DocumentSnapshot: the value copy of one document that the store, the
// pipeline and the screens hand to each other.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/ExtractedField.h"
#include "core/platform/Clock.h"
#include "core/platform/Uuid.h"

namespace tavelo {

enum class DocumentStatus { inbox, filed, duplicate, failed };

std::string_view rawValue(DocumentStatus status);
std::optional<DocumentStatus> documentStatusFromRawValue(std::string_view raw);

// How a document's text was obtained (ExtractedText::Method).
enum class TextMethod { plainText, pdfText, ocr };

std::string_view rawValue(TextMethod method);
std::optional<TextMethod> textMethodFromRawValue(std::string_view raw);

struct DocumentSnapshot {
  Uuid id;
  std::string sha256;  // 64 lower-case hex digits
  std::filesystem::path originalURL;
  std::filesystem::path currentURL;
  DocumentStatus status = DocumentStatus::inbox;
  ExtractionResult extraction;
  std::string text;  // the extracted text as kept
  std::optional<TextMethod> textMethod;
  std::optional<Uuid> vendorID;
  std::optional<Uuid> batchID;
  Timestamp addedAt = 0;
  std::optional<Timestamp> filedAt;
  std::optional<std::string> error;

  // All thirteen fields in order; a missing current location becomes the original one.
  static DocumentSnapshot make(Uuid id, std::string sha256, std::filesystem::path originalURL,
                               std::optional<std::filesystem::path> currentURL, DocumentStatus status,
                               ExtractionResult extraction, std::string text, std::optional<TextMethod> textMethod,
                               std::optional<Uuid> vendorID, std::optional<Uuid> batchID, Timestamp addedAt,
                               std::optional<Timestamp> filedAt, std::optional<std::string> error);

  friend bool operator==(const DocumentSnapshot&, const DocumentSnapshot&) = default;
};

}  // namespace tavelo

template <>
struct std::hash<tavelo::DocumentSnapshot> {
  std::size_t operator()(const tavelo::DocumentSnapshot& s) const noexcept;
};
