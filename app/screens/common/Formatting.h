// How the screens show dates, amounts, totals, month labels and the
// confidence of a field. Locale data (month names, currency formats) come from
// ICU in the application's locale: French, in the user's region.
//
// Thread contract: GUI thread; `appLocale` is computed once, thread-safely.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/DocumentDate.h"
#include "core/model/DocumentSnapshot.h"
#include "core/model/ExtractedField.h"
#include "core/platform/Decimal.h"

namespace tavelo {

// Shown wherever a value is missing (U+2014).
inline const QString missingValueText = QStringLiteral("\u2014");

// The most characters a list row or a table cell is given to lay out. Views
// elide what they show to their width, but measuring a text costs time in
// its length: a vendor of megabytes once held the window for seconds.
inline constexpr qsizetype kMaxShownCharacters = 300;
// The start of `utf8` as shown in a row or cell: at most kMaxShownCharacters
// UTF-16 units, never half a surrogate pair, "…" after a text that was cut.
// Costs the same for any length of text.
QString shownText(std::string_view utf8);

// The ICU locale identifier the screens format with, e.g. "fr_FR", "fr_BE":
// French (the only localisation shipped) in the region of the user's locale
// (LC_ALL, else LC_MONETARY, else LANG), computed once per process.
const std::string& appLocale();
// The same rule for a given POSIX locale name ("fr_BE.UTF-8", "C", ""): French
// in its region, or in France when it names none.
std::string appLocaleIdentifier(std::string_view userLocale);

// Noon of that day in the local time zone; the current instant for a day the
// zone skipped altogether.
QDateTime dateFromDocumentDate(const DocumentDate& date);
// The local calendar day of that instant, missing outside 1990 to 2100.
std::optional<DocumentDate> documentDateFromDate(const QDateTime& instant);

// "3 sept. 2026" (skeleton yMMMd).
QString dateText(const DocumentDate& date);
// "1 234,50 €"; "—" when the amount is missing; EUR when the currency is.
QString amountText(const std::optional<Decimal>& amount, const std::optional<std::string>& currency);
// Per-currency sums joined by " · ", codes in ascending order; "—" when none.
QString totalsText(const std::vector<DocumentSnapshot>& documents);
// totalsText of sums already made, by currency code.
QString sumsText(const std::map<std::string, Decimal>& sums);
// "Septembre 2026" for "2026-09".
QString monthLabel(const std::string& periodKey);

// "libellé explicite", "heuristique", "modèle local", "fournisseur mémorisé",
// "saisi par vous", "non trouvé".
QString originLabel(FieldOrigin origin);

// The confidence dot beside each field of the review form.
struct ConfidenceDot {
  double confidence = 0;
  FieldOrigin origin = FieldOrigin::none;

  QColor color() const;           // green from 0.8, orange from 0.6, red below (and for NaN)
  int percent() const;            // truncated toward zero; 0 for a value that is not finite
  QString toolTip() const;        // "Confiance 85 % — heuristique"
  QString accessibleText() const; // "Confiance 85 %"
};

}  // namespace tavelo
