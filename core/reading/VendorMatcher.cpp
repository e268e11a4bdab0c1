#include "core/reading/VendorMatcher.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/platform/Text.h"
#include "core/reading/ParsedLines.h"
#include "core/reading/VendorName.h"

namespace tavelo {
namespace {

// Fingerprint text is cut to this many characters, so a fingerprint has at
// most 198 grams.
constexpr std::int32_t kMaxFingerprintCharacters = 200;

// Similarities are sums of logarithms: 0.5 - 0.4 comes out a hair under 0.1
// in doubles. Leads are compared with this much slack so that a lead that is
// 0.1 on paper counts as 0.1.
constexpr double kLeadTolerance = 1e-9;

// A similarity that is not a number is below every threshold.
bool atLeast(double value, double threshold) { return !std::isnan(value) && value >= threshold; }

// The folded letters of `lines`, joined by single spaces where white space
// separated them, stopping at `limit` characters.
icu::UnicodeString letterText(const std::vector<icu::UnicodeString>& lines, const std::set<std::size_t>& skip,
                              std::int32_t limit) {
  icu::UnicodeString out;
  std::int32_t count = 0;
  bool pendingSpace = false;
  bool firstLine = true;
  for (std::size_t i = 0; i < lines.size() && count < limit; ++i) {
    if (skip.count(i)) continue;
    if (!firstLine) pendingSpace = true;  // the "\n" that joins the lines
    firstLine = false;
    icu::UnicodeString folded = text::fold(lines[i]);
    auto bounds = text::graphemeBoundaries(folded);
    for (std::size_t b = 0; b + 1 < bounds.size() && count < limit; ++b) {
      UChar32 first = folded.char32At(bounds[b]);
      if (text::isLetter(first)) {
        if (pendingSpace && count > 0) {
          out.append(u' ');
          if (++count == limit) break;
        }
        pendingSpace = false;
        out.append(folded, bounds[b], bounds[b + 1] - bounds[b]);
        ++count;
      } else if (text::isWhitespaceOrNewline(first)) {
        pendingSpace = true;
      }
    }
  }
  return out;
}

// Among the name matches (indices into `known`), the one the document most
// likely means.
std::size_t bestNameMatch(const std::vector<std::size_t>& matches, const std::string& documentName,
                          const std::vector<KnownVendor>& known, const VendorFingerprint& document) {
  if (matches.size() == 1) return matches.front();
  const std::string documentKey = VendorName::key(documentName);
  std::vector<std::size_t> preferred;
  for (std::size_t i : matches)
    if (VendorName::key(known[i].name) == documentKey) preferred.push_back(i);
  if (preferred.empty()) preferred = matches;
  if (preferred.size() == 1) return preferred.front();

  const std::vector<double> scores = VendorMatcher::fingerprintScores(known, document);
  std::size_t best = preferred.front();
  double bestScore = scores[best];
  std::string bestKey = VendorName::key(known[best].name);
  for (std::size_t n = 1; n < preferred.size(); ++n) {
    std::size_t i = preferred[n];
    double score = scores[i];
    std::string key = VendorName::key(known[i].name);
    bool better = score > bestScore ||
                  (score == bestScore &&
                   (key < bestKey || (key == bestKey && known[i].id.toString() < known[best].id.toString())));
    if (better) {
      best = i;
      bestScore = score;
      bestKey = std::move(key);
    }
  }
  return best;
}

double weightFor(std::size_t vendorCount, std::uint32_t frequency) {
  if (vendorCount < 2) return 1.0;
  return std::log((static_cast<double>(vendorCount) + 1.0) / (static_cast<double>(frequency) + 1.0)) + 0.000001;
}

}  // namespace

const GramFrequencies::Slot* GramFrequencies::find(std::uint32_t gram) const {
  if (m_slots.empty()) return nullptr;
  for (std::size_t i = home(gram);; i = (i + 1) & (m_slots.size() - 1)) {
    const Slot& slot = m_slots[i];
    if (slot.index == 0) return nullptr;
    if (slot.gram == gram) return &slot;
  }
}

std::uint32_t GramFrequencies::indexOf(std::uint32_t gram) const {
  const Slot* slot = find(gram);
  return slot ? slot->index - 1 : kAbsent;
}

void GramFrequencies::grow() {
  std::vector<Slot> old = std::move(m_slots);
  const std::size_t size = old.empty() ? 1024 : old.size() * 2;
  m_slots.assign(size, Slot{});
  m_shift = 64 - std::countr_zero(size);
  for (const Slot& slot : old) {
    if (slot.index == 0) continue;
    std::size_t i = home(slot.gram);
    while (m_slots[i].index != 0) i = (i + 1) & (size - 1);
    m_slots[i] = slot;
  }
}

void GramFrequencies::finish() {
  m_weights.assign(m_distinct, 0.0);
  for (const Slot& slot : m_slots)
    if (slot.index != 0) m_weights[slot.index - 1] = weightFor(m_vendorCount, slot.frequency);
}

std::uint32_t GramFrequencies::frequency(std::uint32_t gram) const {
  const Slot* slot = find(gram);
  return slot ? slot->frequency : 0;
}

double GramFrequencies::weight(std::uint32_t gram) const { return weightFor(m_vendorCount, frequency(gram)); }

double GramFrequencies::absentWeight() const { return weightFor(m_vendorCount, 0); }

namespace {

// The document's side of the similarity, worked out once for all fingerprints.
class DocumentWeights {
 public:
  DocumentWeights(const VendorFingerprint& document, const GramFrequencies& frequencies)
      : m_document(document), m_frequencies(frequencies), m_inDocument(frequencies.distinctCount(), 0.0) {
    for (std::uint32_t gram : document.grams) {
      m_total += frequencies.weight(gram);
      std::uint32_t index = frequencies.indexOf(gram);
      if (index != GramFrequencies::kAbsent) m_inDocument[index] = 1.0;
    }
  }

  // (weight of F ∩ D) / (weight of F ∪ D), the union's weight being
  // F + D - F ∩ D. `indices`, when given, holds the table index of each gram
  // of F in order, saving the look-ups.
  double similarity(const GramSet& fingerprint, const std::uint32_t* indices = nullptr) const {
    if (fingerprint.empty() || m_document.grams.empty()) return 0;
    const std::vector<std::uint32_t>& grams = fingerprint.sorted();
    double shared = 0, total = 0;
    for (std::size_t i = 0; i < grams.size(); ++i) {
      const std::uint32_t index = indices ? indices[i] : m_frequencies.indexOf(grams[i]);
      double w, inDocument;
      if (index == GramFrequencies::kAbsent) {
        w = m_frequencies.absentWeight();
        inDocument = m_document.grams.contains(grams[i]) ? 1.0 : 0.0;
      } else {
        w = m_frequencies.weightAt(index);
        inDocument = m_inDocument[index];
      }
      total += w;
      shared += w * inDocument;  // exact: w or 0, and no branch to mispredict
    }
    double all = total + m_total - shared;
    return all > 0 ? shared / all : 0;
  }

 private:
  const VendorFingerprint& m_document;
  const GramFrequencies& m_frequencies;
  std::vector<double> m_inDocument;  // 1 or 0 by table index
  double m_total = 0;
};

}  // namespace

std::uint32_t VendorMatcher::fnv1aHash(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash;
}

std::vector<std::uint32_t> VendorMatcher::trigramHashes(const icu::UnicodeString& text) {
  std::vector<std::uint32_t> hashes;
  auto bounds = text::graphemeBoundaries(text);
  const std::size_t characters = bounds.size() - 1;
  if (characters == 0) return hashes;
  if (characters < 3) {
    hashes.push_back(fnv1aHash(text::toUtf8(text)));
    return hashes;
  }
  hashes.reserve(characters - 2);
  for (std::size_t i = 0; i + 3 <= characters; ++i) {
    icu::UnicodeString gram(text, bounds[i], bounds[i + 3] - bounds[i]);
    hashes.push_back(fnv1aHash(text::toUtf8(gram)));
  }
  return hashes;
}

VendorFingerprint VendorMatcher::fingerprint(std::string_view input) {
  ParsedLines parsed(normalizeText(text::fromUtf8(input)));
  icu::UnicodeString letters = letterText(parsed.lines, parsed.clientLines, kMaxFingerprintCharacters);
  VendorFingerprint fp;
  for (std::uint32_t h : trigramHashes(letters)) fp.grams.insert(h);
  return fp;
}

GramFrequencies VendorMatcher::gramDocumentFrequencies(const std::vector<KnownVendor>& known) {
  GramFrequencies f(known.size());
  for (std::size_t v = 0; v < known.size(); ++v)
    for (const auto& fp : known[v].fingerprints)
      for (std::uint32_t gram : fp.grams) f.count(gram, static_cast<std::uint32_t>(v));
  f.finish();
  return f;
}

double VendorMatcher::similarity(const VendorFingerprint& fingerprint, const VendorFingerprint& document,
                                 const GramFrequencies& frequencies) {
  return DocumentWeights(document, frequencies).similarity(fingerprint.grams);
}

std::vector<double> VendorMatcher::fingerprintScores(const std::vector<KnownVendor>& known,
                                                     const VendorFingerprint& document) {
  // A vendor's documents often share their letterhead, and so their whole
  // fingerprint: a repeat adds nothing to df and scores the same, so it is
  // read once.
  std::vector<std::vector<bool>> repeated(known.size());
  std::size_t total = 0;
  for (std::size_t v = 0; v < known.size(); ++v) {
    const auto& fps = known[v].fingerprints;
    repeated[v].assign(fps.size(), false);
    for (std::size_t f = 0; f < fps.size(); ++f) {
      for (std::size_t earlier = 0; earlier < f && !repeated[v][f]; ++earlier)
        repeated[v][f] = !repeated[v][earlier] && fps[earlier].grams == fps[f].grams;
      if (!repeated[v][f]) total += fps[f].grams.size();
    }
  }

  // One pass counts df and notes each gram's table index, so that scoring
  // reads the indices in order instead of looking every gram up again.
  GramFrequencies frequencies(known.size());
  std::vector<std::uint32_t> indices;
  indices.reserve(total);
  for (std::size_t v = 0; v < known.size(); ++v)
    for (std::size_t f = 0; f < known[v].fingerprints.size(); ++f)
      if (!repeated[v][f])
        for (std::uint32_t gram : known[v].fingerprints[f].grams)
          indices.push_back(frequencies.count(gram, static_cast<std::uint32_t>(v)));
  frequencies.finish();

  const DocumentWeights weights(document, frequencies);
  std::vector<double> scores;
  scores.reserve(known.size());
  const std::uint32_t* next = indices.data();
  for (std::size_t v = 0; v < known.size(); ++v) {
    double best = 0;
    for (std::size_t f = 0; f < known[v].fingerprints.size(); ++f) {
      if (repeated[v][f]) continue;
      const GramSet& grams = known[v].fingerprints[f].grams;
      best = std::max(best, weights.similarity(grams, next));
      next += grams.size();
    }
    scores.push_back(best);
  }
  return scores;
}

bool VendorMatcher::nameAgrees(std::string_view name, const KnownVendor& vendor) {
  if (VendorName::matches(name, vendor.name)) return true;
  for (const auto& alias : vendor.aliases)
    if (VendorName::matches(name, alias)) return true;
  return false;
}

std::optional<VendorMatch> VendorMatcher::match(std::string_view text, const std::optional<std::string>& name,
                                                const std::vector<KnownVendor>& known) const {
  if (known.empty()) return std::nullopt;
  const VendorFingerprint document = fingerprint(text);

  if (name && !text::trimHorizontal(text::fromUtf8(*name)).isEmpty()) {
    std::vector<std::size_t> byName;
    for (std::size_t i = 0; i < known.size(); ++i)
      if (nameAgrees(*name, known[i])) byName.push_back(i);
    if (!byName.empty()) return VendorMatch{known[bestNameMatch(byName, *name, known, document)], 1.0, true};
  }

  const std::vector<double> scores = fingerprintScores(known, document);
  auto chosen = chooseByFingerprint(scores);
  if (!chosen) return std::nullopt;
  return VendorMatch{known[*chosen], scores[*chosen], false};
}

std::optional<std::size_t> VendorMatcher::chooseByFingerprint(const std::vector<double>& scores) const {
  if (scores.empty()) return std::nullopt;
  // Only the leader and the runner-up's score matter. Candidates rank by
  // score, then name key, then id; but whenever two share the top score the
  // lead is 0 and nothing matches, so the tie-breaks never decide a match.
  std::size_t top = 0;
  for (std::size_t i = 1; i < scores.size(); ++i)
    if (scores[i] > scores[top] || std::isnan(scores[top])) top = i;
  const double topScore = scores[top];
  if (!atLeast(topScore, weakSimilarity)) return std::nullopt;
  if (scores.size() == 1) return atLeast(topScore, strongSimilarity) ? std::optional(top) : std::nullopt;
  double second = -INFINITY;
  for (std::size_t i = 0; i < scores.size(); ++i)
    if (i != top && scores[i] > second) second = scores[i];
  if (topScore - second < kMinimumLead - kLeadTolerance) return std::nullopt;
  return top;
}

VendorMemoryOutcome VendorMatcher::applyMemory(std::string_view text, const ExtractedField<std::string>& vendor,
                                               const std::vector<KnownVendor>& known) const {
  return applyMatch(vendor, match(text, vendor.value, known));
}

VendorMemoryOutcome VendorMatcher::applyMatch(const ExtractedField<std::string>& vendor,
                                              const std::optional<VendorMatch>& found) const {
  if (!found) return {vendor, std::nullopt};
  const KnownVendor& memory = found->vendor;
  const double c = vendor.confidence;
  if (found->byName) {
    return {ExtractedField<std::string>::make(memory.name, std::max(c, nameConfidence), FieldOrigin::vendorMemory),
            memory.id};
  }
  if (atLeast(found->similarity, strongSimilarity)) {
    if (vendor.value && c >= Confidence::certain && !nameAgrees(*vendor.value, memory)) {
      // Memory disagrees with a name read at label strength: trust neither fully.
      return {ExtractedField<std::string>::make(vendor.value, Confidence::likely, vendor.origin), std::nullopt};
    }
    return {ExtractedField<std::string>::make(memory.name, Confidence::certain, FieldOrigin::vendorMemory), memory.id};
  }
  // A weak match names the vendor but only fills a field the parser was unsure of.
  if (vendor.value && c >= Confidence::likely) return {vendor, memory.id};
  return {ExtractedField<std::string>::make(memory.name, Confidence::likely, FieldOrigin::vendorMemory), memory.id};
}

}  // namespace tavelo
