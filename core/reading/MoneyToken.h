// MoneyToken: money amounts found in a text, and the reader of number texts
// shared by the parser, the review draft and the model reader.
//
// Positions are UTF-16 code units of the scanned text. Pure functions, safe on
// any thread; the money pattern is compiled once and shared.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/unistr.h>

#include "core/platform/Decimal.h"

namespace tavelo {

struct MoneyToken {
  Decimal value;
  std::optional<std::string> currency;  // "EUR", "USD", "GBP", "CHF" or "CAD"
  std::int64_t location = 0;            // start of the whole match, currency sign included
  bool hasDecimals = false;

  friend bool operator==(const MoneyToken&, const MoneyToken&) = default;

  // Every money token of `text`, in order of position.
  static std::vector<MoneyToken> scanMoneyTokens(const icu::UnicodeString& text);
  // "1 234,56" -> (1234.56, true); "1.234" -> (1234, false); nothing when unreadable.
  static std::optional<std::pair<Decimal, bool>> parseAmountText(const icu::UnicodeString& text);
  static std::optional<std::pair<Decimal, bool>> parseAmountText(std::string_view utf8);
  // A currency sign or word ("€", "eur", "US$", a lone "e") to its code.
  static std::optional<std::string> currencyCode(const std::optional<icu::UnicodeString>& text);
  // The currency seen most often in `text`, counting the word "euro(s)" too.
  static std::optional<std::string> dominantCurrency(const icu::UnicodeString& text);
  // The key with the highest count; the first met wins a tie.
  static std::optional<std::string> mostCommonKey(const std::vector<std::pair<std::string, int>>& counts);
};

}  // namespace tavelo
