/*
 * Turns the money matches of a text into typed amounts with currency codes, and tallies currencies
 * across a text. scanMoneyTokens reads each match's number through parseAmountText and its
 * currency through currencyCode; dominantCurrency runs it line by line and hands the tallies to
 * mostCommonKey.
 */
#include "core/reading/MoneyToken.h"

#include "core/platform/Text.h"
#include "core/reading/MoneyScanner.h"
#include "core/reading/ParsedLines.h"

namespace tavelo {
namespace {

// Compiled once on first use; searched only on folded lines.
const text::Regex& euroWordPattern() {
  static const text::Regex pattern(uR"(\beuros?\b)", text::Regex::kCaseInsensitive);
  return pattern;
}

}  // namespace

// A match whose number text cannot be read is dropped.
std::vector<MoneyToken> MoneyToken::scanMoneyTokens(const icu::UnicodeString& text) {
  std::vector<MoneyToken> tokens;
  for (const MoneyMatch& m : scanMoneyMatches(text)) {
    icu::UnicodeString num(text, m.numStart, m.numEnd - m.numStart);
    auto amount = parseAmountText(num);
    if (!amount) continue;
    const bool hasPre = m.hasPre(), hasPost = m.hasPost();
    icu::UnicodeString pre = hasPre ? icu::UnicodeString(text, m.preStart, m.preEnd - m.preStart) : icu::UnicodeString();
    icu::UnicodeString post =
        hasPost ? icu::UnicodeString(text, m.postStart, m.postEnd - m.postStart) : icu::UnicodeString();
    // The currency before the number wins over the one after it.
    std::optional<std::string> currency = currencyCode(hasPre ? std::optional(pre) : std::nullopt);
    if (!currency) currency = currencyCode(hasPost ? std::optional(post) : std::nullopt);
    if (!amount->second) {
      // A whole number is money only beside a currency, and a lone "e" after it does not count.
      bool keep = hasPre || (hasPost && post != icu::UnicodeString(u"e") && post != icu::UnicodeString(u"E"));
      if (!keep) continue;
    }
    MoneyToken token;
    token.value = amount->first;
    token.currency = currency;
    // The match start, so a leading currency sign is included in the position.
    token.location = m.start;
    token.hasDecimals = amount->second;
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// The last "." or "," decides the reading: with more than two characters after it, every mark is a
// thousands separator; otherwise it is the decimal point.
std::optional<std::pair<Decimal, bool>> MoneyToken::parseAmountText(const icu::UnicodeString& input) {
  // Spaces and apostrophes go; a leading "-" is the sign.
  std::u16string s;
  s.reserve(static_cast<std::size_t>(input.length()));
  for (std::int32_t i = 0; i < input.length(); ++i)
    if (input[i] != u' ' && input[i] != u'\'') s.push_back(input[i]);
  bool negative = false;
  if (!s.empty() && s[0] == u'-') {
    negative = true;
    s.erase(0, 1);
  }
  // Number characters are kept as they are; any that is not an ASCII digit
  // makes the result unreadable below, as it would for the POSIX reader.
  auto appendNumeric = [](std::string& out, std::u16string_view part) {
    for (std::size_t i = 0; i < part.size();) {
      UChar32 c;
      U16_NEXT(part.data(), i, part.size(), c);
      if (c >= u'0' && c <= u'9') out.push_back(static_cast<char>(c));
      else if (text::isNumberCharacter(c)) out.push_back('?');
    }
  };
  // Example: "1 234,56" loses its space to become "1234,56"; the last mark is at 4 with two
  // characters after it, so the number read is "1234.56" with decimals.
  std::size_t mark = s.find_last_of(u".,");
  std::string number;
  bool hasDecimals = false;
  if (mark == std::u16string::npos) {
    number = text::toUtf8(icu::UnicodeString(s.data(), static_cast<std::int32_t>(s.size())));
  } else {
    std::size_t after = s.size() - mark - 1;
    // A leading group that is a lone "0" is never a thousands group: "0.125" is 0.125.
    bool loneZeroGroup = mark == 1 && s[0] == u'0';
    if (after > 2 && !loneZeroGroup) {
      // Example: "1.234" has three characters after its mark, so its digits are joined as 1234
      // with no decimals.
      appendNumeric(number, s);
    } else {
      // Only the head goes through appendNumeric; the tail after the mark is copied as it stands
      // and left to Decimal::parse.
      appendNumeric(number, std::u16string_view(s).substr(0, mark));
      number.push_back('.');
      number += text::toUtf8(icu::UnicodeString(s.data() + mark + 1, static_cast<std::int32_t>(after)));
      hasDecimals = true;
    }
  }
  auto value = Decimal::parse(number);
  if (!value) return std::nullopt;
  if (negative) value = value->negated();
  // Negation can also fail, so it is checked again.
  if (!value) return std::nullopt;
  return std::make_pair(*value, hasDecimals);
}

std::optional<std::pair<Decimal, bool>> MoneyToken::parseAmountText(std::string_view utf8) {
  return parseAmountText(text::fromUtf8(utf8));
}

std::optional<std::string> MoneyToken::currencyCode(const std::optional<icu::UnicodeString>& raw) {
  // An absent text, or one longer than any table entry, has no code; an empty text matches
  // nothing.
  if (!raw || raw->length() > 5) return std::nullopt;
  // Every sign and word of the table is at most five units long; compare in lower case.
  char16_t buffer[5];
  const std::int32_t n = raw->length();
  for (std::int32_t i = 0; i < n; ++i) {
    char16_t c = (*raw)[i];
    // Only ASCII letters are lowered, so "€" and "£" are compared unchanged.
    buffer[i] = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  }
  std::u16string_view t(buffer, static_cast<std::size_t>(n));
  if (t == u"€" || t == u"eur" || t == u"euro" || t == u"euros" || t == u"e") return "EUR";
  if (t == u"$" || t == u"usd" || t == u"us$") return "USD";
  if (t == u"£" || t == u"gbp") return "GBP";
  if (t == u"chf") return "CHF";
  if (t == u"cad") return "CAD";
  return std::nullopt;
}

// Counts keep first-seen order, which decides ties. A line such as "10 euros" adds EUR twice: once
// for the token's currency and once for the word.
std::optional<std::string> MoneyToken::dominantCurrency(const icu::UnicodeString& textValue) {
  std::vector<std::pair<std::string, int>> counts;
  auto add = [&](const std::string& code) {
    for (auto& [k, n] : counts)
      if (k == code) {
        ++n;
        return;
      }
    counts.emplace_back(code, 1);
  };
  for (const auto& line : nonEmptyLines(textValue)) {
    for (const auto& token : scanMoneyTokens(line))
      if (token.currency) add(*token.currency);
    if (euroWordPattern().search(text::fold(line))) add("EUR");
  }
  return mostCommonKey(counts);
}

// A strict comparison keeps the earlier entry on a tie; an empty list gives nothing.
std::optional<std::string> MoneyToken::mostCommonKey(const std::vector<std::pair<std::string, int>>& counts) {
  const std::pair<std::string, int>* best = nullptr;
  for (const auto& entry : counts)
    if (!best || entry.second > best->second) best = &entry;
  if (!best) return std::nullopt;
  return best->first;
}

}  // namespace tavelo
