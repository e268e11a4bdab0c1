// A remembered vendor and the trigram fingerprints of its documents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/platform/Uuid.h"

namespace tavelo {

struct VendorFingerprint {
  std::unordered_set<std::uint32_t> grams;

  friend bool operator==(const VendorFingerprint&, const VendorFingerprint&) = default;

  // {"grams": [n, ...]} in no particular order.
  nlohmann::json toJson() const;
  // Nothing unless the value is an object whose "grams" is an array of whole
  // numbers from 0 to 2^32-1; a repeated number counts once.
  static std::optional<VendorFingerprint> fromJson(const nlohmann::json& json);
};

struct KnownVendor {
  Uuid id;
  std::string name;
  std::vector<std::string> aliases;
  std::vector<VendorFingerprint> fingerprints;

  friend bool operator==(const KnownVendor&, const KnownVendor&) = default;
};

}  // namespace tavelo

template <>
struct std::hash<tavelo::VendorFingerprint> {
  std::size_t operator()(const tavelo::VendorFingerprint& f) const noexcept;
};

template <>
struct std::hash<tavelo::KnownVendor> {
  std::size_t operator()(const tavelo::KnownVendor& v) const noexcept;
};
