#include "core/reading/VendorFinder.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "core/platform/Text.h"
#include "core/reading/FoldedPattern.h"
#include "core/reading/VendorName.h"

namespace tavelo {
namespace {

using UString = icu::UnicodeString;
using WordTable = std::unordered_set<std::u16string>;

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
constexpr std::size_t kMaxNameWords = 6;
constexpr double kMostlyUppercase = 0.85;

std::u16string toU16(const UString& s) { return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length())); }
bool inTable(const WordTable& table, const UString& word) { return table.count(toU16(word)) > 0; }

const WordTable& legalFormWords() {
  static const WordTable t = {u"sas", u"sasu", u"sarl", u"eurl", u"inc",  u"ltd",   u"limited",
                              u"llc", u"pbc",  u"gmbh", u"plc",  u"corp", u"selarl"};
  return t;
}

const WordTable& vendorStopWords() {
  static const WordTable t = {u"n",       u"no",       u"n\u00BA", u"numero",   u"num",     u"de",
                              u"du",      u"tva",      u"vat",     u"us",       u"eu",      u"ie",
                              u"fr",      u"registration", u"siege", u"social", u"capital", u"le",
                              u"la",      u"les",      u"sas",     u"facture",  u"invoice", u"total",
                              u"page",    u"tel",      u"fax",     u"email",    u"mail",    u"ref",
                              u"societe", u"entreprise", u"company", u"siret",  u"siren",   u"rcs"};
  return t;
}

// French legal forms written out in full: "Société anonyme au capital de ..."
// names the form, not the company.
const WordTable& spelledOutLegalForms() {
  static const WordTable t = {u"societe anonyme",
                              u"societe par actions simplifiee",
                              u"societe par actions simplifiee unipersonnelle",
                              u"societe a responsabilite limitee",
                              u"entreprise unipersonnelle a responsabilite limitee",
                              u"societe d'exercice liberal a responsabilite limitee",
                              u"societe civile immobiliere",
                              u"societe en nom collectif",
                              u"societe cooperative",
                              u"entreprise individuelle"};
  return t;
}

const WordTable& webmailLabels() {
  static const WordTable t = {u"gmail", u"googlemail", u"yahoo",      u"ymail",  u"hotmail", u"outlook", u"live",
                              u"msn",   u"icloud",     u"me",         u"mac",    u"aol",     u"protonmail",
                              u"proton", u"pm",        u"gmx",        u"laposte", u"wanadoo", u"example"};
  return t;
}

const WordTable& mailServiceLabels() {
  static const WordTable t = {u"zendesk",  u"freshdesk", u"stripe", u"mailchimp", u"sendgrid", u"helpscout",
                              u"intercom", u"notion",    u"hubspot", u"chargebee", u"paddle"};
  return t;
}

const WordTable& genericHostLabels() {
  static const WordTable t = {u"www",     u"mail",     u"email",  u"billing", u"facturation", u"factures", u"support",
                              u"contact", u"noreply",  u"no-reply", u"info",  u"assistance",  u"mobile",   u"store",
                              u"shop",    u"app",      u"help",   u"secure",  u"my",          u"espace",   u"client"};
  return t;
}

const WordTable& secondLevelLabels() {
  static const WordTable t = {u"co", u"com", u"org", u"gouv"};
  return t;
}

const FoldedPattern& registrationPattern() {
  static const FoldedPattern p(
      uR"(\bsiren\b|\bsiret\b|\brcs\b|au capital|capital social|tva intra|n[°o] ?(de )?tva|vat (no|number|reg|id)|\bein\b|registered (in|office)|company (no|number)|\bape\b|\bnaf\b)",
      {u"siren", u"siret", u"rcs", u"au capital", u"capital social", u"tva intra", u"n\u00B0", u"no", u"vat ", u"ein",
       u"registered ", u"company n", u"ape", u"naf"});
  return p;
}

// The first registration mention of a folded line, if any. Every mention
// holds one of these words, which few lines do: most lines are passed over
// before the pattern is tried where its mentions may begin.
std::unique_ptr<icu::RegexMatcher> registrationMention(const UString& folded) {
  static const PieceSet kWords{u"sire", u"rcs", u"capital", u"tva", u"vat ", u"ein", u"registered ", u"company n",
                               u"ape", u"naf"};
  if (!kWords.foundIn(folded)) return nullptr;
  return registrationPattern().firstMatch(folded);
}

const text::Regex& titleLinePattern() {
  static const text::Regex p(
      uR"(^(facture|invoice|recu|receipt|ticket|quittance|avoir|devis|bon de commande|duplicata|original|page|total|date)\b)",
      text::Regex::kCaseInsensitive);
  return p;
}

const FoldedPattern& addressPattern() {
  static const FoldedPattern p(
      uR"(\b(rue|avenue|ave|bd|boulevard|chemin|allee|place|impasse|route|cedex|bat|esc|etg|residence|street|road|suite|po box|bp)\b|\d{5})",
      {u"rue", u"ave", u"bd", u"boulevard", u"chemin", u"allee", u"place", u"impasse", u"route", u"cedex", u"bat",
       u"esc", u"etg", u"residence", u"street", u"road", u"suite", u"po box", u"bp"},
      FoldedPattern::Digits::mayStart);
  return p;
}

const text::Regex& supplierLabelPattern() {
  static const text::Regex p(
      uR"(^(fournisseur|prestataire|vendeur|emetteur|supplier|vendor|seller|merchant|praticien)\s*:\s*(.+)$)",
      text::Regex::kCaseInsensitive);
  return p;
}

// Whether a folded line begins with one of `words`: the anchored patterns
// below can match only then, and most lines are passed over at this look.
bool beginsWithAnyOf(const UString& folded, std::initializer_list<std::u16string_view> words) {
  std::u16string_view line(folded.getBuffer(), static_cast<std::size_t>(folded.length()));
  for (auto word : words)
    if (line.substr(0, word.size()) == word) return true;
  return false;
}

bool mayBeTitleLine(const UString& folded) {
  return beginsWithAnyOf(folded, {u"facture", u"invoice", u"recu", u"receipt", u"ticket", u"quittance", u"avoir",
                                  u"devis", u"bon de commande", u"duplicata", u"original", u"page", u"total", u"date"});
}

bool mayBeSupplierLabel(const UString& folded) {
  return beginsWithAnyOf(folded, {u"fournisseur", u"prestataire", u"vendeur", u"emetteur", u"supplier", u"vendor",
                                  u"seller", u"merchant", u"praticien"});
}

const text::Regex& civilityPattern() {
  static const text::Regex p(uR"(^(?:monsieur|madame|docteur|dr\.?|maitre|me)\s+((?:[A-ZÀ-Ý][A-ZÀ-Ý'-]+\s?){1,3}))");
  return p;
}

// --- Characters -------------------------------------------------------------

// Calls `f(start, end)` for each user-perceived character of `s`.
template <class F>
void forEachCharacter(const UString& s, F&& f) {
  auto b = text::graphemeBoundaries(s);
  for (std::size_t i = 0; i + 1 < b.size(); ++i) f(b[i], b[i + 1]);
}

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

// --- Vendor-name agreement --------------------------------------------------

// The parts of a name's comparison key that the same-vendor test reads, made
// once per distinct key so that many candidates compare in linear time. The
// test itself is the same as VendorName::matches.
struct NameKey {
  UString key;
  std::u16string withoutSpaces;
  std::vector<std::u16string> words;  // distinct, sorted
  bool wordsLongEnough = false;       // the words joined have more than 2 characters
};

NameKey makeNameKey(const UString& key) {
  NameKey k;
  k.key = key;
  for (std::int32_t i = 0; i < key.length(); ++i)
    if (key[i] != u' ') k.withoutSpaces.push_back(key[i]);
  for (const auto& w : text::splitOnSpaces(key)) k.words.push_back(toU16(w));
  std::sort(k.words.begin(), k.words.end());
  k.words.erase(std::unique(k.words.begin(), k.words.end()), k.words.end());
  std::u16string joined;
  for (const auto& w : k.words) joined += w;
  k.wordsLongEnough = text::graphemeCount(UString(joined.data(), static_cast<std::int32_t>(joined.size()))) > 2;
  return k;
}

bool sameVendor(const NameKey& a, const NameKey& b) {
  if (a.key.isEmpty() || b.key.isEmpty()) return false;
  if (a.key == b.key || a.withoutSpaces == b.withoutSpaces) return true;
  const NameKey& smaller = a.words.size() <= b.words.size() ? a : b;
  const NameKey& larger = a.words.size() <= b.words.size() ? b : a;
  return std::includes(larger.words.begin(), larger.words.end(), smaller.words.begin(), smaller.words.end()) &&
         smaller.wordsLongEnough;
}

// Which candidates name the same vendor, and how many on other lines support
// each one. Candidates are grouped by key; two keys can only agree when their
// texts without spaces are equal or when every word of the smaller is in the
// larger, so each key is compared only with the keys holding its rarest word.
class Agreement {
 public:
  Agreement(const std::vector<VendorFinder::Candidate>& candidates, const std::vector<UString>& keys)
      : m_candidates(candidates) {
    std::unordered_map<std::u16string, int> ids;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      auto [it, fresh] = ids.emplace(toU16(keys[i]), static_cast<int>(m_keys.size()));
      if (fresh) {
        m_keys.push_back(makeNameKey(keys[i]));
        m_count.push_back(0);
      }
      m_keyOf.push_back(it->second);
      ++m_count[static_cast<std::size_t>(it->second)];
      ++m_onLine[lineKey(it->second, candidates[i].line)];
    }
    m_related.resize(m_keys.size());

    std::unordered_map<std::u16string, std::vector<int>> byWord, byWithoutSpaces;
    for (std::size_t id = 0; id < m_keys.size(); ++id) {
      if (m_keys[id].key.isEmpty()) continue;
      byWithoutSpaces[m_keys[id].withoutSpaces].push_back(static_cast<int>(id));
      for (const auto& w : m_keys[id].words) byWord[w].push_back(static_cast<int>(id));
    }
    std::unordered_set<std::uint64_t> seen;
    auto relate = [&](int a, int b) {
      if (a == b) return;
      std::uint64_t pair = (static_cast<std::uint64_t>(std::min(a, b)) << 32) | static_cast<std::uint32_t>(std::max(a, b));
      if (!seen.insert(pair).second) return;
      m_related[static_cast<std::size_t>(a)].push_back(b);
      m_related[static_cast<std::size_t>(b)].push_back(a);
    };
    for (const auto& [text, group] : byWithoutSpaces)
      for (std::size_t i = 0; i < group.size(); ++i)
        for (std::size_t j = i + 1; j < group.size(); ++j) relate(group[i], group[j]);
    for (std::size_t id = 0; id < m_keys.size(); ++id) {
      const NameKey& k = m_keys[id];
      if (k.key.isEmpty()) continue;
      const std::vector<int>* rarest = nullptr;
      for (const auto& w : k.words) {
        const auto& holders = byWord[w];
        if (!rarest || holders.size() < rarest->size()) rarest = &holders;
      }
      for (int other : *rarest) {
        const NameKey& o = m_keys[static_cast<std::size_t>(other)];
        if (k.words.size() <= o.words.size() && sameVendor(k, o)) relate(static_cast<int>(id), other);
      }
    }
  }

  // For every candidate, whether its name matches candidate i's
  // (VendorName::matches).
  std::vector<bool> matchesOf(std::size_t i) const {
    int id = m_keyOf[i];
    std::vector<bool> sameKey(m_keys.size(), false);
    if (!m_keys[static_cast<std::size_t>(id)].key.isEmpty()) {
      sameKey[static_cast<std::size_t>(id)] = true;
      for (int other : m_related[static_cast<std::size_t>(id)]) sameKey[static_cast<std::size_t>(other)] = true;
    }
    std::vector<bool> out(m_keyOf.size());
    for (std::size_t j = 0; j < m_keyOf.size(); ++j) out[j] = sameKey[static_cast<std::size_t>(m_keyOf[j])];
    return out;
  }

  // The number of candidates on other lines whose names match candidate i's.
  int support(std::size_t i) {
    int id = m_keyOf[i];
    std::int64_t line = m_candidates[i].line;
    if (m_keys[static_cast<std::size_t>(id)].key.isEmpty()) return 0;
    auto memo = m_support.find(lineKey(id, line));
    if (memo != m_support.end()) return memo->second;
    std::int64_t total = m_count[static_cast<std::size_t>(id)] - onLine(id, line);
    for (int other : m_related[static_cast<std::size_t>(id)])
      total += m_count[static_cast<std::size_t>(other)] - onLine(other, line);
    int result = static_cast<int>(total);
    m_support.emplace(lineKey(id, line), result);
    return result;
  }

 private:
  struct LineKeyHash {
    std::size_t operator()(const std::pair<int, std::int64_t>& k) const noexcept {
      return std::hash<std::int64_t>{}(k.second) * 31 + std::hash<int>{}(k.first);
    }
  };
  static std::pair<int, std::int64_t> lineKey(int id, std::int64_t line) { return {id, line}; }
  std::int64_t onLine(int id, std::int64_t line) const {
    auto it = m_onLine.find(lineKey(id, line));
    return it == m_onLine.end() ? 0 : it->second;
  }

  const std::vector<VendorFinder::Candidate>& m_candidates;
  std::vector<NameKey> m_keys;
  std::vector<int> m_keyOf;
  std::vector<std::int64_t> m_count;
  std::vector<std::vector<int>> m_related;
  std::unordered_map<std::pair<int, std::int64_t>, std::int64_t, LineKeyHash> m_onLine;
  std::unordered_map<std::pair<int, std::int64_t>, int, LineKeyHash> m_support;
};

// --- Domains ----------------------------------------------------------------

const icu::UnicodeSet& regexWordCharacters() {
  // The characters of \w (and of \b) in ICU regular expressions.
  static const icu::UnicodeSet* set = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto* s = new icu::UnicodeSet(UString(u"[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200c\\u200d]"), status);
    if (U_FAILURE(status)) std::abort();
    s->freeze();
    return s;
  }();
  return *set;
}

bool asciiEqualsIgnoringCase(UChar32 c, char16_t lower) {
  return c == lower || (lower >= u'a' && lower <= u'z' && c == lower - 32);
}

}  // namespace

std::vector<VendorFinder::DomainMatch> VendorFinder::scanDomains(const icu::UnicodeString& s) {
  // Works on code points; every table below is filled in one pass, so the
  // whole scan is linear where the regular expression would backtrack over
  // long runs of word characters.
  // Every address holds a dot between two characters of a label.
  bool dotted = false;
  auto mayBeLabel = [](char16_t c) {
    return c >= 0x80 || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'-';
  };
  for (std::int32_t i = s.indexOf(u'.'); i >= 0 && !dotted; i = s.indexOf(u'.', i + 1))
    dotted = i > 0 && i + 1 < s.length() && mayBeLabel(s[i - 1]) && mayBeLabel(s[i + 1]);
  if (!dotted) return {};
  std::vector<UChar32> cp;
  std::vector<std::int32_t> offset;
  for (std::int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    cp.push_back(c);
    offset.push_back(i);
    i += U16_LENGTH(c);
  }
  const std::int32_t n = static_cast<std::int32_t>(cp.size());
  offset.push_back(s.length());
  if (n == 0) return {};

  const auto& words = regexWordCharacters();
  std::vector<char> isWord(static_cast<std::size_t>(n)), isLabel(static_cast<std::size_t>(n)),
      isLocal(static_cast<std::size_t>(n)), isExtend(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    UChar32 c = cp[static_cast<std::size_t>(i)];
    bool ascii = c < 0x80;
    bool w = ascii ? (u_isalnum(c) || c == u'_') : words.contains(c);
    isWord[static_cast<std::size_t>(i)] = w;
    isLabel[static_cast<std::size_t>(i)] = w || c == u'-';                                  // [\w-]
    isLocal[static_cast<std::size_t>(i)] = w || c == u'-' || c == u'.' || c == u'+';        // [\w.+-]
    isExtend[static_cast<std::size_t>(i)] =
        !ascii && (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR);
  }
  auto at = [](const std::vector<char>& v, std::int32_t i) { return v[static_cast<std::size_t>(i)] != 0; };
  auto cpAt = [&](std::int32_t i) { return cp[static_cast<std::size_t>(i)]; };

  // \b as ICU reads it: never before a combining character; otherwise the
  // character here and the last non-combining one before differ in \w.
  std::vector<char> wordBefore(static_cast<std::size_t>(n) + 1, 0);
  for (std::int32_t i = 0; i < n; ++i)
    wordBefore[static_cast<std::size_t>(i) + 1] = at(isExtend, i) ? wordBefore[static_cast<std::size_t>(i)] : at(isWord, i);
  auto boundary = [&](std::int32_t p) {
    bool here = false;
    if (p < n) {
      if (at(isExtend, p)) return false;
      here = at(isWord, p);
    }
    return here != (wordBefore[static_cast<std::size_t>(p)] != 0);
  };

  // labelEnd[i]: end of the run of [\w-] from i; localEnd[i]: of [\w.+-].
  // hostEnd[i]: end of [\w-]+(?:\.[\w-]+)* from i (all greedy).
  // bareEnd[i]: end of (?:[\w-]+\.)+(?:fr|com|...)\b from i, or -1.
  std::vector<std::int32_t> labelEnd(static_cast<std::size_t>(n) + 1, n), localEnd(labelEnd), hostEnd(labelEnd),
      bareEnd(static_cast<std::size_t>(n) + 1, -1);
  static const char16_t* const kEndings[] = {u"fr", u"com", u"io", u"dev", u"net", u"org", u"eu", u"co", u"app", u"ai"};
  auto endingAt = [&](std::int32_t t) -> std::int32_t {
    for (const char16_t* e : kEndings) {
      std::int32_t len = static_cast<std::int32_t>(std::char_traits<char16_t>::length(e));
      if (t + len > n) continue;
      bool same = true;
      for (std::int32_t k = 0; k < len && same; ++k) same = asciiEqualsIgnoringCase(cpAt(t + k), e[k]);
      if (same && boundary(t + len)) return t + len;
    }
    return -1;
  };
  for (std::int32_t i = n - 1; i >= 0; --i) {
    auto u = static_cast<std::size_t>(i);
    labelEnd[u] = at(isLabel, i) ? labelEnd[u + 1] : i;
    localEnd[u] = at(isLocal, i) ? localEnd[u + 1] : i;
    std::int32_t e = labelEnd[u];
    bool dotThenLabel = e > i && e + 1 < n && cpAt(e) == u'.' && at(isLabel, e + 1);
    hostEnd[u] = dotThenLabel ? hostEnd[static_cast<std::size_t>(e) + 1] : e;
    if (e > i && e < n && cpAt(e) == u'.') {
      // Greedy: as many "label." as can still be followed by an ending.
      std::int32_t t = e + 1;
      bareEnd[u] = (t < n && bareEnd[static_cast<std::size_t>(t)] >= 0) ? bareEnd[static_cast<std::size_t>(t)] : endingAt(t);
    }
  }
  auto validHost = [&](std::int32_t h) {
    return h < n && at(isLabel, h) && hostEnd[static_cast<std::size_t>(h)] > labelEnd[static_cast<std::size_t>(h)];
  };
  auto webPrefix = [&](std::int32_t p) -> std::int32_t {
    auto is = [&](std::int32_t at, const char16_t* lit) {
      for (std::int32_t k = 0; lit[k]; ++k)
        if (at + k >= n || !asciiEqualsIgnoringCase(cpAt(at + k), lit[k])) return false;
      return true;
    };
    if (is(p, u"https://")) return 8;
    if (is(p, u"http://")) return 7;
    if (is(p, u"www.")) return 4;
    return 0;
  };

  std::vector<DomainMatch> out;
  auto emit = [&](std::int32_t start, std::int32_t end, int kind, std::int32_t host) {
    out.push_back(DomainMatch{offset[static_cast<std::size_t>(start)], offset[static_cast<std::size_t>(end)], kind,
                              offset[static_cast<std::size_t>(host)], offset[static_cast<std::size_t>(end)]});
  };
  for (std::int32_t p = 0; p < n;) {
    auto u = static_cast<std::size_t>(p);
    std::int32_t q = localEnd[u];
    if (q > p && q < n && cpAt(q) == u'@' && validHost(q + 1)) {
      std::int32_t end = hostEnd[static_cast<std::size_t>(q) + 1];
      emit(p, end, 1, q + 1);
      p = end;
      continue;
    }
    if (std::int32_t prefix = webPrefix(p); prefix > 0 && validHost(p + prefix)) {
      std::int32_t end = hostEnd[static_cast<std::size_t>(p + prefix)];
      emit(p, end, 2, p + prefix);
      p = end;
      continue;
    }
    if (bareEnd[u] >= 0 && boundary(p)) {
      std::int32_t end = bareEnd[u];
      emit(p, end, 3, p);
      p = end;
      continue;
    }
    ++p;
  }
  return out;
}

std::optional<icu::UnicodeString> VendorFinder::cleanVendorCandidate(const icu::UnicodeString& raw) {
  UString display = VendorName::displayName(raw);
  UString key = VendorName::key(display);
  if (countLetters(display).letters < 2) return std::nullopt;
  if (inTable(vendorStopWords(), key)) return std::nullopt;
  auto keyWords = text::splitOnSpaces(key);
  if (std::all_of(keyWords.begin(), keyWords.end(), [](const UString& w) { return inTable(vendorStopWords(), w); }))
    return std::nullopt;  // also when there is no word at all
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
  if (line.indexOf(u':') >= 0) return false;
  if (hasNumberCharacter(line)) return false;
  if (countLetters(line).letters < 3) return false;
  if (addressPattern().search(m_doc.folded[i])) return false;
  const UString& folded = m_doc.folded[i];
  return !(mayBeTitleLine(folded) && titleLinePattern().matchesAtStart(folded));  // anchored: at the start only
}

std::vector<icu::UnicodeString> VendorFinder::clientLineTexts() const {
  std::vector<UString> out;
  for (std::size_t i : m_doc.clientLines)
    if (i < m_doc.lines.size()) out.push_back(m_doc.lines[i]);
  return out;
}

int VendorFinder::vendorSupport(const Candidate& candidate, const std::vector<Candidate>& all) {
  int n = 0;
  for (const auto& other : all)
    if (other.line != candidate.line && VendorName::matches(other.name, candidate.name)) ++n;
  return n;
}

std::vector<VendorFinder::Candidate> VendorFinder::labelledVendors() const {
  std::vector<Candidate> out;
  for (std::size_t i = 0; i < m_doc.lines.size(); ++i) {
    const UString& folded = m_doc.folded[i];
    if (folded.indexOf(u':') < 0 || !mayBeSupplierLabel(folded)) continue;
    auto m = supplierLabelPattern().matcher(folded);
    UErrorCode status = U_ZERO_ERROR;
    if (!m->lookingAt(status) || U_FAILURE(status)) continue;  // anchored: tried at the start only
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
  static const PieceSet kAnyLegalForm{u"sas", u"sarl", u"eurl", u"inc",  u"ltd",  u"limited", u"llc",
                                      u"pbc", u"gmbh", u"plc",  u"corp", u"selarl"};
  for (std::size_t i = 0; i < m_doc.lines.size(); ++i) {
    const UString& line = m_doc.lines[i];
    if (m_doc.isClientLine(i)) continue;
    if (!kAnyLegalForm.foundIn(m_doc.folded[i]) && line.indexOf(u"SA") < 0) continue;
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
      out.push_back({text::join(words, u" "), kDomainScore, static_cast<std::int64_t>(i)});
    }
  }
  return out;
}

namespace {

// The header rule, given the registration rule's candidates (for its bonus).
std::vector<VendorFinder::Candidate> headerCandidates(const VendorFinder& finder, const ParsedLines& doc,
                                                      const std::vector<VendorFinder::Candidate>& registration) {
  const auto& lines = doc.lines;
  // The bonus: the first registration line names no company itself, so the
  // header above it probably does.
  double bonus = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (doc.isClientLine(i) || !registrationMention(doc.folded[i])) continue;
    bool named = std::any_of(registration.begin(), registration.end(),
                             [&](const VendorFinder::Candidate& c) { return c.line == static_cast<std::int64_t>(i); });
    bonus = named ? 0 : kRegistrationBonus;
    break;
  }

  std::vector<VendorFinder::Candidate> out;
  bool seenFirst = false;
  for (std::size_t i = 0; i < std::min(lines.size(), kHeaderLines); ++i) {
    if (!finder.isHeaderLine(i)) continue;
    bool first = !seenFirst;
    seenFirst = true;
    bool upper = VendorFinder::isMostlyUppercase(lines[i]);
    if (!(upper || (first && i < 3))) continue;
    auto name = VendorFinder::cleanVendorCandidate(lines[i]);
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

}  // namespace

std::vector<VendorFinder::Candidate> VendorFinder::headerVendors() const {
  return headerCandidates(*this, m_doc, registrationVendors());
}

ExtractedField<std::string> VendorFinder::findVendor() const {
  auto registration = registrationVendors();
  std::vector<Candidate> all;
  for (auto&& rule : {labelledVendors(), civilityVendors(), registration, legalFormVendors(), domainVendors(),
                      headerCandidates(*this, m_doc, registration)})
    all.insert(all.end(), rule.begin(), rule.end());

  // Never the customer: drop names equal to a line of the client block.
  std::unordered_set<std::u16string> clientKeys;
  for (const auto& line : clientLineTexts()) clientKeys.insert(toU16(VendorName::key(line)));
  std::vector<Candidate> candidates;
  std::vector<UString> keys;
  for (auto& c : all) {
    UString key = VendorName::key(c.name);
    if (clientKeys.count(toU16(key))) continue;
    candidates.push_back(std::move(c));
    keys.push_back(std::move(key));
  }
  if (candidates.empty()) return ExtractedField<std::string>::empty();

  Agreement agreement(candidates, keys);
  std::size_t winner = 0;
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
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (candidates[i].score >= Confidence::certain && !matchesWinner[i]) {
      confidence = std::min(Confidence::likely, confidence);
      break;
    }
  return ExtractedField<std::string>::make(text::toUtf8(w.name), confidence, origin);
}

}  // namespace tavelo
