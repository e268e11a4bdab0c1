#include "core/reading/VendorMatcher.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <thread>

#include "core/platform/FanOut.h"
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

void GramFrequencies::reserve(std::size_t distinct) {
  while ((distinct + 1) * 2 > m_slots.size()) grow();
}

void GramFrequencies::add(std::uint32_t gram, std::uint32_t frequency) {
  if ((m_distinct + 1) * 2 > m_slots.size()) grow();
  std::size_t i = home(gram);
  while (m_slots[i].index != 0 && m_slots[i].gram != gram) i = (i + 1) & (m_slots.size() - 1);
  if (m_slots[i].index == 0) m_slots[i] = Slot{gram, static_cast<std::uint32_t>(++m_distinct), 0, 0};
  m_slots[i].frequency += frequency;
}

std::uint32_t GramFrequencies::frequency(std::uint32_t gram) const {
  const Slot* slot = find(gram);
  return slot ? slot->frequency : 0;
}

double GramFrequencies::weight(std::uint32_t gram) const { return weightFor(m_vendorCount, frequency(gram)); }

namespace {

// The scoring of one share of the known vendors, counted on its own: the
// df of vendors in different parts add up, since a vendor is in one part.
struct Part {
  std::size_t firstVendor = 0, endVendor = 0;
  GramFrequencies counts;
  std::vector<std::uint32_t> indices;  // the table index of every gram read, in reading order
  std::vector<double> weight;          // by table index, with the df of all parts
  std::vector<double> inDocument;      // by table index: 1 when the document has the gram, else 0
  std::vector<double> scores;
};

// (weight of F ∩ D) / (weight of F ∪ D), the union's weight being F + D - F ∩ D.
double similarityOf(const std::uint32_t* indices, std::size_t count, const Part& part, double documentTotal) {
  if (count == 0 || documentTotal <= 0) return 0;
  double shared = 0, total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double w = part.weight[indices[i]];
    total += w;
    shared += w * part.inDocument[indices[i]];  // exact: w or 0, and no branch to mispredict
  }
  const double all = total + documentTotal - shared;
  return all > 0 ? shared / all : 0;
}

// Runs work(part) for every part at once (see FanOut).
template <class Work>
void forEachPart(std::vector<Part>& parts, Work work) {
  runParts(parts.size(), [&](std::size_t k) { work(parts[k]); });
}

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
  return f;
}

double VendorMatcher::similarity(const VendorFingerprint& fingerprint, const VendorFingerprint& document,
                                 const GramFrequencies& frequencies) {
  if (fingerprint.grams.empty() || document.grams.empty()) return 0;
  double shared = 0, total = 0, documentTotal = 0;
  for (std::uint32_t gram : fingerprint.grams) {
    const double w = frequencies.weight(gram);
    total += w;
    if (document.grams.contains(gram)) shared += w;
  }
  for (std::uint32_t gram : document.grams) documentTotal += frequencies.weight(gram);
  const double all = total + documentTotal - shared;
  return all > 0 ? shared / all : 0;
}

std::vector<double> VendorMatcher::fingerprintScores(const std::vector<KnownVendor>& known,
                                                     const VendorFingerprint& document) {
  // A vendor's documents often share their letterhead, and so their whole
  // fingerprint: a repeat adds nothing to df and scores the same, so it is
  // read once.
  std::vector<std::vector<bool>> repeated(known.size());
  std::vector<std::size_t> gramsOf(known.size(), 0);
  std::size_t total = 0;
  for (std::size_t v = 0; v < known.size(); ++v) {
    const auto& fps = known[v].fingerprints;
    repeated[v].assign(fps.size(), false);
    for (std::size_t f = 0; f < fps.size(); ++f) {
      const auto& grams = fps[f].grams.sorted();
      for (std::size_t earlier = 0; earlier < f && !repeated[v][f]; ++earlier) {
        const auto& other = fps[earlier].grams.sorted();
        // Cheap tests first: most fingerprints differ in size or at an end.
        repeated[v][f] = !repeated[v][earlier] && other.size() == grams.size() &&
                         (grams.empty() || (other.front() == grams.front() && other.back() == grams.back())) &&
                         other == grams;
      }
      if (!repeated[v][f]) gramsOf[v] += fps[f].grams.size();
    }
    total += gramsOf[v];
  }

  // Shares of about equal numbers of grams; threads only pay for a large memory.
  constexpr std::size_t kGramsPerPart = 250'000;
  constexpr std::size_t kMaxParts = 4;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t partCount = std::clamp<std::size_t>(total / kGramsPerPart, 1, std::min(kMaxParts, cores));
  std::vector<Part> parts(partCount);
  for (std::size_t v = 0, p = 0, read = 0; p < partCount; ++p) {
    parts[p].firstVendor = v;
    parts[p].counts = GramFrequencies(known.size());
    const std::size_t until = total * (p + 1) / partCount;
    while (v < known.size() && (read < until || p + 1 == partCount)) read += gramsOf[v++];
    parts[p].endVendor = v;
  }

  // Count each share, noting every gram's table index so that scoring reads
  // the indices in order instead of looking every gram up again.
  forEachPart(parts, [&](Part& part) {
    std::size_t grams = 0;
    for (std::size_t v = part.firstVendor; v < part.endVendor; ++v) grams += gramsOf[v];
    part.indices.reserve(grams);
    for (std::size_t v = part.firstVendor; v < part.endVendor; ++v)
      for (std::size_t f = 0; f < known[v].fingerprints.size(); ++f)
        if (!repeated[v][f])
          for (std::uint32_t gram : known[v].fingerprints[f].grams)
            part.indices.push_back(part.counts.count(gram, static_cast<std::uint32_t>(v)));
  });

  // df over all shares; a single share has it already.
  GramFrequencies merged(known.size());
  if (parts.size() > 1) {
    std::size_t distinct = 0;
    for (const Part& part : parts) distinct += part.counts.distinctCount();
    merged.reserve(distinct);
    for (const Part& part : parts)
      part.counts.forEach([&](std::uint32_t gram, std::uint32_t, std::uint32_t n) { merged.add(gram, n); });
  }
  const GramFrequencies& all = parts.size() > 1 ? merged : parts.front().counts;
  double documentTotal = 0;
  for (std::uint32_t gram : document.grams) documentTotal += all.weight(gram);

  // Each share's weights, then its scores.
  forEachPart(parts, [&](Part& part) {
    part.weight.resize(part.counts.distinctCount());
    part.inDocument.resize(part.counts.distinctCount());
    part.counts.forEach([&](std::uint32_t gram, std::uint32_t index, std::uint32_t) {
      part.weight[index] = all.weight(gram);
      part.inDocument[index] = document.grams.contains(gram) ? 1.0 : 0.0;
    });
    const std::uint32_t* next = part.indices.data();
    for (std::size_t v = part.firstVendor; v < part.endVendor; ++v) {
      double best = 0;
      for (std::size_t f = 0; f < known[v].fingerprints.size(); ++f) {
        if (repeated[v][f]) continue;
        const std::size_t count = known[v].fingerprints[f].grams.size();
        best = std::max(best, similarityOf(next, count, part, documentTotal));
        next += count;
      }
      part.scores.push_back(best);
    }
  });

  std::vector<double> scores;
  scores.reserve(known.size());
  for (const Part& part : parts) scores.insert(scores.end(), part.scores.begin(), part.scores.end());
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
