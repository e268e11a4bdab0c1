// Placeholder bodies until the ICU formatting lands.
#include "app/screens/Formatting.h"

namespace tavelo {

const std::string& appLocale() {
  // A fixed "fr_FR" string built once; the application's default QLocale and the library's name
  // collator both start from it.
  static const std::string locale = "fr_FR";
  return locale;
}

QDateTime dateFromDocumentDate(const DocumentDate& date) {
  // A QDateTime at noon on the document date's year, month and day.
  return QDateTime(QDate(int(date.year()), int(date.month()), int(date.day())), QTime(12, 0));
}

// Always nullopt: no QDateTime yields a document date here.
std::optional<DocumentDate> documentDateFromDate(const QDateTime&) { return std::nullopt; }
QString dateText(const DocumentDate& date) { return QString::fromStdString(date.isoString()); }
QString amountText(const std::optional<Decimal>& amount, const std::optional<std::string>&) {
  // Two decimals with a comma separator; the currency argument plays no part, and a missing amount
  // gives missingValueText.
  return amount ? QString::fromStdString(amount->toFixed(2, ',')) : missingValueText;
}
QString totalsText(const std::vector<DocumentSnapshot>&) { return missingValueText; }
QString monthLabel(const std::string& periodKey) { return QString::fromStdString(periodKey); }
QString originLabel(FieldOrigin) { return {}; }
// These four return fixed values, whatever the dot's state.
QColor ConfidenceDot::color() const { return Qt::red; }
int ConfidenceDot::percent() const { return 0; }
QString ConfidenceDot::toolTip() const { return {}; }
QString ConfidenceDot::accessibleText() const { return {}; }

}  // namespace tavelo
