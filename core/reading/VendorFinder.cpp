/*
 * Chooses the vendor name of one document and its confidence. findVendor concatenates the
 * candidates of the six rules and drops any whose key equals the key of a client-block line. It
 * then picks the highest score, breaking ties by support from other lines and then by the earlier
 * line. Support from another line promotes the winner, and a conflicting strong candidate caps it.
 * The helpers clean raw names, count upper-case letters per user-perceived character, and filter
 * header lines.
 */
#include "core/reading/VendorFinder.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_set>

#include "core/platform/Text.h"
#include "core/reading/VendorAgreement.h"
#include "core/reading/VendorName.h"
#include "core/reading/VendorWords.h"

namespace tavelo {

using namespace vendorwords;

namespace {

using UString = icu::UnicodeString;

// A display name with more space-separated words than this is rejected.
constexpr std::size_t kMaxNameWords = 6;
// Example: 17 upper-case letters out of 20 gives 0.85, which counts as mostly upper case.
constexpr double kMostlyUppercase = 0.85;

// Calls `f(start, end)` for each user-perceived character of `s`.
template <class F>
void forEachCharacter(const UString& s, F&& f) {
  auto b = text::graphemeBoundaries(s);
  for (std::size_t i = 0; i + 1 < b.size(); ++i) f(b[i], b[i + 1]);
}

// A lone code point with the Uppercase property passes at once. Otherwise the character needs a
// cased code point and must be unchanged by upper-casing. Digits and uncased scripts therefore
// never count as upper case.
bool isUppercaseCharacter(const UString& s, std::int32_t start, std::int32_t end) {
  UChar32 first = s.char32At(start);
  if (start + U16_LENGTH(first) == end && u_hasBinaryProperty(first, UCHAR_UPPERCASE)) return true;
  bool cased = false;
  for (std::int32_t i = start; i < end;) {
    UChar32 c = s.char32At(i);
    if (u_hasBinaryProperty(c, UCHAR_CASED)) cased = true;
    i += U16_LENGTH(c);
  }
  if (!cased) return false;
  UString character(s, start, end - start);
  return text::upper(character) == character;
}

struct LetterCounts {
  std::int32_t letters = 0;
  std::int32_t upper = 0;
};

LetterCounts countLetters(const UString& s) {
  LetterCounts n;
  // Below U+0300 no character joins the one before it (lines hold no
  // carriage return), so each code unit is a character of its own.
  bool simple = true;
  for (std::int32_t i = 0; i < s.length() && simple; ++i) simple = s[i] < 0x0300 && s[i] != u'\r';
  if (simple) {
    for (std::int32_t i = 0; i < s.length(); ++i) {
      char16_t c = s[i];
      if (c < 0x80) {
        bool upper = c >= u'A' && c <= u'Z';
        if (upper || (c >= u'a' && c <= u'z')) ++n.letters;
        if (upper) ++n.upper;
      } else if (text::isLetter(c)) {
        ++n.letters;
        if (isUppercaseCharacter(s, i, i + 1)) ++n.upper;
      }
    }
    return n;
  }
  forEachCharacter(s, [&](std::int32_t start, std::int32_t end) {
    if (!text::isLetter(s.char32At(start))) return;
    ++n.letters;
    if (isUppercaseCharacter(s, start, end)) ++n.upper;
  });
  return n;
}

bool hasNumberCharacter(const UString& s) {
  for (std::int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    if (text::isNumberCharacter(c)) return true;
    i += U16_LENGTH(c);
  }
  return false;
}

}  // namespace

std::optional<icu::UnicodeString> VendorFinder::cleanVendorCandidate(const icu::UnicodeString& raw) {
  UString display = VendorName::displayName(raw);
  UString key = VendorName::key(display);
  // Fewer than 2 letters is rejected, so a name made only of digits or symbols never survives.
  if (countLetters(display).letters < 2) return std::nullopt;
  if (inTable(vendorStopWords(), key)) return std::nullopt;
  auto keyWords = text::splitOnSpaces(key);
  // std::all_of is true for an empty range, so a key with no words is rejected too.
  if (std::all_of(keyWords.begin(), keyWords.end(), [](const UString& w) { return inTable(vendorStopWords(), w); }))
    return std::nullopt;  // also when there is no word at all
  if (!VendorName::fitsMaxLength(display)) return std::nullopt;
  if (text::splitOnSpaces(display).size() > kMaxNameWords) return std::nullopt;
  return display;
}

bool VendorFinder::isMostlyUppercase(const icu::UnicodeString& s) {
  auto n = countLetters(s);
  if (n.letters == 0) return false;
  return static_cast<double>(n.upper) / static_cast<double>(n.letters) >= kMostlyUppercase;
}

bool VendorFinder::isHeaderLine(std::size_t i) const {
  if (m_doc.isClientLine(i)) return false;
  const UString& line = m_doc.lines[i];
  // A colon, any number character, fewer than 3 letters, an address, or a title at the start all
  // rule the line out. Letters are counted on the raw line, while the patterns run on the folded
  // one.
  if (line.indexOf(u':') >= 0) return false;
  if (hasNumberCharacter(line)) return false;
  if (countLetters(line).letters < 3) return false;
  if (addressPattern().search(m_doc.folded[i])) return false;
  return titleLinePattern().matchAtStart(m_doc.folded[i]) == nullptr;
}

std::vector<icu::UnicodeString> VendorFinder::clientLineTexts() const {
  std::vector<UString> out;
  for (std::size_t i : m_doc.clientLines)
    if (i < m_doc.lines.size()) out.push_back(m_doc.lines[i]);
  return out;
}

// This scans every candidate, so calling it for each candidate is quadratic.
int VendorFinder::vendorSupport(const Candidate& candidate, const std::vector<Candidate>& all) {
  int n = 0;
  for (const auto& other : all)
    if (other.line != candidate.line && VendorName::matches(other.name, candidate.name)) ++n;
  return n;
}

ExtractedField<std::string> VendorFinder::findVendor() const {
  // Registration candidates are computed once, because the header rule also takes them for its
  // bonus.
  auto registration = registrationVendors();
  std::vector<Candidate> all;
  for (auto&& rule : {labelledVendors(), civilityVendors(), registration, legalFormVendors(), domainVendors(),
                      headerVendors(registration)})
    all.insert(all.end(), rule.begin(), rule.end());

  // Never the customer: drop names equal to a line of the client block.
  std::unordered_set<std::u16string> clientKeys;
  for (const auto& line : clientLineTexts()) clientKeys.insert(toU16(VendorName::key(line)));
  std::vector<Candidate> candidates;
  std::vector<UString> keys;
  for (auto& c : all) {
    UString key = VendorName::key(c.name);
    // `keys` stays parallel to `candidates`, as the agreement requires.
    if (clientKeys.count(toU16(key))) continue;
    candidates.push_back(std::move(c));
    keys.push_back(std::move(key));
  }
  if (candidates.empty()) return ExtractedField<std::string>::empty();

  VendorAgreement agreement(candidates, keys);
  std::size_t winner = 0;
  // A strictly higher score wins outright. On equal scores, more support wins, then the smaller
  // line. When all three are equal, the earlier candidate stays, so rule order settles the final
  // tie.
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    const Candidate& w = candidates[winner];
    if (c.score > w.score) {
      winner = i;
    } else if (c.score == w.score) {
      int sc = agreement.support(i), sw = agreement.support(winner);
      if (sc > sw || (sc == sw && c.line < w.line)) winner = i;
    }
  }

  const Candidate& w = candidates[winner];
  double confidence = w.score;
  FieldOrigin origin = FieldOrigin::heuristic;
  if (w.score >= Confidence::certain) {
    origin = FieldOrigin::label;
  } else if (agreement.support(winner) >= 1) {
    confidence = Confidence::certain;
    origin = FieldOrigin::label;
  }
  // Two strong names that disagree: neither can be trusted on its own.
  auto matchesWinner = agreement.matchesOf(winner);
  // Any certain candidate that does not match the winner caps confidence at likely. A winner with
  // an empty key matches nothing, not even itself, so a certain winner of that kind caps itself.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (candidates[i].score >= Confidence::certain && !matchesWinner[i]) {
      confidence = std::min(Confidence::likely, confidence);
      break;
    }
  return ExtractedField<std::string>::make(text::toUtf8(w.name), confidence, origin);
}

}  // namespace tavelo
