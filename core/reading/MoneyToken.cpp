#include "core/reading/MoneyToken.h"

#include "core/platform/Text.h"
#include "core/reading/ParsedLines.h"

namespace tavelo {
namespace {

const text::Regex& moneyPattern() {
  static const text::Regex pattern(
      uR"((?<![\w.,])(?:(?<pre>€|\$|£|EUR|USD|GBP|CHF|CAD|euros?|US\$)\s?)?(?<num>-?(?:\d{1,3}(?:[ .,']\d{3})+(?:[.,]\d{1,2})?|\d+(?:[.,]\d{1,2})?))(?![\d])(?![.,]\d)(?!\s?%)(?:\s?(?<post>€|\$|£|EUR|USD|GBP|CHF|CAD|euros?|US\$|e(?![\p{L}\d])))?)",
      text::Regex::kCaseInsensitive);
  return pattern;
}

struct MoneyGroups {
  std::int32_t pre, num, post;
};

const MoneyGroups& moneyGroups() {
  static const MoneyGroups groups{moneyPattern().groupNumber(u"pre"), moneyPattern().groupNumber(u"num"),
                                  moneyPattern().groupNumber(u"post")};
  return groups;
}

const text::Regex& euroWordPattern() {
  static const text::Regex pattern(uR"(\beuros?\b)", text::Regex::kCaseInsensitive);
  return pattern;
}

}  // namespace

std::vector<MoneyToken> MoneyToken::scanMoneyTokens(const icu::UnicodeString& text) {
  std::vector<MoneyToken> tokens;
  if (!text::hasDecimalDigit(text)) return tokens;  // every amount has a digit
  const auto& g = moneyGroups();
  auto m = moneyPattern().matcher(text);
  UErrorCode status = U_ZERO_ERROR;
  while (m->find(status) && U_SUCCESS(status)) {
    bool hasNum = false;
    icu::UnicodeString num = text::groupText(*m, g.num, &hasNum);
    if (!hasNum) continue;
    auto amount = parseAmountText(num);
    if (!amount) continue;
    bool hasPre = false, hasPost = false;
    icu::UnicodeString pre = text::groupText(*m, g.pre, &hasPre);
    icu::UnicodeString post = text::groupText(*m, g.post, &hasPost);
    std::optional<std::string> currency = currencyCode(hasPre ? std::optional(pre) : std::nullopt);
    if (!currency) currency = currencyCode(hasPost ? std::optional(post) : std::nullopt);
    if (!amount->second) {
      // A whole number is money only beside a currency, and a lone "e" after it does not count.
      bool keep = hasPre || (hasPost && text::lower(post) != icu::UnicodeString(u"e"));
      if (!keep) continue;
    }
    MoneyToken token;
    token.value = amount->first;
    token.currency = currency;
    token.location = m->start(status);
    token.hasDecimals = amount->second;
    tokens.push_back(std::move(token));
  }
  return tokens;
}

std::optional<std::pair<Decimal, bool>> MoneyToken::parseAmountText(const icu::UnicodeString& input) {
  icu::UnicodeString s(input);
  s.findAndReplace(u" ", u"");
  s.findAndReplace(u"'", u"");
  bool negative = false;
  if (s.startsWith(u"-")) {
    negative = true;
    s.remove(0, 1);
  }
  auto numericOnly = [](const icu::UnicodeString& t) {
    icu::UnicodeString out;
    for (std::int32_t i = 0; i < t.length();) {
      UChar32 c = t.char32At(i);
      if (text::isNumberCharacter(c)) out.append(c);
      i += U16_LENGTH(c);
    }
    return out;
  };
  std::int32_t lastDot = s.lastIndexOf(u'.');
  std::int32_t lastComma = s.lastIndexOf(u',');
  std::int32_t mark = lastDot > lastComma ? lastDot : lastComma;
  icu::UnicodeString number;
  bool hasDecimals = false;
  if (mark < 0) {
    number = s;
  } else {
    std::int32_t after = s.length() - mark - 1;
    std::int32_t firstMark = s.indexOf(u'.');
    std::int32_t firstComma = s.indexOf(u',');
    if (firstMark < 0 || (firstComma >= 0 && firstComma < firstMark)) firstMark = firstComma;
    // A leading group that is a lone "0" is never a thousands group: "0.125" is 0.125.
    bool loneZeroGroup = firstMark == mark && icu::UnicodeString(s, 0, mark) == icu::UnicodeString(u"0");
    if (after > 2 && !loneZeroGroup) {
      number = numericOnly(s);
    } else {
      number = numericOnly(icu::UnicodeString(s, 0, mark));
      number.append(u'.');
      number.append(icu::UnicodeString(s, mark + 1));
      hasDecimals = true;
    }
  }
  auto value = Decimal::parse(text::toUtf8(number));
  if (!value) return std::nullopt;
  if (negative) value = value->negated();
  if (!value) return std::nullopt;
  return std::make_pair(*value, hasDecimals);
}

std::optional<std::pair<Decimal, bool>> MoneyToken::parseAmountText(std::string_view utf8) {
  return parseAmountText(text::fromUtf8(utf8));
}

std::optional<std::string> MoneyToken::currencyCode(const std::optional<icu::UnicodeString>& raw) {
  if (!raw) return std::nullopt;
  icu::UnicodeString t = text::lower(*raw);
  if (t == u"€" || t == u"eur" || t == u"euro" || t == u"euros" || t == u"e") return "EUR";
  if (t == u"$" || t == u"usd" || t == u"us$") return "USD";
  if (t == u"£" || t == u"gbp") return "GBP";
  if (t == u"chf") return "CHF";
  if (t == u"cad") return "CAD";
  return std::nullopt;
}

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

std::optional<std::string> MoneyToken::mostCommonKey(const std::vector<std::pair<std::string, int>>& counts) {
  const std::pair<std::string, int>* best = nullptr;
  for (const auto& entry : counts)
    if (!best || entry.second > best->second) best = &entry;
  if (!best) return std::nullopt;
  return best->first;
}

}  // namespace tavelo
