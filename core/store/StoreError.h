// StoreError: what a store operation reports when it fails. Either the
// storage engine's own error (SQLite's result code and message, or the
// system's error number when the file or its folder could not be made), a
// store file that is not a Tavelo store, or one of the two refusals of vendor
// renaming.
//
// Thread contract: a plain value.
#pragma once

#include <string>

#include "core/platform/Uuid.h"

namespace tavelo {

struct StoreError {
  enum class Kind {
    engine,               // SQLite failed: `code` and `message` (and `systemError`)
    incompatibleFile,     // a database that is not a Tavelo store of this version: `message`
    vendorNotFound,       // no vendor has `vendorID`
    duplicateVendorName,  // another vendor already holds `normalizedName`
  };

  Kind kind = Kind::engine;
  int code = 0;
  std::string message;
  Uuid vendorID;
  std::string normalizedName;
  // engine: the errno of a failed system call on the store's file or folder
  // (with `path`), 0 when SQLite itself failed.
  int systemError = 0;
  std::string path;

  static StoreError engine(int code, std::string message);
  static StoreError system(int code, int errnoValue, std::string path, std::string message);
  static StoreError incompatibleFile(std::string message);
  static StoreError vendorNotFound(const Uuid& id);
  static StoreError duplicateVendorName(std::string normalizedName);

  // The plain description put after the callers' prefixes:
  // "vendorNotFound(<UUID>)", "duplicateVendorName(\"<key>\")", or, for
  // the engine, a French description of the failure with SQLite's result
  // code ("Le fichier n'est pas une base de données (SQLite 26)") or with the
  // path that a system call failed on ("Permission refusée (/…/Tavelo.store)").
  // SQLite's own English `message` is kept in the value, not shown.
  std::string description() const;

  friend bool operator==(const StoreError&, const StoreError&) = default;
};

}  // namespace tavelo
