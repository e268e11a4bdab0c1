// The values in which the system speaks about what was read from a document:
// confidence levels, where a value came from, one found value, and the four
// fields of one document.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/DocumentDate.h"
#include "core/model/Hashing.h"
#include "core/platform/Decimal.h"

namespace tavelo {

namespace Confidence {
inline constexpr double certain = 1.0;
inline constexpr double likely = 0.6;
inline constexpr double weak = 0.2;
inline constexpr double defaultThreshold = 0.8;
}  // namespace Confidence

enum class FieldOrigin { label, heuristic, model, vendorMemory, user, none };

std::string_view rawValue(FieldOrigin origin);
// Exact, case-sensitive match of a raw text; nothing for any other text.
std::optional<FieldOrigin> fieldOriginFromRawValue(std::string_view raw);

template <class T>
struct ExtractedField {
  std::optional<T> value;
  double confidence = Confidence::weak;
  FieldOrigin origin = FieldOrigin::none;

  // The construction rule: a missing value has confidence at most 0.2 and
  // origin none; a present value keeps both exactly as given.
  static ExtractedField make(std::optional<T> value, double confidence, FieldOrigin origin) {
    ExtractedField f;
    f.value = std::move(value);
    if (f.value) {
      f.confidence = confidence;
      f.origin = origin;
    } else {
      f.confidence = std::min(confidence, Confidence::weak);
      f.origin = FieldOrigin::none;
    }
    return f;
  }
  static ExtractedField empty() { return make(std::nullopt, Confidence::weak, FieldOrigin::none); }

  friend bool operator==(const ExtractedField&, const ExtractedField&) = default;
};

struct ExtractionResult {
  ExtractedField<DocumentDate> date = ExtractedField<DocumentDate>::empty();
  ExtractedField<std::string> vendor = ExtractedField<std::string>::empty();
  ExtractedField<Decimal> amount = ExtractedField<Decimal>::empty();
  ExtractedField<std::string> currency = ExtractedField<std::string>::empty();

  double minConfidence() const {
    return std::min({date.confidence, vendor.confidence, amount.confidence, currency.confidence});
  }
  // The auto-filing test: inclusive, a threshold of 0.8 is met by exactly 0.8.
  bool meetsThreshold(double threshold) const { return threshold <= minConfidence(); }

  friend bool operator==(const ExtractionResult&, const ExtractionResult&) = default;
};

}  // namespace tavelo

template <class T>
struct std::hash<tavelo::ExtractedField<T>> {
  std::size_t operator()(const tavelo::ExtractedField<T>& f) const noexcept {
    std::size_t h = 0;
    tavelo::hashCombine(h, f.value.has_value());
    if (f.value) tavelo::hashCombine(h, *f.value);
    tavelo::hashCombine(h, f.confidence == 0.0 ? 0.0 : f.confidence);  // 0.0 and -0.0 alike
    tavelo::hashCombine(h, tavelo::rawValue(f.origin));
    return h;
  }
};

template <>
struct std::hash<tavelo::ExtractionResult> {
  std::size_t operator()(const tavelo::ExtractionResult& r) const noexcept {
    std::size_t h = 0;
    tavelo::hashCombine(h, r.date);
    tavelo::hashCombine(h, r.vendor);
    tavelo::hashCombine(h, r.amount);
    tavelo::hashCombine(h, r.currency);
    return h;
  }
};
