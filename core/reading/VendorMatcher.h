// VendorMatcher: vendor memory. Computes the trigram fingerprint of a
// document text, and matches a document against the remembered vendors, first
// by name, then by weighted fingerprint similarity, adjusting the document's
// vendor field to what memory says.
//
// Thread contract: a plain value holding three settings; every operation is a
// pure function of its arguments and may run on any thread. Known vendors are
// passed in on every call; nothing is cached between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "core/model/ExtractedField.h"
#include "core/model/KnownVendor.h"
#include "core/platform/Uuid.h"

namespace tavelo {

// One match of a document to a remembered vendor.
struct VendorMatch {
  KnownVendor vendor;
  double similarity = 0;  // 1.0 for a name match, else the fingerprint similarity
  bool byName = false;

  friend bool operator==(const VendorMatch&, const VendorMatch&) = default;
};

// What applying memory gives: the adjusted vendor field and, when memory
// recognised the document, the remembered vendor's id.
struct VendorMemoryOutcome {
  ExtractedField<std::string> vendor;
  std::optional<Uuid> vendorID;

  friend bool operator==(const VendorMemoryOutcome&, const VendorMemoryOutcome&) = default;
};

// How many known vendors there are (N) and, per gram, how many of them have
// it in any of their fingerprints (df). A vendor counts once per gram.
//
// Matching reads every gram of every remembered fingerprint, up to 20,000
// fingerprints, so the grams live in a flat open-addressed table: each
// distinct gram gets a dense index, and its df and weight sit in arrays.
class GramFrequencies {
 public:
  explicit GramFrequencies(std::size_t vendorCount = 0) : m_vendorCount(vendorCount) {}

  std::size_t vendorCount() const { return m_vendorCount; }
  std::uint32_t frequency(std::uint32_t gram) const;
  // ln((N + 1) / (df + 1)) + 0.000001, or 1 when N is below 2.
  double weight(std::uint32_t gram) const;

  // Counts `gram` once for vendor number `vendor` and returns its index.
  // REQUIRES: vendors are counted in ascending order.
  std::uint32_t count(std::uint32_t gram, std::uint32_t vendor) {
    if ((m_distinct + 1) * 2 > m_slots.size()) grow();
    for (std::size_t i = home(gram);; i = (i + 1) & (m_slots.size() - 1)) {
      Slot& slot = m_slots[i];
      if (slot.index == 0) {
        slot = Slot{gram, static_cast<std::uint32_t>(++m_distinct), 1, vendor};
        return slot.index - 1;
      }
      if (slot.gram == gram) {
        // Without a branch: whether this vendor already counted the gram is a coin toss.
        slot.frequency += slot.lastVendor != vendor;
        slot.lastVendor = vendor;
        return slot.index - 1;
      }
    }
  }
  // Adds `frequency` to the gram's count as it stands (merging counts made
  // over disjoint sets of vendors).
  void add(std::uint32_t gram, std::uint32_t frequency);
  // Calls f(gram, index, frequency) for every counted gram.
  template <class F>
  void forEach(F&& f) const {
    for (const Slot& slot : m_slots)
      if (slot.index != 0) f(slot.gram, slot.index - 1, slot.frequency);
  }

  std::size_t distinctCount() const { return m_distinct; }

 private:
  // Everything a count touches sits in one slot: one cache line per gram.
  struct Slot {
    std::uint32_t gram = 0;
    std::uint32_t index = 0;  // dense index + 1; 0 marks an empty slot
    std::uint32_t frequency = 0;
    std::uint32_t lastVendor = 0;
  };
  std::size_t home(std::uint32_t gram) const { return (gram * 0x9E3779B97F4A7C15ULL) >> m_shift; }
  const Slot* find(std::uint32_t gram) const;
  void grow();

  std::size_t m_vendorCount;
  std::size_t m_distinct = 0;
  std::vector<Slot> m_slots;  // a power of two in size, at most half full
  int m_shift = 64;
};

struct VendorMatcher {
  // The values the application uses.
  static constexpr double kNameConfidence = 1.0;
  static constexpr double kStrongSimilarity = 0.6;
  static constexpr double kWeakSimilarity = 0.35;
  // Below this lead over the runner-up a fingerprint match is ambiguous.
  static constexpr double kMinimumLead = 0.1;

  // Floor of the confidence of a field confirmed by a name match.
  double nameConfidence = kNameConfidence;
  // Fingerprint similarity from which a match overrides the field.
  double strongSimilarity = kStrongSimilarity;
  // Lowest fingerprint similarity that counts at all.
  double weakSimilarity = kWeakSimilarity;

  // The trigram fingerprint of a document text (as extracted): the folded
  // letters of its non-client lines, at most 200 characters of them.
  static VendorFingerprint fingerprint(std::string_view text);

  // Adjusts the vendor field the parser produced by what memory knows of the
  // document `text` (as extracted).
  VendorMemoryOutcome applyMemory(std::string_view text, const ExtractedField<std::string>& vendor,
                                  const std::vector<KnownVendor>& known) const;

  // The best remembered vendor for the document, by `name` first and then by
  // fingerprint; nothing when memory does not recognise it.
  std::optional<VendorMatch> match(std::string_view text, const std::optional<std::string>& name,
                                   const std::vector<KnownVendor>& known) const;

  // The field adjusted by a match (or left alone without one), and the
  // remembered vendor's id when memory counts.
  VendorMemoryOutcome applyMatch(const ExtractedField<std::string>& vendor,
                                 const std::optional<VendorMatch>& found) const;

  // The fingerprint pass's decision over one score per known vendor: the
  // index of the vendor that matches, or nothing when the best score is too
  // low or does not lead the runner-up by 0.1.
  std::optional<std::size_t> chooseByFingerprint(const std::vector<double>& scores) const;

  // Whether `name` names the vendor, by its name or any alias.
  static bool nameAgrees(std::string_view name, const KnownVendor& vendor);

  // The building blocks, public for the tests and the benchmark.
  static std::uint32_t fnv1aHash(std::string_view bytes);
  // One hash per run of three user-perceived characters; a text of one or two
  // characters gives the hash of the whole text; an empty text gives none.
  static std::vector<std::uint32_t> trigramHashes(const icu::UnicodeString& text);
  static GramFrequencies gramDocumentFrequencies(const std::vector<KnownVendor>& known);
  // Weighted similarity of one fingerprint with the document's grams.
  static double similarity(const VendorFingerprint& fingerprint, const VendorFingerprint& document,
                           const GramFrequencies& frequencies);
  // One score per known vendor, in the given order: its best similarity
  // over its fingerprints (0 when it has none), with N and df from `known`.
  // A large memory is counted and scored in up to four parts on threads of
  // their own; the calling thread waits for them.
  static std::vector<double> fingerprintScores(const std::vector<KnownVendor>& known,
                                               const VendorFingerprint& document);
};

}  // namespace tavelo
