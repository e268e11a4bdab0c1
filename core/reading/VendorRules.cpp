// The six rules of the vendor finder, each proposing names with a score:
// an explicit supplier label, a civility title, the company-registration
// line, a legal form, a mail or web domain, and the header lines.
#include "core/reading/VendorFinder.h"
#include "core/reading/VendorName.h"

#include <algorithm>
#include <optional>

#include "core/platform/Text.h"
#include "core/reading/VendorWords.h"

namespace tavelo {

using namespace vendorwords;

namespace {

using UString = icu::UnicodeString;

constexpr double kLabelScore = 1.0;
constexpr double kCivilityScore = 0.6;
constexpr double kHeaderAboveRegistrationScore = 0.7;
// These exact doubles, not 0.55, 0.45 and 0.4: the auto-filing decision
// compares against them.
constexpr double kDomainScore = 0.5499999999999999;
constexpr double kHeaderScoreUpper = 0.5;
constexpr double kHeaderScore = 0.44999999999999996;
constexpr double kHeaderNearAddressScoreUpper = 0.45;
constexpr double kHeaderNearAddressScore = 0.39999999999999997;
constexpr double kRegistrationBonus = 0.15;

constexpr std::size_t kCivilityLines = 6;
constexpr std::size_t kHeaderLines = 10;
constexpr std::int32_t kLegalFormLineLength = 120;

UString trimPunctuation(const UString& s) {
  std::int32_t start = 0, end = s.length();
  while (start < end && text::isPunctuation(s.char32At(start))) start += U16_LENGTH(s.char32At(start));
  while (end > start && text::isPunctuation(s.char32At(end - 1))) end -= U16_LENGTH(s.char32At(end - 1));
  return UString(s, start, end - start);
}

// Whether a UTF-16 range of `s` starts and ends between whole code points.
bool onCodePoints(const UString& s, std::int32_t start, std::int32_t end) {
  auto at = [&](std::int32_t p) { return p <= 0 || p >= s.length() || !U16_IS_TRAIL(s[p]) || !U16_IS_LEAD(s[p - 1]); };
  return start >= 0 && start <= end && end <= s.length() && at(start) && at(end);
}

// Text of capture group `group` of the current match, when it took part and
// falls on whole code points of `source` (which may be another text of the
// same length as the one matched).
std::optional<UString> capture(const icu::RegexMatcher& m, std::int32_t group, const UString& source) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t start = m.start(group, status), end = m.end(group, status);
  if (U_FAILURE(status) || start < 0 || !onCodePoints(source, start, end)) return std::nullopt;
  return UString(source, start, end - start);
}

}  // namespace

std::vector<VendorFinder::Candidate> VendorFinder::labelledVendors() const {
  std::vector<Candidate> out;
  for (std::size_t i = 0; i < m_doc.lines.size(); ++i) {
    const UString& folded = m_doc.folded[i];
    if (folded.indexOf(u':') < 0) continue;
    auto m = supplierLabelPattern().matchAtStart(folded);
    if (!m) continue;
    const UString& source = m_doc.lines[i].length() == folded.length() ? m_doc.lines[i] : folded;
    auto raw = capture(*m, 2, source);
    if (!raw) continue;
    if (auto name = cleanVendorCandidate(*raw)) out.push_back({*name, kLabelScore, static_cast<std::int64_t>(i)});
  }
  return out;
}

std::vector<VendorFinder::Candidate> VendorFinder::civilityVendors() const {
  std::vector<Candidate> out;
  for (std::size_t i = 0; i < std::min(kCivilityLines, m_doc.lines.size()); ++i) {
    if (m_doc.isClientLine(i)) continue;
    const UString& line = m_doc.lines[i];
    std::int32_t firstSpace = 0;
    while (firstSpace < line.length() && !text::isWhitespaceOrNewline(line.char32At(firstSpace)))
      firstSpace += U16_LENGTH(line.char32At(firstSpace));
    // The title folded (lower case, no accents), the name left as written.
    UString probe = text::fold(UString(line, 0, firstSpace));
    probe.append(line, firstSpace, line.length() - firstSpace);
    auto m = civilityPattern().matcher(probe);
    UErrorCode status = U_ZERO_ERROR;
    if (!m->lookingAt(status) || U_FAILURE(status)) continue;  // anchored: tried at the start only
    auto raw = capture(*m, 1, probe);
    if (!raw) continue;
    if (auto name = cleanVendorCandidate(text::trimHorizontal(*raw)))
      out.push_back({*name, kCivilityScore, static_cast<std::int64_t>(i)});
  }
  return out;
}

namespace {

// The pieces of the text before a registration mention. A dash separates
// only with white space (or the end of the text) on both sides, so that
// "Saint-Gobain SA - RCS ..." keeps "Saint-Gobain".
std::vector<UString> registrationPieces(const UString& prefix) {
  auto spaceOrEdge = [&](std::int32_t j) {
    return j < 0 || j >= prefix.length() || text::isWhitespaceOrNewline(prefix.char32At(j));
  };
  std::vector<UString> pieces;
  std::int32_t start = 0;
  for (std::int32_t i = 0; i < prefix.length(); ++i) {
    char16_t c = prefix[i];
    bool separator = c == u'|' || c == u',' || c == u'\u00B7' || c == u'\u2022';
    if (c == u'-' || c == u'\u2013' || c == u'\u2014') separator = spaceOrEdge(i - 1) && spaceOrEdge(i + 1);
    if (!separator) continue;
    pieces.emplace_back(prefix, start, i - start);
    start = i + 1;
  }
  pieces.emplace_back(prefix, start, prefix.length() - start);
  return pieces;
}

}  // namespace

std::vector<VendorFinder::Candidate> VendorFinder::registrationVendors() const {
  std::vector<Candidate> out;
  const auto& lines = m_doc.lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (m_doc.isClientLine(i)) continue;
    auto m = registrationMention(m_doc.folded[i]);
    if (!m) continue;
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t cut = lines[i].length() == m_doc.folded[i].length() ? m->start(status) : 0;

    UString last;
    for (const auto& piece : registrationPieces(UString(lines[i], 0, cut))) {
      UString trimmed = text::trimHorizontal(piece);
      if (trimmed.isEmpty()) continue;
      UString f = text::fold(trimmed);
      if (inTable(legalFormWords(), f) || f == u"sa" || inTable(spelledOutLegalForms(), f) ||
          addressPattern().search(f))
        continue;
      last = trimmed;
    }
    if (auto name = cleanVendorCandidate(last)) {
      out.push_back({*name, kLabelScore, static_cast<std::int64_t>(i)});
      continue;
    }
    // Nothing before the registration words: the company's name may stand
    // in capitals just above.
    for (std::size_t up = 1; up <= 2 && up <= i; ++up) {
      std::size_t l = i - up;
      if (!isHeaderLine(l) || registrationMention(m_doc.folded[l]) || !isMostlyUppercase(lines[l])) continue;
      if (auto name = cleanVendorCandidate(lines[l]))
        out.push_back({*name, kHeaderAboveRegistrationScore, static_cast<std::int64_t>(l)});
      break;
    }
  }
  return out;
}

std::vector<VendorFinder::Candidate> VendorFinder::legalFormVendors() const {
  std::vector<Candidate> out;
  auto isLegalForm = [](const UString& word) {
    return inTable(legalFormWords(), trimPunctuation(text::fold(word))) || trimPunctuation(word) == u"SA";
  };
  // A line can hold a legal form only if its folded text holds one of the
  // words, or the line itself holds "SA".
  for (std::size_t i = 0; i < m_doc.lines.size(); ++i) {
    const UString& line = m_doc.lines[i];
    if (m_doc.isClientLine(i)) continue;
    if (!legalFormPieces().foundIn(m_doc.folded[i]) && line.indexOf(u"SA") < 0) continue;
    if (line.length() > kLegalFormLineLength && text::graphemeCount(line) > kLegalFormLineLength) continue;
    auto words = text::splitOnSpaces(line);
    for (std::size_t j = 1; j < words.size(); ++j) {
      if (!isLegalForm(words[j])) continue;
      // "ACME SAS (Boulangerie Martin)": the name in brackets after the form.
      if (j + 1 < words.size() && words[j + 1].startsWith(u"(")) {
        std::size_t k = j + 1;
        while (k < words.size() && !words[k].endsWith(u")")) ++k;
        if (k < words.size()) {
          std::vector<UString> inside(words.begin() + static_cast<std::ptrdiff_t>(j) + 1,
                                      words.begin() + static_cast<std::ptrdiff_t>(k) + 1);
          if (auto name = cleanVendorCandidate(text::trimCharacters(text::join(inside, u" "), u"()"))) {
            out.push_back({*name, kLabelScore, static_cast<std::int64_t>(i)});
            break;
          }
        }
      }
      std::size_t from = j >= 5 ? j - 5 : 0;
      std::vector<UString> beforeWords(words.begin() + static_cast<std::ptrdiff_t>(from),
                                       words.begin() + static_cast<std::ptrdiff_t>(j));
      UString before = text::join(beforeWords, u" ");
      std::int32_t cut = -1;
      for (std::int32_t p = 0; p < before.length(); ++p) {
        char16_t c = before[p];
        if (c == u':' || c == u'|' || c == u'\u2022' || c == u'\u00B7') cut = p;
      }
      UString part(before, cut + 1);
      if (addressPattern().regex().search(part)) continue;  // the part as written, not folded
      if (auto name = cleanVendorCandidate(part)) {
        out.push_back({*name, kLabelScore, static_cast<std::int64_t>(i)});
        break;
      }
    }
  }
  return out;
}

std::vector<VendorFinder::Candidate> VendorFinder::domainVendors() const {
  std::vector<Candidate> out;
  for (std::size_t i = 0; i < m_doc.lines.size(); ++i) {
    if (m_doc.isClientLine(i)) continue;
    const UString& folded = m_doc.folded[i];
    for (const auto& match : scanDomains(folded)) {
      UString host(folded, match.hostStart, match.hostEnd - match.hostStart);
      std::vector<UString> labels;
      for (auto& piece : text::split(host, u'.'))
        if (!piece.isEmpty()) labels.push_back(std::move(piece));
      if (labels.size() < 2) continue;
      labels.pop_back();  // the ending: "fr", "com"...
      if (labels.size() > 1 && inTable(secondLevelLabels(), labels.back())) labels.pop_back();  // "co" of "co.uk"
      std::erase_if(labels, [](const UString& l) { return inTable(genericHostLabels(), l); });
      while (!labels.empty() && inTable(mailServiceLabels(), labels.back())) labels.pop_back();
      if (labels.empty()) continue;
      const UString& source = labels.back();
      if (inTable(webmailLabels(), source) || text::graphemeCount(source) < 2) continue;

      std::vector<UString> words;
      for (const auto& piece : text::split(source, u'-')) {
        if (piece.isEmpty()) continue;
        auto b = text::graphemeBoundaries(piece);
        UString first(piece, 0, b[1]);
        words.push_back(text::upper(first) + UString(piece, b[1]));
      }
      // A label of dashes alone names nothing.
      if (words.empty()) continue;
      UString name = text::join(words, u" ");
      if (!VendorName::fitsMaxLength(name)) continue;
      out.push_back({std::move(name), kDomainScore, static_cast<std::int64_t>(i)});
    }
  }
  return out;
}

std::vector<VendorFinder::Candidate> VendorFinder::headerVendors(const std::vector<Candidate>& registration) const {
  const ParsedLines& doc = m_doc;
  const auto& lines = doc.lines;
  // The bonus: the first registration line names no company itself, so the
  // header above it probably does.
  double bonus = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (doc.isClientLine(i) || !registrationMention(doc.folded[i])) continue;
    bool named = std::any_of(registration.begin(), registration.end(),
                             [&](const Candidate& c) { return c.line == static_cast<std::int64_t>(i); });
    bonus = named ? 0 : kRegistrationBonus;
    break;
  }

  std::vector<Candidate> out;
  bool seenFirst = false;
  for (std::size_t i = 0; i < std::min(lines.size(), kHeaderLines); ++i) {
    if (!isHeaderLine(i)) continue;
    bool first = !seenFirst;
    seenFirst = true;
    bool upper = isMostlyUppercase(lines[i]);
    if (!(upper || (first && i < 3))) continue;
    auto name = cleanVendorCandidate(lines[i]);
    if (!name) continue;
    bool nearAddress = false;
    for (std::size_t j = i + 1; j < std::min(lines.size(), i + 4) && !nearAddress; ++j)
      nearAddress = addressPattern().search(doc.folded[j]);
    double score = nearAddress ? (upper ? kHeaderNearAddressScoreUpper : kHeaderNearAddressScore)
                               : (upper ? kHeaderScoreUpper : kHeaderScore);
    if (first && i < 3) score += bonus;
    out.push_back({*name, score, static_cast<std::int64_t>(i)});
  }
  return out;
}

std::vector<VendorFinder::Candidate> VendorFinder::headerVendors() const { return headerVendors(registrationVendors()); }

}  // namespace tavelo
