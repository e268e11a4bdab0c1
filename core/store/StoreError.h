// StoreError: what a store operation reports when it fails. Either the
// storage engine's own error (SQLite's result code and message, passed on
// without wording of ours), a store file that is not a Tavelo store, or one
// of the two refusals of vendor renaming.
//
// Thread contract: a plain value.
#pragma once

#include <string>

#include "core/platform/Uuid.h"

namespace tavelo {

struct StoreError {
  enum class Kind {
    engine,               // SQLite failed: `code` and `message`
    incompatibleFile,     // a database that is not a Tavelo store of this version: `message`
    vendorNotFound,       // no vendor has `vendorID`
    duplicateVendorName,  // another vendor already holds `normalizedName`
  };

  Kind kind = Kind::engine;
  int code = 0;
  std::string message;
  Uuid vendorID;
  std::string normalizedName;

  static StoreError engine(int code, std::string message);
  static StoreError incompatibleFile(std::string message);
  static StoreError vendorNotFound(const Uuid& id);
  static StoreError duplicateVendorName(std::string normalizedName);

  // The plain description put after the callers' prefixes:
  // "vendorNotFound(<UUID>)", "duplicateVendorName(\"<key>\")", or the
  // engine's message with its result code.
  std::string description() const;

  friend bool operator==(const StoreError&, const StoreError&) = default;
};

}  // namespace tavelo
