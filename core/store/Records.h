// The three kinds of record the store keeps, one row each in the store file:
// documents, remembered vendors and the file-operation journal. Records are
// the stored forms; the rest of the system sees only the value copies made
// from them (DocumentSnapshot, KnownVendor, FileOperation).
//
// Stored forms: enumerations as the raw text of their case; paths as the
// path's bytes, unchanged; a date as "%04d-%02d-%02d" and its month as the
// first 7 characters; an amount as plain decimal text ("59.99", "-12.5");
// fingerprints as a compact JSON array. Reading never fails on a text that
// names no case: it falls back to a fixed value.
//
// Thread contract: plain values. Only the store reads or writes them in the
// file, under its mutex.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/filing/FileOperation.h"
#include "core/model/DocumentSnapshot.h"
#include "core/model/KnownVendor.h"
#include "core/platform/Clock.h"
#include "core/platform/Uuid.h"

namespace tavelo {

// The most user-perceived characters of a document's text that are kept.
inline constexpr int kStoredTextLength = 4000;
// The most fingerprints a vendor keeps; the oldest go first.
inline constexpr std::size_t kMaxVendorFingerprints = 20;

struct DocumentRecord {
  // A new record: the six given attributes; every optional one missing, the
  // four confidences 0, the four origins "none", the text empty.
  DocumentRecord(Uuid id, std::string sha256, std::string originalPath, std::string currentPath,
                 std::string statusRaw, Timestamp addedAt);

  Uuid id;
  std::string sha256;
  std::string originalPath;
  std::string currentPath;
  std::string statusRaw;
  std::optional<std::string> dateISO;
  double dateConfidence = 0.0;
  std::string dateOrigin = "none";
  std::optional<std::string> vendorName;
  double vendorConfidence = 0.0;
  std::string vendorOrigin = "none";
  std::optional<std::string> amountString;
  double amountConfidence = 0.0;
  std::string amountOrigin = "none";
  std::optional<std::string> currency;
  double currencyConfidence = 0.0;
  std::string currencyOrigin = "none";
  std::string text;
  std::optional<std::string> textMethod;
  std::optional<std::string> periodKey;
  std::optional<Uuid> vendor;  // the linked VendorRecord, by its id
  std::optional<Uuid> batchID;
  Timestamp addedAt = 0;
  std::optional<Timestamp> filedAt;
  std::optional<std::string> error;

  // Every attribute of the snapshot but the vendor link, which needs the
  // store (a vendor id that names no vendor is not linked).
  void assignFrom(const DocumentSnapshot& snapshot);
  // The value copy, with the fixed fallbacks for texts that name no case.
  DocumentSnapshot snapshot() const&;
  // The same, taking the record's texts instead of copying them.
  DocumentSnapshot snapshot() &&;

  friend bool operator==(const DocumentRecord&, const DocumentRecord&) = default;
};

struct VendorRecord {
  // A new record: no aliases, no fingerprints, created and updated now.
  VendorRecord(Uuid id, std::string name, std::string normalizedName, const Clock& clock);

  Uuid id;
  std::string name;
  std::string normalizedName;
  std::vector<std::string> aliases;
  std::string fingerprintsData;  // JSON bytes; empty when there is no fingerprint yet
  Timestamp createdAt = 0;
  Timestamp updatedAt = 0;

  // Reading: the stored list, or an empty one when the data does not decode.
  std::vector<VendorFingerprint> fingerprints() const;
  // Setting: writes the list as a compact JSON array.
  void setFingerprints(const std::vector<VendorFingerprint>& fingerprints);
  KnownVendor knownVendor() const;

  // An empty record, for reading a row into.
  VendorRecord() = default;

  friend bool operator==(const VendorRecord&, const VendorRecord&) = default;
};

struct OperationRecord {
  explicit OperationRecord(const FileOperation& operation);

  Uuid id;
  Uuid batchID;
  std::string kindRaw;
  std::string sourcePath;
  std::string destinationPath;
  std::string stateRaw;
  Timestamp date = 0;
  std::optional<Uuid> documentID;
  std::optional<Uuid> reverts;
  std::optional<std::string> error;

  // A kind other than "createDirectory" reads as a move; an unknown state as pending.
  FileOperation operation() const;

  friend bool operator==(const OperationRecord&, const OperationRecord&) = default;
};

// Helpers of the stored forms.
namespace stored {
// Plain decimal text of every digit the value holds: "59.99", "1000", "-12.5".
std::string amountText(const Decimal& amount);
// The first kStoredTextLength user-perceived characters of `text`.
std::string truncatedText(const std::string& text);
// Aliases as one attribute (a JSON array of texts) and back; data that does
// not decode reads as no aliases.
std::string encodeAliases(const std::vector<std::string>& aliases);
std::vector<std::string> decodeAliases(std::string_view data);
}  // namespace stored

}  // namespace tavelo
