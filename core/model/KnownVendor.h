// A remembered vendor and the trigram fingerprints of its documents.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/platform/Uuid.h"

namespace tavelo {

// A set of 32-bit trigram hashes, kept as a sorted array without repeats.
// Matching a document reads every gram of every remembered fingerprint (up
// to 20 per vendor); a flat array is read at memory speed where a node-based
// hash set costs a cache miss per gram.
class GramSet {
 public:
  using value_type = std::uint32_t;
  using const_iterator = std::vector<std::uint32_t>::const_iterator;
  using iterator = const_iterator;

  GramSet() = default;
  GramSet(std::initializer_list<std::uint32_t> grams) : GramSet(std::vector<std::uint32_t>(grams)) {}
  template <class It>
  GramSet(It first, It last) : GramSet(std::vector<std::uint32_t>(first, last)) {}
  // From grams in any order, repeats allowed.
  explicit GramSet(std::vector<std::uint32_t> grams) : m_grams(std::move(grams)) {
    std::sort(m_grams.begin(), m_grams.end());
    m_grams.erase(std::unique(m_grams.begin(), m_grams.end()), m_grams.end());
  }
  GramSet(const std::unordered_set<std::uint32_t>& grams) : GramSet(grams.begin(), grams.end()) {}

  // Cheap when grams come in ascending order; whether the gram was new.
  bool insert(std::uint32_t gram) {
    auto it = std::lower_bound(m_grams.begin(), m_grams.end(), gram);
    if (it != m_grams.end() && *it == gram) return false;
    m_grams.insert(it, gram);
    return true;
  }
  bool contains(std::uint32_t gram) const { return std::binary_search(m_grams.begin(), m_grams.end(), gram); }
  std::size_t count(std::uint32_t gram) const { return contains(gram) ? 1 : 0; }
  std::size_t size() const { return m_grams.size(); }
  bool empty() const { return m_grams.empty(); }
  void reserve(std::size_t n) { m_grams.reserve(n); }
  const_iterator begin() const { return m_grams.begin(); }
  const_iterator end() const { return m_grams.end(); }
  // The grams in ascending order.
  const std::vector<std::uint32_t>& sorted() const { return m_grams; }

  friend bool operator==(const GramSet&, const GramSet&) = default;

 private:
  std::vector<std::uint32_t> m_grams;
};

struct VendorFingerprint {
  GramSet grams;

  friend bool operator==(const VendorFingerprint&, const VendorFingerprint&) = default;

  // {"grams": [n, ...]} in ascending order.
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
