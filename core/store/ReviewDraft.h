// ReviewDraft: the four fields of a document as the user edits them in the
// review form (date, vendor, amount text, currency text), what is wrong with
// them, and the corrected extraction they give once nothing is.
//
// Texts compare under canonical equivalence (composed and decomposed accents
// are equal), letter case counting.
//
// Thread contract: a plain value; its functions are pure.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/DocumentDate.h"
#include "core/model/ExtractedField.h"
#include "core/platform/Decimal.h"

namespace tavelo {

struct ReviewDraft {
  enum class Problem { missingDate, missingVendor, invalidAmount, invalidCurrency };

  // Every problem, in the order they are reported.
  static constexpr std::array<Problem, 4> kAllProblems = {Problem::missingDate, Problem::missingVendor,
                                                          Problem::invalidAmount, Problem::invalidCurrency};
  static std::string_view rawValue(Problem problem);
  // Exact, case-sensitive; nothing for any other text.
  static std::optional<Problem> problemFromRawValue(std::string_view raw);
  // "Date manquante", "Fournisseur manquant", "Montant invalide",
  // "Devise invalide (code à 3 lettres, ex. EUR)".
  static std::string_view message(Problem problem);

  std::optional<DocumentDate> date;
  std::string vendor;
  std::string amountText;
  std::string currency;

  ReviewDraft() = default;
  ReviewDraft(std::optional<DocumentDate> date, std::string vendor, std::string amountText, std::string currency);
  // Seeded from what was read: missing texts empty, a missing currency the default.
  ReviewDraft(const ExtractionResult& extraction, std::string_view defaultCurrency);

  // The typed amount: digits with spaces, no-break spaces, apostrophes as
  // grouping, a decimal comma or point and an optional "€"; never negative.
  std::optional<Decimal> parsedAmount() const;
  // Three letters A to Z once blanks are trimmed and the text upper-cased.
  std::optional<std::string> normalizedCurrency() const;
  std::vector<Problem> problems() const;
  bool isValid() const { return problems().empty(); }
  // The corrected extraction, every field certain: a field the user left as
  // it was keeps its origin, any other is marked as the user's. Nothing
  // while the draft has a problem.
  std::optional<ExtractionResult> validated(const ExtractionResult& previous) const;

  // Rounded to 2 places with a decimal comma: 59.9 -> "59,90", 60 -> "60,00".
  static std::string makeAmountText(const Decimal& amount);

  friend bool operator==(const ReviewDraft& a, const ReviewDraft& b);
};

}  // namespace tavelo

template <>
struct std::hash<tavelo::ReviewDraft> {
  std::size_t operator()(const tavelo::ReviewDraft& draft) const noexcept;
};
