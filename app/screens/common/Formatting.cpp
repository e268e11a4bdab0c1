#include "app/screens/common/Formatting.h"

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <QCoreApplication>
#include <QDate>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

#include "core/intake/Options.h"
#include "core/platform/Text.h"
#include "core/store/Period.h"

namespace tavelo {

namespace {

// The only localisation the program ships.
constexpr const char* kLanguage = "fr";
constexpr const char* kDefaultRegion = "FR";

QString fromUnicode(const icu::UnicodeString& text) {
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(text.getBuffer()), text.length());
}

const icu::Locale& appIcuLocale() {
  static const icu::Locale locale(appLocale().c_str());
  return locale;
}

// The user's locale as the C library would choose it for formatting money.
std::string userLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MONETARY", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return {};
}

}  // namespace

std::string appLocaleIdentifier(std::string_view userLocale) {
  // "fr_BE.UTF-8@euro": the codeset and the modifier say nothing of the region.
  std::string name(userLocale.substr(0, userLocale.find_first_of(".@")));
  std::string region;
  // "C" and "POSIX" name no place (ICU would read them as en_US_POSIX).
  if (!name.empty() && name != "C" && name != "POSIX") region = icu::Locale(name.c_str()).getCountry();
  if (region.empty()) region = kDefaultRegion;
  return std::string(kLanguage) + "_" + region;
}

const std::string& appLocale() {
  static const std::string locale = appLocaleIdentifier(userLocaleName());
  return locale;
}

QDateTime dateFromDocumentDate(const DocumentDate& date) {
  QDateTime noon(QDate(int(date.year()), int(date.month()), int(date.day())), QTime(12, 0), Qt::LocalTime);
  // A day the time zone skipped altogether (Kiritimati's 31 December 1994)
  // has no noon.
  if (!noon.isValid()) return QDateTime::currentDateTime();
  return noon;
}

std::optional<DocumentDate> documentDateFromDate(const QDateTime& instant) {
  if (!instant.isValid()) return std::nullopt;
  const QDate day = instant.toLocalTime().date();
  if (!day.isValid()) return std::nullopt;
  return DocumentDate::make(day.year(), day.month(), day.day());
}

namespace {

// The "yMMMd" format of the application's locale on a Gregorian calendar in
// GMT, made once per thread: making one (its pattern generator above all)
// costs far more than formatting, and a table formats a date per row drawn.
// Null when the locale has none.
icu::SimpleDateFormat* dayFormat() {
  thread_local const std::unique_ptr<icu::SimpleDateFormat> format = []() -> std::unique_ptr<icu::SimpleDateFormat> {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(appIcuLocale(), status));
    if (U_FAILURE(status)) return nullptr;
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"yMMMd"), status);
    auto made = std::make_unique<icu::SimpleDateFormat>(pattern, appIcuLocale(), status);
    if (U_FAILURE(status)) return nullptr;
    // The day is named in one zone from end to end, so no offset can move it.
    auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), appIcuLocale(), status);
    if (U_FAILURE(status)) return nullptr;
    made->adoptCalendar(calendar.release());
    return made;
  }();
  return format.get();
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar.
std::int64_t daysSinceEpoch(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

QString dateText(const DocumentDate& date) {
  icu::SimpleDateFormat* format = dayFormat();
  if (!format) return QString::fromStdString(date.isoString());
  // Noon GMT of that day.
  const UDate instant = static_cast<UDate>(daysSinceEpoch(date.year(), unsigned(date.month()), unsigned(date.day()))) *
                            U_MILLIS_PER_DAY +
                        12.0 * U_MILLIS_PER_HOUR;
  icu::UnicodeString out;
  format->format(instant, out);
  return fromUnicode(out);
}

QString shownText(std::string_view utf8) {
  // A character takes at most four bytes: that many bytes hold enough of them.
  constexpr std::size_t kBytes = 4 * static_cast<std::size_t>(kMaxShownCharacters);
  std::string_view head = utf8.substr(0, kBytes);
  // Not into a character's continuation bytes.
  if (head.size() < utf8.size()) {
    while (!head.empty() && (static_cast<unsigned char>(utf8[head.size()]) & 0xC0) == 0x80) head.remove_suffix(1);
  }
  QString text = QString::fromUtf8(head.data(), static_cast<qsizetype>(head.size()));
  if (head.size() == utf8.size() && text.size() <= kMaxShownCharacters) return text;
  qsizetype keep = std::min(text.size(), kMaxShownCharacters - 1);
  if (keep > 0 && text.at(keep - 1).isHighSurrogate()) --keep;
  text.truncate(keep);
  return text + QChar(0x2026);
}

QString amountText(const std::optional<Decimal>& amount, const std::optional<std::string>& currency) {
  if (!amount) return missingValueText;
  const std::string code = currency.value_or(std::string(kDefaultCurrency));
  const std::string number = amount->toString();
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString isoCode = icu::UnicodeString::fromUTF8(code);
  // ICU takes the first three characters of a longer code and would show
  // "=EUR" as "=EU": only a code of at most three has a currency format.
  std::optional<icu::CurrencyUnit> unit;
  if (isoCode.length() <= 3) unit.emplace(isoCode.getTerminatedBuffer(), status);
  if (unit && U_SUCCESS(status)) {
    // One formatter per currency and thread, made on first use: a table
    // formats an amount per row drawn.
    thread_local std::map<std::string, icu::number::LocalizedNumberFormatter> formatters;
    auto found = formatters.find(code);
    if (found == formatters.end())
      found = formatters.emplace(code, icu::number::NumberFormatter::withLocale(appIcuLocale()).unit(*unit)).first;
    const icu::UnicodeString out = found->second.formatDecimal(number, status).toString(status);
    if (U_SUCCESS(status)) return fromUnicode(out);
  }
  // Any other code has no currency format: the number in the locale's style,
  // then the whole code as it stands.
  status = U_ZERO_ERROR;
  const icu::UnicodeString out = icu::number::NumberFormatter::withLocale(appIcuLocale())
                                     .precision(icu::number::Precision::fixedFraction(2))
                                     .formatDecimal(number, status)
                                     .toString(status);
  if (U_FAILURE(status)) return QString::fromStdString(amount->toFixed(2, ',') + " " + code);
  return fromUnicode(out) + QChar(0x00A0) + QString::fromStdString(code);
}

QString totalsText(const std::vector<DocumentSnapshot>& documents) {
  // std::string compares byte by byte, which for UTF-8 is the order of the
  // Unicode scalar values.
  std::map<std::string, Decimal> sums;
  for (const DocumentSnapshot& document : documents) {
    const auto& amount = document.extraction.amount.value;
    if (!amount) continue;
    Decimal& sum = sums[document.extraction.currency.value.value_or(std::string(kDefaultCurrency))];
    // A sum beyond 38 digits cannot be held; it keeps its last value.
    if (auto added = sum.plus(*amount)) sum = *added;
  }
  return sumsText(sums);
}

QString sumsText(const std::map<std::string, Decimal>& sums) {
  if (sums.empty()) return missingValueText;
  QStringList pieces;
  for (const auto& [code, sum] : sums) pieces << amountText(sum, code);
  return pieces.join(QStringLiteral(" \u00B7 "));
}

QString monthLabel(const std::string& periodKey) {
  icu::UnicodeString label = icu::UnicodeString::fromUTF8(Period::label(periodKey, appIcuLocale()));
  label.toTitle(nullptr, appIcuLocale());
  return fromUnicode(label);
}

QString originLabel(FieldOrigin origin) {
  switch (origin) {
    case FieldOrigin::label:
      return QCoreApplication::translate("Formatting", "libellé explicite");
    case FieldOrigin::heuristic:
      return QCoreApplication::translate("Formatting", "heuristique");
    case FieldOrigin::model:
      return QCoreApplication::translate("Formatting", "modèle local");
    case FieldOrigin::vendorMemory:
      return QCoreApplication::translate("Formatting", "fournisseur mémorisé");
    case FieldOrigin::user:
      return QCoreApplication::translate("Formatting", "saisi par vous");
    case FieldOrigin::none:
      break;
  }
  return QCoreApplication::translate("Formatting", "non trouvé");
}

QColor ConfidenceDot::color() const {
  // NaN fails both comparisons and is red.
  if (confidence >= Confidence::defaultThreshold) return QColor(0x34, 0xA8, 0x53);
  if (confidence >= Confidence::likely) return QColor(0xF0, 0x8C, 0x00);
  return QColor(0xE0, 0x30, 0x30);
}

int ConfidenceDot::percent() const {
  if (!std::isfinite(confidence)) return 0;
  // 0.29 * 100 is 28.999999999999996: truncated, as shown elsewhere.
  return int(std::clamp(std::trunc(confidence * 100), -1e9, 1e9));
}

QString ConfidenceDot::toolTip() const {
  return QCoreApplication::translate("Formatting", "Confiance %1 % — %2").arg(percent()).arg(originLabel(origin));
}

QString ConfidenceDot::accessibleText() const {
  return QCoreApplication::translate("Formatting", "Confiance %1 %").arg(percent());
}

}  // namespace tavelo
