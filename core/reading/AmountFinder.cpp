/*
 * Picks a document's total amount from its lines and their folded copies, which must be of equal
 * count, since folded[i] is read for each line i. Labels are found in three tiers (total including
 * tax, amount to pay, plain total), each label takes the positive amounts after it on its line or
 * on one of the next two lines, and an exclusion word in the text the label cuts drops it. The
 * highest tier's candidates give the amount and how sure it is. With no candidate, the most
 * frequent positive amount over all lines not excluded is used instead.
 */
#include "core/reading/AmountFinder.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

#include "core/platform/Text.h"
#include "core/reading/FoldedPattern.h"

namespace tavelo {
namespace {

// Each pattern with the words its matches begin with.
struct LabelPatterns {
  // The three label tiers; plainExclusion guards plain totals, strongExclusion the other two
  // tiers, and lineExclusion whole lines for the look-ahead and the fallback.
  FoldedPattern ttc;
  FoldedPattern payable;
  FoldedPattern generic;
  FoldedPattern plainExclusion;
  FoldedPattern strongExclusion;
  FoldedPattern lineExclusion;
};

const LabelPatterns& patterns() {
  // Built once on first use and shared by every call afterwards. The patterns are written for
  // folded text, so "à payer" is matched as "a payer".
  static const LabelPatterns p{
      FoldedPattern(
          uR"(total\s*\(?\s*(ttc|t\.t\.c|toutes taxes)|montant\s*(total\s*)?\(?ttc|prix total\s*\(?\s*ttc|total amount|grand total|total a payer|total general|a payer\s*ttc|total \(?tax(es)? incl|total incl)",
          {u"total", u"montant", u"prix total", u"grand total", u"a payer"}),
      FoldedPattern(
          uR"(net a payer|somme a payer|montant du\b|reste a payer|solde a payer|a regler|amount due|balance due|total due|amount paid|montant regle|montant paye|total paye|total paid)",
          {u"net a payer", u"somme a payer", u"montant ", u"reste a payer", u"solde a payer", u"a regler", u"amount ",
           u"balance due", u"total pa", u"total due"}),
      FoldedPattern(uR"(\btotal\b|montant total)", {u"total", u"montant total"}),
      FoldedPattern(
          uR"(\bht\b|hors tax|h\.t\.|excl|before tax|sous.?total|subtotal|\btva\b|\bvat\b|\btax\b|capital|\bdont\b|acompte|deja (regle|paye)|remise|discount|eco.?participation|unit|unitaire|quantite|qty)",
          {u"ht", u"hors tax", u"h.t.", u"excl", u"before tax", u"sous", u"subtotal", u"tva", u"vat", u"tax",
           u"capital", u"dont", u"acompte", u"deja ", u"remise", u"discount", u"eco", u"unit", u"quantite", u"qty"}),
      FoldedPattern(
          uR"(\bht\b|hors tax|h\.t\.|excluding|before tax|sous.?total|subtotal|capital|acompte|deja (regle|paye))",
          {u"ht", u"hors tax", u"h.t.", u"excluding", u"before tax", u"sous", u"subtotal", u"capital", u"acompte",
           u"deja "}),
      FoldedPattern(
          uR"(capital|\bdont\b|\btva\b|\bvat\b|\btax\b|\bht\b|hors tax|excl|subtotal|sous.?total|remise|discount|unit|acompte|indemnite|penalite|frais de recouvrement|eco.?participation)",
          {u"capital", u"dont", u"tva", u"vat", u"tax", u"ht", u"hors tax", u"excl", u"subtotal", u"sous", u"remise",
           u"discount", u"unit", u"acompte", u"indemnite", u"penalite", u"frais de recouvrement", u"eco"}),
  };
  return p;
}

bool hasLabel(const icu::UnicodeString& folded) {
  const auto& p = patterns();
  // Exclusions are not consulted here: any label of any tier counts.
  return p.ttc.search(folded) || p.payable.search(folded) || p.generic.search(folded);
}

// A credit note's mark: a line with a total label whose amounts are all
// negative ("Total TTC -73,22 €"). The document's total is then no positive
// amount, and what the fallback picks cannot be trusted on its own.
bool hasNegativeTotalLine(const AmountFinder::Lines& lines, const AmountFinder::Lines& folded) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!hasLabel(folded[i])) continue;
    // Amounts are read from the original line, labels from its folded copy; a labelled line with
    // no amount at all is no mark.
    auto tokens = MoneyToken::scanMoneyTokens(lines[i]);
    if (!tokens.empty() &&
        std::all_of(tokens.begin(), tokens.end(), [](const MoneyToken& t) { return t.value < Decimal(); }))
      return true;
  }
  return false;
}

std::vector<MoneyToken> positiveTokens(const icu::UnicodeString& line) {
  auto tokens = MoneyToken::scanMoneyTokens(line);
  // Zero and negative amounts are dropped.
  std::erase_if(tokens, [](const MoneyToken& t) { return !(t.value > Decimal()); });
  return tokens;
}

struct Span {
  std::int32_t start = 0, end = 0;
  AmountFinder::Tier tier = AmountFinder::Tier::generic;
};

// The label spans of one folded line, by start: every total-including-tax
// label, then the amount-to-pay and plain-total labels that overlap none kept.
std::vector<Span> labelSpans(const icu::UnicodeString& folded) {
  const auto& p = patterns();
  std::vector<Span> spans;
  std::map<std::int32_t, std::int32_t> kept;  // start -> end; kept spans never overlap
  // kept.lower_bound(e) finds the first kept span starting at or after e; only the span just
  // before it can reach past s. With {3→10} kept, a match [8,12) finds 3→10, and 10 > 8 means
  // overlap.
  auto overlapsKept = [&](std::int32_t s, std::int32_t e) {
    auto it = kept.lower_bound(e);
    if (it == kept.begin()) return false;
    return std::prev(it)->second > s;
  };
  const std::pair<const FoldedPattern*, AmountFinder::Tier> order[] = {
      {&p.ttc, AmountFinder::Tier::ttc}, {&p.payable, AmountFinder::Tier::payable}, {&p.generic, AmountFinder::Tier::generic}};
  for (const auto& [pattern, tier] : order) {
    for (const auto& match : pattern->findAll(folded)) {
      // Empty matches give no label.
      if (match.end <= match.start) continue;
      // Tax-inclusive labels are kept without this test; the lower tiers yield to anything kept
      // before them.
      if (tier != AmountFinder::Tier::ttc && overlapsKept(match.start, match.end)) continue;
      kept.emplace(match.start, match.end);
      spans.push_back({match.start, match.end, tier});
    }
  }
  // Stable, so at an equal start the higher tier stays first.
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  return spans;
}

// Whether an exclusion pattern matches inside the text that a label cuts from
// its folded line, [start, end), read as a text of its own.
//
// Cuts that end at an amount after their label are disjoint and searched
// directly. The others all end at the same point of the line (its end, or its
// first amount), so they differ only in where they start: a match in
// [start, end) either starts at `start` itself or is a match of [0, end) that
// starts later. The last start of a match in [0, end) is found once per line,
// which keeps a line with many labels linear.
class ExclusionProbe {
 public:
  ExclusionProbe(const FoldedPattern& pattern, const icu::UnicodeString& folded)
      : m_pattern(pattern), m_folded(folded) {}

  bool inDisjointCut(std::int32_t start, std::int32_t end) const {
    if (end <= start) return false;
    return m_pattern.search(m_folded.tempSubString(start, end - start));
  }

  // m_lastStartEnd starts at -1, so the first call computes the last match start. With labels at 0
  // and 20 and every cut ending at 40, one search of [0, 40) finding a last match at 25 excludes
  // both labels; a label at 30 is then excluded only by a match at its own start.
  bool inSharedEndCut(std::int32_t start, std::int32_t end) {
    if (end <= start) return false;
    if (m_pattern.regex().matchesAtStart(m_folded.tempSubString(start, end - start))) return true;
    if (m_lastStartEnd != end) {
      m_lastStartEnd = end;
      m_lastStart = m_pattern.lastMatchStart(m_folded.tempSubString(0, end));
    }
    // No match at all in [0, end) leaves nothing to exclude.
    return m_lastStart && *m_lastStart > start;
  }

 private:
  const FoldedPattern& m_pattern;
  const icu::UnicodeString& m_folded;
  std::optional<std::int32_t> m_lastStart;
  std::int32_t m_lastStartEnd = -1;
};

}  // namespace

// At most the two lines after `line` are looked at. A labelled line stops the search, since its
// amounts belong to that label; an excluded line is skipped but still counts as one of the two.
std::vector<MoneyToken> AmountFinder::amountsOnFollowingLines(std::size_t line, const Lines& lines,
                                                             const Lines& folded) {
  const auto& p = patterns();
  for (std::size_t j = line + 1; j <= line + 2 && j < lines.size(); ++j) {
    if (hasLabel(folded[j])) return {};
    if (p.lineExclusion.search(folded[j])) continue;
    auto tokens = positiveTokens(lines[j]);
    if (!tokens.empty()) return tokens;
  }
  return {};
}

std::vector<AmountFinder::Candidate> AmountFinder::amountCandidates(const Lines& lines, const Lines& folded) {
  const auto& p = patterns();
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const icu::UnicodeString& L = lines[i];
    const icu::UnicodeString& F = folded[i];
    auto spans = labelSpans(F);
    if (spans.empty()) continue;

    const auto tokens = positiveTokens(L);
    // Only when the two lengths agree can an amount's location in L be taken as a position in F.
    const bool comparable = L.length() == F.length();
    // Where the cut of a label without an amount after it ends.
    std::int32_t sharedEnd = F.length();
    // When lengths agree, a label with amounts after it uses its own cut, so the shared end stays
    // at the line's end.
    if (!comparable && !tokens.empty())
      sharedEnd = static_cast<std::int32_t>(std::min<std::int64_t>(tokens.front().location, F.length()));

    ExclusionProbe strong(p.strongExclusion, F), plain(p.plainExclusion, F);
    std::optional<bool> plainAnywhere;
    std::optional<std::vector<MoneyToken>> following;

    for (std::size_t k = 0; k < spans.size(); ++k) {
      const Span& span = spans[k];
      std::int64_t nextStart = k + 1 < spans.size() ? spans[k + 1].start : std::numeric_limits<std::int64_t>::max();
      std::vector<MoneyToken> kept;
      if (comparable) {
        // The binary searches expect tokens in order of location. In "total ttc 10,00 net a payer
        // 10,00", spans [0,9) and [16,27) take the amounts at 10 and 28 respectively.
        auto lo = std::lower_bound(tokens.begin(), tokens.end(), span.end,
                                   [](const MoneyToken& t, std::int64_t at) { return t.location < at; });
        auto hi = std::lower_bound(lo, tokens.end(), nextStart,
                                   [](const MoneyToken& t, std::int64_t at) { return t.location < at; });
        kept.assign(lo, hi);
      } else {
        // Without comparable positions, every label on the line takes all its amounts.
        kept = tokens;
      }

      // The strong list is narrower: it lacks "tva", "vat", "tax", "dont", "remise" and
      // "discount", so those words do not drop a tax-inclusive or amount-to-pay label.
      ExclusionProbe& probe = span.tier == Tier::generic ? plain : strong;
      // In "total ht 12,00" the plain label at 0 cuts "total ht ", where \bht\b matches, so it is
      // dropped.
      bool excluded = comparable && !kept.empty()
                          ? probe.inDisjointCut(span.start, static_cast<std::int32_t>(kept.front().location))
                          : probe.inSharedEndCut(span.start, sharedEnd);
      if (excluded) continue;

      const std::vector<MoneyToken>* amounts = &kept;
      // A plain total on a line holding an exclusion word anywhere may not borrow amounts from the
      // lines below; the search is done once per line.
      if (span.tier == Tier::generic) {
        if (!plainAnywhere) plainAnywhere = p.plainExclusion.search(F);
        if (*plainAnywhere && kept.empty()) continue;
      }
      if (kept.empty()) {
        // Computed at most once per line and shared by all its labels.
        if (!following) following = amountsOnFollowingLines(i, lines, folded);
        amounts = &*following;
        if (amounts->empty()) continue;
      }

      const MoneyToken* chosen = &amounts->front();
      // A plain total takes the line's largest amount ("Total 3,00 12,00" gives 12,00); the other
      // tiers take the first amount after their label.
      if (span.tier == Tier::generic)
        for (const auto& t : *amounts)
          if (t.value > chosen->value) chosen = &t;
      candidates.push_back(Candidate{*chosen, span.tier, static_cast<std::int64_t>(i)});
    }
  }
  return candidates;
}

std::optional<AmountFinder::TallyEntry> AmountFinder::mostFrequentAmount(const std::vector<TallyEntry>& tally) {
  const TallyEntry* best = nullptr;
  for (const auto& entry : tally)
    if (!best || entry.count > best->count || (entry.count == best->count && entry.value > best->value)) best = &entry;
  if (!best) return std::nullopt;
  return *best;
}

AmountFinder::Result AmountFinder::fallbackAmount(const Lines& lines, const Lines& folded) {
  const auto& p = patterns();
  std::vector<TallyEntry> tally;
  std::unordered_map<Decimal, std::size_t> index;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto tokens = MoneyToken::scanMoneyTokens(lines[i]);
    // An excluded line's amounts are left out entirely.
    if (tokens.empty() || p.lineExclusion.search(folded[i])) continue;
    for (const auto& token : tokens) {
      // A bare "12" is skipped; "12,00" or "12 €" is counted.
      if (!(token.value > Decimal()) || (!token.currency && !token.hasDecimals)) continue;
      auto [it, fresh] = index.emplace(token.value, tally.size());
      if (fresh) {
        tally.push_back(TallyEntry{token.value, 0, token});
      } else if (!tally[it->second].representative.currency) {
        tally[it->second].representative = token;
      }
      // An amount with a currency weighs double: "45,00 €" once (2) ties "30,00" twice (2), and
      // the larger, 45,00, wins.
      tally[it->second].count += token.currency ? 2 : 1;
    }
  }
  auto best = mostFrequentAmount(tally);
  if (!best) return {};
  // Certain only when one distinct value was seen.
  double confidence = tally.size() == 1 ? Confidence::certain : Confidence::likely;
  return Result{ExtractedField<Decimal>::make(best->value, confidence, FieldOrigin::heuristic),
                best->representative.currency};
}

AmountFinder::Result AmountFinder::findAmount() const {
  auto candidates = amountCandidates(m_doc.lines, m_doc.folded);
  if (candidates.empty()) {
    Result fallback = fallbackAmount(m_doc.lines, m_doc.folded);
    // A credit note's total line lowers a certain fallback to likely.
    if (fallback.field.value && fallback.field.confidence > Confidence::likely &&
        hasNegativeTotalLine(m_doc.lines, m_doc.folded))
      fallback.field = ExtractedField<Decimal>::make(fallback.field.value, Confidence::likely, fallback.field.origin);
    return fallback;
  }

  Tier best = Tier::generic;
  // best is the largest Tier value among the candidates.
  for (const auto& c : candidates) best = std::max(best, c.tier);
  const Candidate* chosen = nullptr;
  bool allSame = true;
  for (const auto& c : candidates) {
    if (c.tier != best) continue;
    if (!chosen) {
      chosen = &c;
    } else {
      if (c.token.value != chosen->token.value) allSame = false;
      // Within the top tier the largest value wins, and allSame records whether they all agreed.
      if (c.token.value > chosen->token.value) chosen = &c;
    }
  }

  double confidence = Confidence::likely;
  FieldOrigin origin = FieldOrigin::heuristic;
  // A single top-tier candidate also counts as agreement.
  if (allSame) {
    confidence = Confidence::certain;
    origin = FieldOrigin::label;
  } else if (best != Tier::generic) {
    // An amount to pay that equals the largest total including tax confirms it.
    for (const auto& c : candidates)
      if (c.tier != best && c.tier != Tier::generic && c.token.value == chosen->token.value) {
        confidence = Confidence::certain;
        origin = FieldOrigin::label;
        break;
      }
  }

  std::optional<std::string> currency = chosen->token.currency;
  // When the chosen amount has no currency, the first top-tier candidate with one lends it,
  // whatever its value.
  if (!currency)
    for (const auto& c : candidates)
      if (c.tier == best && c.token.currency) {
        currency = c.token.currency;
        break;
      }
  return Result{ExtractedField<Decimal>::make(chosen->token.value, confidence, origin), currency};
}

}  // namespace tavelo
