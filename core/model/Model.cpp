/*
 * Converts the model enums to and from their stored names, assembles document snapshots, reads and
 * writes vendor fingerprints as JSON, and defines the hashes of snapshots, fingerprints and
 * vendors. Each FromRawValue function loops over the enumerators and compares each one's rawValue
 * with the text, so a name is spelled in one place only. Hashes take enums by stored name rather
 * than by enumerator number. Reading a fingerprint stops with nothing at the first element that is
 * not acceptable.
 */
#include <nlohmann/json.hpp>

#include "core/model/DocumentSnapshot.h"
#include "core/model/KnownVendor.h"

namespace tavelo {

std::string_view rawValue(FieldOrigin origin) {
  switch (origin) {
    case FieldOrigin::label: return "label";
    case FieldOrigin::heuristic: return "heuristic";
    case FieldOrigin::model: return "model";
    case FieldOrigin::vendorMemory: return "vendorMemory";
    case FieldOrigin::user: return "user";
    case FieldOrigin::none: return "none";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return "none";
}

std::optional<FieldOrigin> fieldOriginFromRawValue(std::string_view raw) {
  for (auto o : {FieldOrigin::label, FieldOrigin::heuristic, FieldOrigin::model, FieldOrigin::vendorMemory,
                 FieldOrigin::user, FieldOrigin::none})
    if (rawValue(o) == raw) return o;
  return std::nullopt;
}

std::string_view rawValue(DocumentStatus status) {
  switch (status) {
    case DocumentStatus::inbox: return "inbox";
    case DocumentStatus::filed: return "filed";
    case DocumentStatus::duplicate: return "duplicate";
    case DocumentStatus::failed: return "failed";
  }
  return "inbox";
}

std::optional<DocumentStatus> documentStatusFromRawValue(std::string_view raw) {
  for (auto s : {DocumentStatus::inbox, DocumentStatus::filed, DocumentStatus::duplicate, DocumentStatus::failed})
    if (rawValue(s) == raw) return s;
  return std::nullopt;
}

std::string_view rawValue(TextMethod method) {
  switch (method) {
    case TextMethod::plainText: return "plainText";
    case TextMethod::pdfText: return "pdfText";
    case TextMethod::ocr: return "ocr";
  }
  return "plainText";
}

std::optional<TextMethod> textMethodFromRawValue(std::string_view raw) {
  for (auto m : {TextMethod::plainText, TextMethod::pdfText, TextMethod::ocr})
    if (rawValue(m) == raw) return m;
  return std::nullopt;
}

DocumentSnapshot DocumentSnapshot::make(Uuid id, std::string sha256, std::filesystem::path originalURL,
                                        std::optional<std::filesystem::path> currentURL, DocumentStatus status,
                                        ExtractionResult extraction, std::string text,
                                        std::optional<TextMethod> textMethod, std::optional<Uuid> vendorID,
                                        std::optional<Uuid> batchID, Timestamp addedAt,
                                        std::optional<Timestamp> filedAt, std::optional<std::string> error) {
  DocumentSnapshot s;
  s.id = id;
  s.sha256 = std::move(sha256);
  // This runs before originalURL is moved from, because the fallback copies it; swapping the two
  // lines would copy a moved-from path.
  s.currentURL = currentURL ? std::move(*currentURL) : originalURL;
  s.originalURL = std::move(originalURL);
  s.status = status;
  s.extraction = std::move(extraction);
  s.text = std::move(text);
  s.textMethod = textMethod;
  s.vendorID = vendorID;
  s.batchID = batchID;
  s.addedAt = addedAt;
  s.filedAt = filedAt;
  s.error = std::move(error);
  return s;
}

nlohmann::json VendorFingerprint::toJson() const {
  nlohmann::json array = nlohmann::json::array();
  // GramSet iterates in ascending order, so the array comes out sorted and without repeats.
  for (auto g : grams) array.push_back(g);
  return nlohmann::json{{"grams", std::move(array)}};
}

std::optional<VendorFingerprint> VendorFingerprint::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  auto it = json.find("grams");
  if (it == json.end() || !it->is_array()) return std::nullopt;
  VendorFingerprint f;
  f.grams.reserve(it->size());
  // One element that does not conform fails the whole value; it is not skipped.
  for (const auto& n : *it) {
    // Only whole numbers that fit in 32 unsigned bits; never wrap.
    if (!n.is_number_unsigned()) {
      // Negative integers are integers but not unsigned, so they reach the final return; only
      // whole floats in range continue.
      if (n.is_number_integer() || n.is_number_float()) {
        if (n.is_number_float()) {
          double d = n.get<double>();
          // Range is checked before the cast, and the round trip rejects fractions: 7.0 is stored
          // as 7, but 7.5 fails because 7.5 != 7.0.
          if (d < 0 || d > 4294967295.0 || d != static_cast<double>(static_cast<std::uint64_t>(d)))
            return std::nullopt;
          // Sorted input makes each insert an append; a repeated number returns false and is kept
          // once.
          f.grams.insert(static_cast<std::uint32_t>(d));
          continue;
        }
      }
      return std::nullopt;
    }
    auto v = n.get<std::uint64_t>();
    if (v > 0xFFFFFFFFULL) return std::nullopt;
    f.grams.insert(static_cast<std::uint32_t>(v));
  }
  return f;
}

}  // namespace tavelo

std::size_t std::hash<tavelo::DocumentSnapshot>::operator()(const tavelo::DocumentSnapshot& s) const noexcept {
  using tavelo::hashCombine;
  std::size_t h = 0;
  hashCombine(h, s.id);
  hashCombine(h, s.sha256);
  hashCombine(h, s.originalURL.native());
  hashCombine(h, s.currentURL.native());
  // Enums go in by stored name, as ExtractedField hashes its origin.
  hashCombine(h, tavelo::rawValue(s.status));
  hashCombine(h, s.extraction);
  hashCombine(h, s.text);
  // Each optional feeds a presence flag first, so a missing filedAt and a filedAt of zero feed
  // different sequences into the hash.
  hashCombine(h, s.textMethod.has_value());
  if (s.textMethod) hashCombine(h, tavelo::rawValue(*s.textMethod));
  hashCombine(h, s.vendorID.has_value());
  if (s.vendorID) hashCombine(h, *s.vendorID);
  hashCombine(h, s.batchID.has_value());
  if (s.batchID) hashCombine(h, *s.batchID);
  hashCombine(h, s.addedAt);
  hashCombine(h, s.filedAt.has_value());
  if (s.filedAt) hashCombine(h, *s.filedAt);
  hashCombine(h, s.error.has_value());
  if (s.error) hashCombine(h, *s.error);
  return h;
}

std::size_t std::hash<tavelo::VendorFingerprint>::operator()(const tavelo::VendorFingerprint& f) const noexcept {
  // Independent of member order: a sum of mixed members.
  std::size_t h = f.grams.size();
  // Multiplying by an odd 64-bit constant is one-to-one, so distinct grams stay distinct before
  // std::hash, and the sum depends only on the set.
  for (auto g : f.grams) h += std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(g) * 0x9e3779b97f4a7c15ULL);
  return h;
}

std::size_t std::hash<tavelo::KnownVendor>::operator()(const tavelo::KnownVendor& v) const noexcept {
  using tavelo::hashCombine;
  std::size_t h = 0;
  hashCombine(h, v.id);
  hashCombine(h, v.name);
  // Each list's length goes in before its items, so where the aliases end and the fingerprints
  // begin is part of the hash.
  hashCombine(h, v.aliases.size());
  for (const auto& a : v.aliases) hashCombine(h, a);
  hashCombine(h, v.fingerprints.size());
  for (const auto& f : v.fingerprints) hashCombine(h, f);
  return h;
}
