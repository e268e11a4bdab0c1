#include "core/store/StoreError.h"

namespace tavelo {

StoreError StoreError::engine(int code, std::string message) {
  StoreError e;
  e.kind = Kind::engine;
  e.code = code;
  e.message = std::move(message);
  return e;
}

StoreError StoreError::incompatibleFile(std::string message) {
  StoreError e;
  e.kind = Kind::incompatibleFile;
  e.message = std::move(message);
  return e;
}

StoreError StoreError::vendorNotFound(const Uuid& id) {
  StoreError e;
  e.kind = Kind::vendorNotFound;
  e.vendorID = id;
  return e;
}

StoreError StoreError::duplicateVendorName(std::string normalizedName) {
  StoreError e;
  e.kind = Kind::duplicateVendorName;
  e.normalizedName = std::move(normalizedName);
  return e;
}

std::string StoreError::description() const {
  switch (kind) {
    case Kind::engine: return message + " (SQLite " + std::to_string(code) + ")";
    case Kind::incompatibleFile: return message;
    case Kind::vendorNotFound: return "vendorNotFound(" + vendorID.toString() + ")";
    case Kind::duplicateVendorName: return "duplicateVendorName(\"" + normalizedName + "\")";
  }
  return message;
}

}  // namespace tavelo
