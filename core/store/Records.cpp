/*
 * Converts between the stored forms of rows and the value copies the rest of the system uses.
 * DocumentRecord::assignFrom flattens a DocumentSnapshot into texts, numbers and optionals, and
 * snapshot() rebuilds it, mapping texts that name no case to fixed fallbacks. VendorRecord keeps
 * its fingerprints as JSON text, and OperationRecord mirrors a FileOperation field for field. The
 * stored namespace holds the text encodings that both directions share.
 */
#include "core/store/Records.h"

#include <nlohmann/json.hpp>

#include "core/platform/Text.h"

namespace tavelo {

namespace stored {

std::string amountText(const Decimal& amount) { return amount.toString(); }

std::string truncatedText(const std::string& text) {
  // Every user-perceived character takes at least one byte: a text of at
  // most kStoredTextLength bytes is kept whole, byte for byte.
  if (text.size() <= static_cast<std::size_t>(kStoredTextLength)) return text;
  // A longer text is cut after kStoredTextLength graphemes, never inside one. A text of 4001 ASCII
  // letters keeps its first 4000.
  return text::toUtf8(text::graphemePrefix(text::fromUtf8(text), kStoredTextLength));
}

std::string encodeAliases(const std::vector<std::string>& aliases) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& a : aliases) array.push_back(a);
  // Bytes that are not UTF-8 become U+FFFD, as everywhere text enters the system.
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> decodeAliases(std::string_view data) {
  // With exceptions off, bad input parses to a discarded value, which is not an array, so it reads
  // as no aliases.
  auto json = nlohmann::json::parse(data, nullptr, /*allow_exceptions=*/false);
  std::vector<std::string> out;
  if (!json.is_array()) return out;
  for (const auto& a : json) {
    // One element that is not a text rejects the whole list: ["A", 3] gives no aliases.
    if (!a.is_string()) return {};
    out.push_back(a.get<std::string>());
  }
  return out;
}

}  // namespace stored

namespace {

// An origin text that names no case reads as none rather than failing.
FieldOrigin originFrom(const std::string& raw) { return fieldOriginFromRawValue(raw).value_or(FieldOrigin::none); }

}  // namespace

DocumentRecord::DocumentRecord(Uuid id, std::string sha256, std::string originalPath, std::string currentPath,
                               std::string statusRaw, Timestamp addedAt)
    : id(id),
      sha256(std::move(sha256)),
      originalPath(std::move(originalPath)),
      currentPath(std::move(currentPath)),
      statusRaw(std::move(statusRaw)),
      addedAt(addedAt) {}

void DocumentRecord::assignFrom(const DocumentSnapshot& s) {
  const auto& x = s.extraction;
  sha256 = s.sha256;
  originalPath = s.originalURL.native();
  currentPath = s.currentURL.native();
  statusRaw = rawValue(s.status);
  dateISO = x.date.value ? std::optional(x.date.value->isoString()) : std::nullopt;
  dateConfidence = x.date.confidence;
  dateOrigin = rawValue(x.date.origin);
  vendorName = x.vendor.value;
  vendorConfidence = x.vendor.confidence;
  vendorOrigin = rawValue(x.vendor.origin);
  amountString = x.amount.value ? std::optional(stored::amountText(*x.amount.value)) : std::nullopt;
  amountConfidence = x.amount.confidence;
  amountOrigin = rawValue(x.amount.origin);
  currency = x.currency.value;
  currencyConfidence = x.currency.confidence;
  currencyOrigin = rawValue(x.currency.origin);
  // The stored text is capped, so snapshot() can later return less text than the snapshot given
  // here.
  text = stored::truncatedText(s.text);
  textMethod = s.textMethod ? std::optional(std::string(rawValue(*s.textMethod))) : std::nullopt;
  // The first 7 characters of "%04d-%02d-%02d" have the same shape as Period::key, so "2026-09-14"
  // stores "2026-09". When there is no date, there is no period.
  periodKey = dateISO ? std::optional(dateISO->substr(0, 7)) : std::nullopt;
  batchID = s.batchID;
  addedAt = s.addedAt;
  filedAt = s.filedAt;
  error = s.error;
}

// Copies the record and moves out of the copy, so both overloads share one conversion.
DocumentSnapshot DocumentRecord::snapshot() const& { return DocumentRecord(*this).snapshot(); }

DocumentSnapshot DocumentRecord::snapshot() && {
  DocumentSnapshot s;
  s.id = id;
  s.sha256 = std::move(sha256);
  s.originalURL = std::move(originalPath);
  s.currentURL = std::move(currentPath);
  // A status text that names no case reads as inbox.
  s.status = documentStatusFromRawValue(statusRaw).value_or(DocumentStatus::inbox);
  auto& x = s.extraction;
  // A date or amount text that no longer parses becomes a missing value, while its confidence and
  // origin are kept.
  x.date = ExtractedField<DocumentDate>::make(dateISO ? DocumentDate::parseISO(*dateISO) : std::nullopt,
                                              dateConfidence, originFrom(dateOrigin));
  x.vendor = ExtractedField<std::string>::make(std::move(vendorName), vendorConfidence, originFrom(vendorOrigin));
  x.amount = ExtractedField<Decimal>::make(amountString ? Decimal::parse(*amountString) : std::nullopt,
                                           amountConfidence, originFrom(amountOrigin));
  x.currency = ExtractedField<std::string>::make(std::move(currency), currencyConfidence, originFrom(currencyOrigin));
  s.text = std::move(text);
  s.textMethod = textMethod ? textMethodFromRawValue(*textMethod) : std::nullopt;
  // The stored link is passed on as it is.
  s.vendorID = vendor;
  s.batchID = batchID;
  s.addedAt = addedAt;
  s.filedAt = filedAt;
  s.error = std::move(error);
  return s;
}

VendorRecord::VendorRecord(Uuid id, std::string name, std::string normalizedName, const Clock& clock)
    : id(id), name(std::move(name)), normalizedName(std::move(normalizedName)) {
  createdAt = clock.now();
  updatedAt = clock.now();
}

// Empty fingerprintsData does not parse, so it reads as empty. One element that fromJson rejects
// discards the whole list.
std::vector<VendorFingerprint> VendorRecord::fingerprints() const {
  auto json = nlohmann::json::parse(fingerprintsData, nullptr, /*allow_exceptions=*/false);
  if (!json.is_array()) return {};
  std::vector<VendorFingerprint> out;
  out.reserve(json.size());
  for (const auto& element : json) {
    auto f = VendorFingerprint::fromJson(element);
    if (!f) return {};
    out.push_back(std::move(*f));
  }
  return out;
}

void VendorRecord::setFingerprints(const std::vector<VendorFingerprint>& fingerprints) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& f : fingerprints) array.push_back(f.toJson());
  // The list is written whole and in order, so fingerprints() reads it back in the same order.
  fingerprintsData = array.dump();
}

// Decodes the fingerprints again on every call.
KnownVendor VendorRecord::knownVendor() const { return KnownVendor{id, name, aliases, fingerprints()}; }

OperationRecord::OperationRecord(const FileOperation& op)
    : id(op.id),
      batchID(op.batchID),
      kindRaw(rawValue(op.kind)),
      sourcePath(op.source.native()),
      destinationPath(op.destination.native()),
      stateRaw(rawValue(op.state)),
      date(op.date),
      documentID(op.documentID),
      reverts(op.reverts),
      error(op.error) {}

FileOperation OperationRecord::operation() const {
  FileOperation op;
  op.id = id;
  op.batchID = batchID;
  // Any kind text other than the one for createDirectory, an unknown one included, reads as a
  // move.
  op.kind = kindRaw == rawValue(FileOperation::Kind::createDirectory) ? FileOperation::Kind::createDirectory
                                                                       : FileOperation::Kind::move;
  op.source = sourcePath;
  op.destination = destinationPath;
  op.state = fileOperationStateFromRawValue(stateRaw).value_or(FileOperation::State::pending);
  op.date = date;
  op.documentID = documentID;
  op.reverts = reverts;
  op.error = error;
  return op;
}

}  // namespace tavelo
