/*
 * Derives three forms of a vendor name from ICU text: a display form with trailing legal-form
 * words stripped and all-capital names recased, a comparison key of folded word runs without legal
 * forms, and a same-vendor test built on those keys. wordRuns and the shared legal-form set feed
 * key, and matches calls key on both sides. Each std::string_view overload converts from UTF-8,
 * calls its UnicodeString twin and converts back where it returns text.
 */
#include "core/reading/VendorName.h"

#include <set>

#include <unicode/utf8.h>

#include "core/platform/Text.h"

namespace tavelo {
namespace {

std::u16string toU16(const icu::UnicodeString& s) { return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length())); }

bool isLegalForm(const icu::UnicodeString& word) { return VendorName::legalForms().count(toU16(word)) > 0; }

}  // namespace

std::vector<icu::UnicodeString> wordRuns(const icu::UnicodeString& text) {
  std::vector<icu::UnicodeString> runs;
  icu::UnicodeString current;
  // Steps by code point, so a surrogate pair is one character; any other character, spaces and
  // punctuation alike, ends the current run.
  for (std::int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    if (text::isLetter(c) || text::isNumberCharacter(c)) {
      current.append(c);
    } else if (!current.isEmpty()) {
      runs.push_back(current);
      current.remove();
    }
    i += U16_LENGTH(c);
  }
  if (!current.isEmpty()) runs.push_back(current);
  return runs;
}

std::vector<std::string> wordRuns(std::string_view utf8) {
  std::vector<std::string> out;
  for (const auto& r : wordRuns(text::fromUtf8(utf8))) out.push_back(text::toUtf8(r));
  return out;
}

namespace VendorName {

bool fitsMaxLength(const icu::UnicodeString& name) {
  std::size_t bytes = 0;
  for (std::int32_t i = 0; i < name.length();) {
    const UChar32 c = name.char32At(i);
    const int length = U8_LENGTH(c);
    bytes += length > 0 ? static_cast<std::size_t>(length) : 3;  // a lone surrogate is written as U+FFFD
    // For example, 67 three-byte characters come to 201 bytes, so the loop returns false at the
    // 67th.
    if (bytes > kMaxNameBytes) return false;
    i += U16_LENGTH(c);
  }
  return true;
}

const std::unordered_set<std::u16string>& legalForms() {
  static const std::unordered_set<std::u16string> forms = {
      u"sas", u"sasu", u"sarl", u"eurl", u"sa", u"sci", u"snc", u"scop", u"sca", u"selarl", u"ei",
      u"eirl", u"inc", u"incorporated", u"ltd", u"limited", u"llc", u"llp", u"plc", u"pbc", u"corp",
      u"corporation", u"co", u"gmbh", u"ag", u"bv", u"nv", u"srl", u"spa", u"ab", u"oy", u"as", u"sl"};
  return forms;
}

icu::UnicodeString displayName(const icu::UnicodeString& name) {
  auto words = text::splitOnSpaces(name);
  // Keeps at least one word, so 'SAS' alone stays; 'BOULANGERIE MARTIN SAS.' loses 'SAS.' because
  // the folded word, with its dot trimmed, is in the legal-form set.
  while (words.size() > 1) {
    icu::UnicodeString last = text::fold(words.back());
    // Trim punctuation characters at both ends.
    std::int32_t s = 0, e = last.length();
    while (s < e && text::isPunctuation(last.char32At(s))) s += U16_LENGTH(last.char32At(s));
    while (e > s && text::isPunctuation(last.char32At(e - 1))) e -= U16_LENGTH(last.char32At(e - 1));
    if (!isLegalForm(icu::UnicodeString(last, s, e - s))) break;
    words.pop_back();
  }
  static const icu::UnicodeString kTrim(u" ,;:-\u2013\u2014.\u00B7\u2022|/()\"'");
  icu::UnicodeString result = text::trimCharacters(text::join(words, u" "), kTrim);

  icu::UnicodeString letters;
  for (std::int32_t i = 0; i < result.length();) {
    UChar32 c = result.char32At(i);
    if (text::isLetter(c)) letters.append(c);
    i += U16_LENGTH(c);
  }
  // Recasing happens only for five or more letters, all in capitals, so 'IBM' stays as written;
  // non-letters count for neither test.
  if (text::graphemeCount(letters) < 5) return result;
  if (letters != text::upper(letters)) return result;

  std::vector<icu::UnicodeString> out;
  for (const auto& word : text::splitOnSpaces(text::lower(result))) {
    auto b = text::graphemeBoundaries(word);
    icu::UnicodeString first(word, 0, b.size() > 1 ? b[1] : word.length());
    icu::UnicodeString rest(word, first.length());
    out.push_back(text::upper(first) + rest);
  }
  return text::join(out, u" ");
}

std::string displayName(std::string_view name) { return text::toUtf8(displayName(text::fromUtf8(name))); }

icu::UnicodeString key(const icu::UnicodeString& name) {
  auto runs = wordRuns(text::fold(name));
  std::vector<icu::UnicodeString> kept;
  for (const auto& r : runs)
    if (!isLegalForm(r)) kept.push_back(r);
  // A name made only of legal forms, such as 'SAS', keeps them all rather than giving an empty
  // key.
  if (kept.empty()) kept = runs;
  return text::join(kept, u" ");
}

std::string key(std::string_view name) { return text::toUtf8(key(text::fromUtf8(name))); }

bool matches(const icu::UnicodeString& a, const icu::UnicodeString& b) {
  icu::UnicodeString ka = key(a), kb = key(b);
  if (ka.isEmpty() || kb.isEmpty()) return false;
  if (ka == kb) return true;
  // Second test: the keys agree once spaces are removed, as 'boulangerie martin' and
  // 'boulangeriemartin' do.
  icu::UnicodeString sa(ka), sb(kb);
  sa.findAndReplace(u" ", u"");
  sb.findAndReplace(u" ", u"");
  if (sa == sb) return true;
  std::set<std::u16string> wa, wb;
  for (const auto& w : text::splitOnSpaces(ka)) wa.insert(toU16(w));
  for (const auto& w : text::splitOnSpaces(kb)) wb.insert(toU16(w));
  // Otherwise every word of the smaller set must be in the larger; 'Martin' against 'Boulangerie
  // Martin' passes, since 'martin' is present and six graphemes long.
  const auto& smaller = wa.size() <= wb.size() ? wa : wb;
  const auto& larger = wa.size() <= wb.size() ? wb : wa;
  icu::UnicodeString joined;
  for (const auto& w : smaller) {
    if (!larger.count(w)) return false;
    joined.append(icu::UnicodeString(w.data(), static_cast<std::int32_t>(w.size())));
  }
  // The shared words must total more than two graphemes, so a single common word like 'jo' is not
  // enough.
  return text::graphemeCount(joined) > 2;
}

bool matches(std::string_view a, std::string_view b) { return matches(text::fromUtf8(a), text::fromUtf8(b)); }

}  // namespace VendorName
}  // namespace tavelo
