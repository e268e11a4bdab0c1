/*
 * Holds the vendor finder's word lists and builds from them, on first use, the lookup tables and
 * case-insensitive line patterns the finder shares. Each list anchored at line start feeds both
 * its regex and a cheap prefix test, so most lines are passed over before the regex is tried. The
 * legal-form list likewise yields both a hash table and a PieceSet. Every accessor returns a
 * reference to a function-local static, so it is built on the first call and only read afterwards.
 * Callers are expected to pass folded lines, because the quick looks compare against words written
 * in lower-case ASCII.
 */
#include "core/reading/VendorWords.h"

#include <cstdlib>

namespace tavelo::vendorwords {
namespace {

using UString = icu::UnicodeString;

// Builds "^(w1|w2|...)" followed by `rest`; for example, words {"sas","inc"} with rest "\b" give
// "^(sas|inc)\b". Words go into the regex unescaped, so the character check below keeps any regex
// metacharacter out: anything but a-z or a space aborts the program.
std::u16string leadingWordsPattern(std::span<const std::u16string_view> words, std::u16string_view rest) {
  std::u16string pattern = u"^(";
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (char16_t c : words[i])
      if (!((c >= u'a' && c <= u'z') || c == u' ')) std::abort();  // a programming error: not a plain word
    if (i > 0) pattern += u'|';
    pattern += words[i];
  }
  pattern += u')';
  pattern += rest;
  return pattern;
}

// Feeds both legalFormWords() and legalFormPieces(), so the table and the in-line search always
// hold the same forms.
constexpr std::u16string_view kLegalFormWords[] = {u"sas", u"sasu", u"sarl", u"eurl", u"inc",  u"ltd",   u"limited",
                                                   u"llc", u"pbc",  u"gmbh", u"plc",  u"corp", u"selarl"};

// Multi-word titles such as "bon de commande" pass the builder's check because single spaces are
// allowed.
constexpr std::u16string_view kTitleWords[] = {u"facture",  u"invoice",  u"recu",     u"receipt", u"ticket",
                                               u"quittance", u"avoir",   u"devis",    u"bon de commande",
                                               u"duplicata", u"original", u"page",    u"total",   u"date"};

constexpr std::u16string_view kSupplierLabelWords[] = {u"fournisseur", u"prestataire", u"vendeur",
                                                       u"emetteur",    u"supplier",    u"vendor",
                                                       u"seller",      u"merchant",    u"praticien"};

}  // namespace

// Copies the UTF-16 code units one for one; ICU's int32_t length is cast to size_t for the
// std::u16string constructor.
std::u16string toU16(const UString& s) { return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length())); }

// An exact, case-sensitive lookup of the converted word, so it only hits lower-case table entries
// when the word is already folded.
bool inTable(const WordTable& table, const UString& word) { return table.count(toU16(word)) > 0; }

// Copies the views into owned strings, so the caller's span may die after construction; the regex
// is built from the same words.
LeadingWordPattern::LeadingWordPattern(std::span<const std::u16string_view> words, std::u16string_view rest)
    : m_words(words.begin(), words.end()),
      m_regex(leadingWordsPattern(words, rest), text::Regex::kCaseInsensitive) {}

bool LeadingWordPattern::mayMatch(const UString& folded) const {
  std::u16string_view line(folded.getBuffer(), static_cast<std::size_t>(folded.length()));
  // A plain code-unit prefix compare; substr clamps on short lines, so the line "in" is compared
  // with "inc" as "in" and fails.
  for (const auto& word : m_words)
    if (line.substr(0, word.size()) == word) return true;
  // "ﬁ" or "ß" may stand for letters of a word.
  return text::hasLettersFoldingToAscii(folded);
}

// Runs the quick look first, then lookingAt, which anchors at the start of the input without
// needing the whole line to match. The returned matcher refers to `folded`, which must outlive it.
std::unique_ptr<icu::RegexMatcher> LeadingWordPattern::matchAtStart(const UString& folded) const {
  if (!mayMatch(folded)) return nullptr;
  auto m = m_regex.matcher(folded);
  UErrorCode status = U_ZERO_ERROR;
  // A missing match and an ICU error both give null, so callers cannot tell the two apart.
  if (!m->lookingAt(status) || U_FAILURE(status)) return nullptr;
  return m;
}

const WordTable& legalFormWords() {
  // The language guarantees this initializer runs once, even when several threads make the first
  // call together.
  static const WordTable t = [] {
    WordTable words;
    for (auto w : kLegalFormWords) words.emplace(w);
    return words;
  }();
  return t;
}

const PieceSet& legalFormPieces() {
  static const PieceSet p(kLegalFormWords);
  return p;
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

// "Société anonyme au capital de ..." names the form, not the company.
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

const LeadingWordPattern& titleLinePattern() {
  // The trailing \b requires a word boundary after the title: "total 12" matches, but "totalement"
  // does not, although mayMatch still lets it through.
  static const LeadingWordPattern p(kTitleWords, uR"(\b)");
  return p;
}

const LeadingWordPattern& supplierLabelPattern() {
  // Group 1 is the label and group 2 everything after the colon; "vendeur : les ateliers sarl"
  // gives group 2 "les ateliers sarl".
  static const LeadingWordPattern p(kSupplierLabelWords, uR"(\s*:\s*(.+)$)");
  return p;
}

const text::Regex& civilityPattern() {
  // Only the civility word is lower-case; the name must be one to three capitalised words of at
  // least two letters each, since the regex has no case-insensitive flag.
  static const text::Regex p(uR"(^(?:monsieur|madame|docteur|dr\.?|maitre|me)\s+((?:[A-ZÀ-Ý][A-ZÀ-Ý'-]+\s?){1,3}))");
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

const FoldedPattern& registrationPattern() {
  // The "n[°o] ?(de )?tva" branch accepts "n° tva", "no tva" and "no de tva"; the pieces "n°" and
  // "no" let such lines through.
  static const FoldedPattern p(
      uR"(\bsiren\b|\bsiret\b|\brcs\b|au capital|capital social|tva intra|n[°o] ?(de )?tva|vat (no|number|reg|id)|\bein\b|registered (in|office)|company (no|number)|\bape\b|\bnaf\b)",
      {u"siren", u"siret", u"rcs", u"au capital", u"capital social", u"tva intra", u"n\u00B0", u"no", u"vat ", u"ein",
       u"registered ", u"company n", u"ape", u"naf"});
  return p;
}

// Every mention holds one of these words, which few lines do: most lines are
// passed over before the pattern is tried where its mentions may begin.
std::unique_ptr<icu::RegexMatcher> registrationMention(const UString& folded) {
  // Each regex branch holds one of these pieces: "sire" covers siren and siret, "capital" covers
  // both capital phrases, and "tva" covers "tva intra" and "n° tva".
  static const PieceSet kWords{u"sire", u"rcs", u"capital", u"tva", u"vat ", u"ein", u"registered ", u"company n",
                               u"ape", u"naf"};
  // Lines with letters that fold to ASCII are still tried, because such letters may spell one of
  // the pieces.
  if (!kWords.foundIn(folded) && !text::hasLettersFoldingToAscii(folded)) return nullptr;
  // Takes the first mention anywhere in the line, not only at its start.
  return registrationPattern().firstMatch(folded);
}

}  // namespace tavelo::vendorwords
