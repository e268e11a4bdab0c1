// Vendor memory at scale: one document matched against 1,000 remembered
// vendors holding 20 fingerprints each (the most the store keeps).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/reading/VendorMatcher.h"

namespace {

using tavelo::KnownVendor;
using tavelo::VendorMatcher;

// Pseudo-French words from syllables, so that the grams look like real text
// (a few thousand distinct trigrams rather than random numbers).
std::string word(std::mt19937& rng) {
  static const char* const kSyllables[] = {
      "ba", "be", "bi", "bo", "bu", "ca", "ce", "ci", "co", "cu", "da", "de", "di", "do", "du", "fa", "fe", "fi",
      "fo", "ga", "ge", "gi", "go", "gu", "la", "le", "li", "lo", "lu", "ma", "me", "mi", "mo", "mu", "na", "ne",
      "ni", "no", "pa", "pe", "pi", "po", "ra", "re", "ri", "ro", "sa", "se", "si", "so", "ta", "te", "ti", "to",
      "va", "ve", "vi", "an", "en", "on", "in", "ou", "ai", "eau", "ch", "tr", "qu", "br", "cl", "gn", "st", "x",
      "z", "k", "w", "y", "h", "j"};
  std::uniform_int_distribution<int> count(2, 4), pick(0, std::size(kSyllables) - 1);
  std::string w;
  for (int i = count(rng); i > 0; --i) w += kSyllables[pick(rng)];
  return w;
}

// One document of a vendor: its letterhead (the same on every document of
// that vendor), then lines that change from one document to the next. The
// fingerprint keeps the first 200 letters, so the letterhead and the start of
// the changing part make it.
std::string invoiceText(std::mt19937& rng, const std::string& letterhead) {
  std::string text = letterhead;
  for (int line = 0; line < 12; ++line) {
    for (int i = 0; i < 5; ++i) text += word(rng) + " ";
    text += "12,50 €\n";
  }
  return text;
}

std::string letterhead(std::mt19937& rng, const std::string& name, bool longHead) {
  std::string head = name + "\n" + std::to_string(rng() % 200) + " rue " + word(rng) + " " + word(rng) + "\n" +
                     std::to_string(10000 + rng() % 89999) + " " + word(rng) + "\n";
  // A utility's or an operator's letterhead: legal notice, service lines,
  // more than the 200 letters a fingerprint keeps.
  if (longHead)
    for (int line = 0; line < 5; ++line) {
      for (int i = 0; i < 6; ++i) head += word(rng) + " ";
      head += "\n";
    }
  return head;
}

struct Memory {
  std::vector<KnownVendor> known;
  std::string document;

  enum class Kind {
    unrelated,   // every document of a vendor a different text: the most grams to read
    shortHead,   // documents share a short letterhead, the rest of the fingerprint differs
    longHead,    // documents share a letterhead longer than the fingerprint: all alike
  };

  Memory(int vendors, int fingerprints, Kind kind) {
    std::mt19937 rng(42);
    for (int v = 0; v < vendors; ++v) {
      const std::string name = word(rng) + " " + word(rng);
      const std::string head = kind == Kind::unrelated ? std::string() : letterhead(rng, name, kind == Kind::longHead);
      KnownVendor k{tavelo::Uuid::random(), name, {}, {}};
      for (int f = 0; f < fingerprints; ++f) {
        // Remembered fingerprints come from the store, decoded from their JSON form.
        auto stored = VendorMatcher::fingerprint(invoiceText(rng, head)).toJson();
        k.fingerprints.push_back(*tavelo::VendorFingerprint::fromJson(stored));
      }
      known.push_back(std::move(k));
      if (v == vendors / 2) document = invoiceText(rng, head);
    }
  }
};

void matchAgainst(benchmark::State& state, const Memory& memory) {
  VendorMatcher matcher;
  for (auto _ : state) {
    auto match = matcher.match(memory.document, std::nullopt, memory.known);
    benchmark::DoNotOptimize(match);
  }
}

void BM_Match1000Vendors_Unrelated(benchmark::State& state) {
  static const Memory memory(1000, 20, Memory::Kind::unrelated);
  matchAgainst(state, memory);
}
BENCHMARK(BM_Match1000Vendors_Unrelated)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Match1000Vendors_ShortLetterhead(benchmark::State& state) {
  static const Memory memory(1000, 20, Memory::Kind::shortHead);
  matchAgainst(state, memory);
}
BENCHMARK(BM_Match1000Vendors_ShortLetterhead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Match1000Vendors_LongLetterhead(benchmark::State& state) {
  static const Memory memory(1000, 20, Memory::Kind::longHead);
  matchAgainst(state, memory);
}
BENCHMARK(BM_Match1000Vendors_LongLetterhead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fingerprint(benchmark::State& state) {
  std::mt19937 rng(7);
  const std::string text = invoiceText(rng, letterhead(rng, "Boulangerie Martin", false));
  for (auto _ : state) benchmark::DoNotOptimize(VendorMatcher::fingerprint(text));
}
BENCHMARK(BM_Fingerprint)->Unit(benchmark::kMicrosecond);

}  // namespace
