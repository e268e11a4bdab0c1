// VendorWords: the word tables and shared patterns of the vendor finder.
//
// Each list of words is written once: a pattern anchored at the start of a
// line is built from its words together with the quick look that passes over
// the lines it cannot match, and the legal forms give both their table and
// the look for them in a line.
//
// Private to core/reading. Thread contract: every table and pattern is built
// once on first use, then only read, from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/platform/Text.h"
#include "core/reading/FoldedPattern.h"

namespace tavelo::vendorwords {

using WordTable = std::unordered_set<std::u16string>;

std::u16string toU16(const icu::UnicodeString& s);
bool inTable(const WordTable& table, const icu::UnicodeString& word);

// A case-insensitive pattern anchored at the start of a folded line: one of
// `words`, then `rest` ("^(word|word|...)" followed by rest; the words are
// group 1). The quick look asks whether the line begins with one of the same
// words, so the two cannot drift apart.
class LeadingWordPattern {
 public:
  // REQUIRES: each word is lower-case ASCII letters and single spaces.
  LeadingWordPattern(std::span<const std::u16string_view> words, std::u16string_view rest);
  LeadingWordPattern(const LeadingWordPattern&) = delete;
  LeadingWordPattern& operator=(const LeadingWordPattern&) = delete;

  // False only when the pattern cannot match at the start of `folded`.
  bool mayMatch(const icu::UnicodeString& folded) const;
  // The match at the start of `folded`, as a matcher whose groups can be
  // read (it refers to `folded`); null when there is none.
  std::unique_ptr<icu::RegexMatcher> matchAtStart(const icu::UnicodeString& folded) const;
  // The plain pattern, tried without the quick look.
  const text::Regex& regex() const { return m_regex; }
  const std::vector<std::u16string>& words() const { return m_words; }

 private:
  std::vector<std::u16string> m_words;
  text::Regex m_regex;
};

// The finder's own legal forms ("sas", "sarl", "gmbh", ...): the table, and
// the same words looked for anywhere in a folded line.
const WordTable& legalFormWords();
const PieceSet& legalFormPieces();
// Words that are never a name on their own.
const WordTable& vendorStopWords();
// French legal forms written out in full ("societe anonyme", folded).
const WordTable& spelledOutLegalForms();
// Host-name labels of the domain rule: outside mail providers, services that
// send mail on a vendor's behalf, generic labels ("www", "billing") and
// second-level labels ("co" of "co.uk").
const WordTable& webmailLabels();
const WordTable& mailServiceLabels();
const WordTable& genericHostLabels();
const WordTable& secondLevelLabels();

// A title at the start of a folded line ("facture", "invoice", "total"...).
const LeadingWordPattern& titleLinePattern();
// A supplier label at the start of a folded line; group 2 is the name.
const LeadingWordPattern& supplierLabelPattern();
// A civility title at the start of a probe whose first word is folded; group
// 1 is the name, in capitals. Case-sensitive.
const text::Regex& civilityPattern();
// An address word or a five-digit run.
const FoldedPattern& addressPattern();
// A company-registration mention ("siret", "rcs", "au capital", ...).
const FoldedPattern& registrationPattern();
// The first registration mention of a folded line; null when there is none.
std::unique_ptr<icu::RegexMatcher> registrationMention(const icu::UnicodeString& folded);

}  // namespace tavelo::vendorwords
