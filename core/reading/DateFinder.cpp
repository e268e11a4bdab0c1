#include "core/reading/DateFinder.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/platform/Text.h"
#include "core/reading/DateToken.h"

namespace tavelo {
namespace {

constexpr std::int32_t kBeforeTextLength = 60;  // user-perceived characters

struct WordPatterns {
  text::Regex issue;
  text::Regex due;
  text::Regex other;
  text::Regex document;
  text::Regex trailingPreposition;
};

const WordPatterns& patterns() {
  // Every issue-date word must begin a word: "dated" is not read inside
  // "updated", nor "emise le" inside "remise le".
  static const WordPatterns p{
      text::Regex(
          uR"(\b(?:date (de (la )?)?factur|date d'?emission|date de facturation|factur[ee]e? le|facture du|emise? le|invoice date|date of issue|issue date|issued|dated|date du document|date de la quittance|quittance|receipt date|date d'achat|date de vente|rechnungsdatum|data fattura|fecha de factura)|\bdatum\b|^date\s*:?\s*$|\bdate\s*:\s*$)",
          text::Regex::kCaseInsensitive),
      text::Regex(
          uR"(echeance|date limite|\bdue\b|a payer (le|avant)|payable|prelev|paiement le|a partir du|avant le|expir|valable|validite|reglement le|zahlbar|faellig|fallig)",
          text::Regex::kCaseInsensitive),
      text::Regex(
          uR"(commande|\border\b|livraison|delivery|naissance|\bbirth|\bne\(?e?\)? le|periode|period|\bau\s*$|\bfrom\b|engagement|impression|imprime|depuis|\bdebut\b|\bfin\b|mise en service|souscri)",
          text::Regex::kCaseInsensitive),
      text::Regex(uR"(factur|invoice|\brecu\b|receipt|avoir|quittance|\bnote\b|ticket)",
                  text::Regex::kCaseInsensitive),
      text::Regex(uR"(\b(du|le|of)\s*$)"),
  };
  return p;
}

std::int32_t letterCount(const icu::UnicodeString& s) {
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    if (text::isLetter(c)) ++n;
    i += U16_LENGTH(c);
  }
  return n;
}

// The folded text of one line before each of its dates: the start of the line
// up to the date, trimmed, and cut to its last 60 characters. Works on a
// window at the end of that start, so that many dates on one long line cost
// no more than the line itself.
class BeforeTexts {
 public:
  explicit BeforeTexts(const icu::UnicodeString& folded) : m_folded(folded) {
    while (m_lead < folded.length()) {
      UChar32 c = folded.char32At(m_lead);
      if (!text::isHorizontalSpace(c)) break;
      m_lead += U16_LENGTH(c);
    }
  }

  icu::UnicodeString before(std::int64_t location) {
    std::int32_t end = static_cast<std::int32_t>(std::clamp<std::int64_t>(location, 0, m_folded.length()));
    while (end > m_lead) {
      UChar32 c = m_folded.char32At(end - 1);
      if (!text::isHorizontalSpace(c)) break;
      end -= U16_LENGTH(c);
    }
    if (end <= m_lead) return {};
    std::int32_t start = m_lead;
    if (end - m_lead > kBeforeTextLength) {  // more units than characters allowed: count characters
      if (m_boundaries.empty()) m_boundaries = text::graphemeBoundaries(m_folded);
      const auto& b = m_boundaries;
      auto lo = std::upper_bound(b.begin(), b.end(), m_lead);
      auto hi = std::lower_bound(b.begin(), b.end(), end);
      if (hi - lo + 1 > kBeforeTextLength) start = *(hi - kBeforeTextLength);
    }
    return icu::UnicodeString(m_folded, start, end - start);
  }

 private:
  const icu::UnicodeString& m_folded;
  std::int32_t m_lead = 0;
  std::vector<std::int32_t> m_boundaries;  // of the whole line, made when first needed
};

bool holdsMonthFirstDate(const std::vector<icu::UnicodeString>& lines) {
  for (const auto& line : lines)
    for (const auto& token : DateToken::scanDates(line))
      if (token.order == DateToken::Order::monthFirst) return true;
  return false;
}

}  // namespace

DateFinder::Kind DateFinder::dateKind(const icu::UnicodeString& before, const icu::UnicodeString& previousLine) {
  const auto& p = patterns();
  const icu::UnicodeString& context = letterCount(before) < 3 ? previousLine : before;
  if (p.due.search(context)) return Kind::due;
  if (p.issue.search(context)) return Kind::issue;
  bool otherWords = p.other.search(context);
  if (p.trailingPreposition.search(context)) {
    // "Paris, le 12/03/2024" under "FACTURE N° 123": the date of the document named above.
    icu::UnicodeString joined(context);
    joined.append(u' ').append(previousLine);
    if (p.document.search(joined) && !otherWords) return Kind::issue;
  }
  return otherWords ? Kind::other : Kind::neutral;
}

ExtractedField<DocumentDate> DateFinder::findDate() const {
  const auto& lines = m_doc.lines;
  const auto& folded = m_doc.folded;
  std::array<std::optional<DocumentDate>, 4> firstOfKind;  // indexed by Kind
  static const icu::UnicodeString kEmpty;
  bool previousHasDates = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto tokens = DateToken::scanDates(lines[i]);
    const icu::UnicodeString& previous = (i > 0 && !previousHasDates) ? folded[i - 1] : kEmpty;
    previousHasDates = !tokens.empty();
    if (tokens.empty()) continue;

    BeforeTexts beforeTexts(folded[i]);
    // A date with too few letters before it takes its kind from the line
    // above alone, which is the same for every such date of the line.
    std::optional<Kind> kindFromAbove;
    for (const auto& token : tokens) {
      icu::UnicodeString before = beforeTexts.before(token.location);
      Kind kind;
      if (letterCount(before) < 3) {
        if (!kindFromAbove) kindFromAbove = dateKind(before, previous);
        kind = *kindFromAbove;
      } else {
        kind = dateKind(before, previous);
      }
      auto& slot = firstOfKind[static_cast<std::size_t>(kind)];
      if (!slot) slot = token.date;
      if (kind != Kind::issue) continue;
      // A date that reads either way, read day first, in a document that
      // elsewhere writes a date that can only be month first: the value
      // stands, but not with full confidence.
      double confidence = 1.0;
      if (token.order == DateToken::Order::either && holdsMonthFirstDate(lines)) confidence = 0.6;
      return ExtractedField<DocumentDate>::make(token.date, confidence, FieldOrigin::label);
    }
  }
  if (auto d = firstOfKind[static_cast<std::size_t>(Kind::neutral)])
    return ExtractedField<DocumentDate>::make(d, 0.6, FieldOrigin::heuristic);
  if (auto d = firstOfKind[static_cast<std::size_t>(Kind::other)])
    return ExtractedField<DocumentDate>::make(d, 0.2, FieldOrigin::heuristic);
  if (auto d = firstOfKind[static_cast<std::size_t>(Kind::due)])
    return ExtractedField<DocumentDate>::make(d, 0.2, FieldOrigin::heuristic);
  return ExtractedField<DocumentDate>::empty();
}

}  // namespace tavelo
