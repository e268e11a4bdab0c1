// VendorAgreement: which candidates of the vendor finder name the same
// vendor (VendorName::matches), and how many candidates on other lines
// support each one.
//
// Candidates are grouped by comparison key; two keys can only agree when
// their texts without spaces are equal or when every word of the smaller is
// in the larger, so each key is compared only with the keys holding its
// rarest word and many candidates compare in near-linear time.
//
// Private to core/reading. Thread contract: one agreement serves one call on
// one thread (support() keeps a memo).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unicode/unistr.h>

#include "core/reading/VendorFinder.h"

namespace tavelo {

class VendorAgreement {
 public:
  // REQUIRES: `keys[i]` is VendorName::key of candidate i's name; the
  // candidates outlive the agreement.
  VendorAgreement(const std::vector<VendorFinder::Candidate>& candidates, const std::vector<icu::UnicodeString>& keys);

  // For every candidate, whether its name matches candidate i's.
  std::vector<bool> matchesOf(std::size_t i) const;
  // The number of candidates on other lines whose names match candidate i's.
  int support(std::size_t i);

 // The parts of a name's comparison key that the same-vendor test reads, made
  // once per distinct key. The test itself is the same as VendorName::matches.
  struct NameKey {
    icu::UnicodeString key;
    std::u16string withoutSpaces;
    std::vector<std::u16string> words;  // distinct, sorted
    bool wordsLongEnough = false;       // the words joined have more than 2 characters
  };

 private:
  struct LineKeyHash {
    std::size_t operator()(const std::pair<int, std::int64_t>& k) const noexcept {
      return std::hash<std::int64_t>{}(k.second) * 31 + std::hash<int>{}(k.first);
    }
  };
  static std::pair<int, std::int64_t> lineKey(int id, std::int64_t line) { return {id, line}; }
  std::int64_t onLine(int id, std::int64_t line) const;

  const std::vector<VendorFinder::Candidate>& m_candidates;
  std::vector<NameKey> m_keys;
  std::vector<int> m_keyOf;
  std::vector<std::int64_t> m_count;
  std::vector<std::vector<int>> m_related;
  std::unordered_map<std::pair<int, std::int64_t>, std::int64_t, LineKeyHash> m_onLine;
  std::unordered_map<std::pair<int, std::int64_t>, int, LineKeyHash> m_support;
};

}  // namespace tavelo
