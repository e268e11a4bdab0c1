// AmountFinder: finds the total including tax of one document, and the
// currency written beside it.
//
// Amounts that follow an explicit label win, labels ranking in three strengths
// (a total including tax, an amount to pay, a plain total); when no label
// leads to an amount, the amount written most often is taken.
//
// Thread contract: a finder is a read-only view of one line model and may be
// used from any thread; the label patterns are compiled once and shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "core/model/ExtractedField.h"
#include "core/platform/Decimal.h"
#include "core/reading/MoneyToken.h"
#include "core/reading/ParsedLines.h"

namespace tavelo {

class AmountFinder {
 public:
  // The strength of a label; a higher value is a stronger label.
  enum class Tier : int { generic = 1, payable = 2, ttc = 3 };

  // One amount read after a label.
  struct Candidate {
    MoneyToken token;
    Tier tier = Tier::generic;
    std::int64_t line = 0;  // the label's line, also when the amount came from a following line
  };

  struct Result {
    ExtractedField<Decimal> field = ExtractedField<Decimal>::empty();
    // Written with the chosen amount or another of the same label strength;
    // for an unlabelled amount, that of its representative token.
    std::optional<std::string> currency;
  };

  // One entry of the tally of unlabelled amounts.
  struct TallyEntry {
    Decimal value;
    int count = 0;
    MoneyToken representative;
  };

  using Lines = std::vector<icu::UnicodeString>;

  // REQUIRES: `doc` outlives the finder.
  explicit AmountFinder(const ParsedLines& doc) : m_doc(doc) {}

  Result findAmount() const;

  // Every labelled candidate, in order of line, then of label position.
  static std::vector<Candidate> amountCandidates(const Lines& lines, const Lines& folded);
  // The positive amounts of the first of the next two lines that has some;
  // empty when a line with labels of its own comes first, or when there are none.
  static std::vector<MoneyToken> amountsOnFollowingLines(std::size_t line, const Lines& lines, const Lines& folded);
  // The amount written most often, when no label leads to one.
  static Result fallbackAmount(const Lines& lines, const Lines& folded);
  // The entry with the highest count; the larger value wins a tie.
  static std::optional<TallyEntry> mostFrequentAmount(const std::vector<TallyEntry>& tally);

 private:
  const ParsedLines& m_doc;
};

}  // namespace tavelo
