// Display formatting: locale, dates, amounts, totals, month labels, the
// confidence dot and the origin labels, in French as the screens show them.
#include <QtTest>
#include <ctime>

#include "app/screens/common/Formatting.h"
#include "tests/app/support/AppTestSupport.h"

using namespace tavelo;

namespace {

// Dereferences the parse result without checking it, so only well-formed decimal literals may be
// passed.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// Builds a snapshot that carries only an amount and a currency, each with full confidence and the
// label origin; either may be nullopt to stand for a missing field.
DocumentSnapshot documentOf(std::optional<Decimal> amount, std::optional<std::string> currency) {
  DocumentSnapshot d;
  d.extraction.amount = ExtractedField<Decimal>::make(amount, 1.0, FieldOrigin::label);
  d.extraction.currency = ExtractedField<std::string>::make(currency, 1.0, FieldOrigin::label);
  return d;
}

// Switches the process's time zone for one scope (the C library rereads TZ).
class TimeZoneScope {
 public:
  // Saves the caller's TZ before overwriting it; tzset makes the C library reread the variable, so
  // local-time conversions follow the new zone at once.
  explicit TimeZoneScope(const char* zone) : m_old(qgetenv("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  // Puts the saved value back and rereads it, so later tests see the zone they started with.
  ~TimeZoneScope() {
    qputenv("TZ", m_old);
    tzset();
  }

 private:
  // The TZ value from before the scope, empty if it was unset.
  QByteArray m_old;
};

}  // namespace

class FormattingTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Only the region comes from the user's locale string, and the language is always French. No
  // region, C and POSIX all fall back to France; encoding and @ suffixes are ignored, so
  // de_CH.UTF-8@euro gives fr_CH.
  void localeTakesTheUserRegionInFrench_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << "" << "fr_FR";
    QTest::newRow("C") << "C.UTF-8" << "fr_FR";
    QTest::newRow("POSIX") << "POSIX" << "fr_FR";
    QTest::newRow("language only") << "de" << "fr_FR";
    QTest::newRow("Belgium") << "fr_BE.UTF-8" << "fr_BE";
    QTest::newRow("Switzerland, German") << "de_CH.UTF-8@euro" << "fr_CH";
    QTest::newRow("United States") << "en_US" << "fr_US";
  }
  void localeTakesTheUserRegionInFrench() {
    QFETCH(QString, user);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(appLocaleIdentifier(user.toStdString())), expected);
  }

  // The tests run with LC_ALL=C.UTF-8: no region, so France.
  void processLocaleIsFrenchInFrance() { QCOMPARE(QString::fromStdString(appLocale()), QStringLiteral("fr_FR")); }

  // The day has no leading zero and the month is the French abbreviation with its period, as in 3
  // sept. 2026.
  void dateTextIsTheLocaleShortMonthForm() {
    QCOMPARE(dateText(*DocumentDate::make(2026, 9, 3)), QStringLiteral("3 sept. 2026"));
    QCOMPARE(dateText(*DocumentDate::make(1990, 1, 1)), QStringLiteral("1 janv. 1990"));
    QCOMPARE(dateText(*DocumentDate::make(2100, 12, 31)), QStringLiteral("31 déc. 2100"));
    // Far east of Greenwich the day is still the same day.
    TimeZoneScope zone("Pacific/Kiritimati");
    // Under UTC+14 the date still prints as the 3rd, so turning it into an instant does not move
    // the calendar day.
    QCOMPARE(dateText(*DocumentDate::make(2026, 9, 3)), QStringLiteral("3 sept. 2026"));
  }

  // Each row gives the decimal text, the currency code (a null QString when there is none) and the
  // expected text.
  void amountsInTheLocaleCurrencyFormat_data() {
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("currency");
    QTest::addColumn<QString>("expected");
    // Grouping by U+202F, U+00A0 before the symbol: the locale's own spaces.
    QTest::newRow("EUR") << "1234.5" << "EUR" << QStringLiteral("1\u202F234,50\u00A0€");
    // A known non-euro code gets its French symbol: $US for dollars.
    QTest::newRow("USD") << "1234.5" << "USD" << QStringLiteral("1\u202F234,50\u00A0$US");
    QTest::newRow("no currency is EUR") << "59.9" << QString() << QStringLiteral("59,90\u00A0€");
    // JPY shows no decimals, so the currency's own digit count wins over the locale's two.
    QTest::newRow("yen has no cents") << "1500" << "JPY" << QStringLiteral("1\u202F500\u00A0JPY");
    QTest::newRow("swiss francs") << "12" << "CHF" << QStringLiteral("12,00\u00A0CHF");
    QTest::newRow("zero") << "0" << "EUR" << QStringLiteral("0,00\u00A0€");
    // A code that is not three letters is printed as given, after the no-break space.
    QTest::newRow("not a code") << "7.5" << "€€" << QStringLiteral("7,50\u00A0€€");
    // ICU would read only the first three characters of a longer code.
    QTest::newRow("four characters") << "7.5" << "=EUR" << QStringLiteral("7,50\u00A0=EUR");
    // Longer alphabetic codes are also kept whole, not cut to a three-letter code such as EUR.
    QTest::newRow("four letters") << "1234.5" << "EURO" << QStringLiteral("1\u202F234,50\u00A0EURO");
    QTest::newRow("long code") << "3" << "BITCOIN" << QStringLiteral("3,00\u00A0BITCOIN");
  }
  void amountsInTheLocaleCurrencyFormat() {
    QFETCH(QString, amount);
    QFETCH(QString, currency);
    QFETCH(QString, expected);
    std::optional<std::string> code;
    // A null QString stays nullopt, so the no-currency row tests the missing-code path and not an
    // empty code.
    if (!currency.isNull()) code = currency.toStdString();
    QCOMPARE(amountText(dec(amount.toUtf8().constData()), code), expected);
  }

  // With no amount, the result is the em dash whether or not a currency is known.
  void missingAmountIsADashWhateverTheCurrency() {
    QCOMPARE(amountText(std::nullopt, std::string("USD")), QStringLiteral("—"));
    QCOMPARE(amountText(std::nullopt, std::nullopt), QStringLiteral("—"));
  }

  // Empty input and documents with no amount both give the dash. Amounts are summed per currency,
  // and a missing currency counts as EUR, so 10 + 5.5 + 2 gives 17,50 €. Groups follow the code
  // order CHF, EUR, USD rather than input order, joined by a middle dot.
  void totalsPerCurrencyInCodeOrder() {
    QCOMPARE(totalsText({}), QStringLiteral("—"));
    QCOMPARE(totalsText({documentOf(std::nullopt, "EUR"), documentOf(std::nullopt, std::nullopt)}),
             QStringLiteral("—"));
    const std::vector<DocumentSnapshot> documents = {documentOf(dec("3"), "USD"), documentOf(dec("10"), "EUR"),
                                                     documentOf(dec("5.5"), "EUR"),
                                                     documentOf(dec("2"), std::nullopt)};
    QCOMPARE(totalsText(documents), QStringLiteral("17,50\u00A0€ · 3,00\u00A0$US"));
    QCOMPARE(totalsText({documentOf(dec("1"), "USD"), documentOf(dec("1"), "CHF"), documentOf(dec("1"), "EUR")}),
             QStringLiteral("1,00\u00A0CHF · 1,00\u00A0€ · 1,00\u00A0$US"));
  }

  // The month name is French and capitalised: 2026-09 becomes Septembre 2026, and 1990-08 keeps
  // its accent in Août.
  void monthLabelsAreTitleCased() {
    QCOMPARE(monthLabel("2026-09"), QStringLiteral("Septembre 2026"));
    QCOMPARE(monthLabel("1990-08"), QStringLiteral("Août 1990"));
    // Not a month: back unchanged, then capitalised the same way.
    QCOMPARE(monthLabel("sans-date"), QStringLiteral("Sans-Date"));
    // Month 13 is not taken as a month, and with no letters, capitalising leaves it exactly as
    // given.
    QCOMPARE(monthLabel("2026-13"), QStringLiteral("2026-13"));
  }

  // Bands: 0.8 and above is green, 0.6 up to 0.8 is orange, and anything lower is red. The percent
  // is cut, not rounded: 0.57 and 0.29, stored as doubles just under those decimals, show 56 and
  // 28. NaN and minus infinity show red at 0.
  void confidenceDotColourAndPercent_data() {
    QTest::addColumn<double>("confidence");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("percent");
    QTest::newRow("1.0") << 1.0 << "green" << 100;
    QTest::newRow("0.85") << 0.85 << "green" << 85;
    QTest::newRow("0.8") << 0.8 << "green" << 80;
    QTest::newRow("0.79") << 0.79 << "orange" << 79;
    QTest::newRow("0.6") << 0.6 << "orange" << 60;
    QTest::newRow("0.57") << 0.57 << "red" << 56;
    QTest::newRow("0.59") << 0.59 << "red" << 59;
    QTest::newRow("0.29") << 0.29 << "red" << 28;
    QTest::newRow("0") << 0.0 << "red" << 0;
    QTest::newRow("NaN") << std::nan("") << "red" << 0;
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << "red" << 0;
  }
  void confidenceDotColourAndPercent() {
    QFETCH(double, confidence);
    QFETCH(QString, colour);
    QFETCH(int, percent);
    // The dot under test has the heuristic origin named in its tool tip; the reference colours
    // come from dots at 1.0, 0.6 and 0.0, so no colour value is written into the test.
    const ConfidenceDot dot{confidence, FieldOrigin::heuristic};
    const QColor green = ConfidenceDot{1.0, FieldOrigin::none}.color();
    const QColor orange = ConfidenceDot{0.6, FieldOrigin::none}.color();
    const QColor red = ConfidenceDot{0.0, FieldOrigin::none}.color();
    // Fails if two bands share a colour, since the band checks below would then pass no matter
    // which band a confidence fell in.
    QVERIFY(green != orange && orange != red && green != red);
    const QColor expected = colour == "green" ? green : colour == "orange" ? orange : red;
    QCOMPARE(dot.color(), expected);
    QCOMPARE(dot.percent(), percent);
    QCOMPARE(dot.toolTip(), QStringLiteral("Confiance %1 % — heuristique").arg(percent));
    QCOMPARE(dot.accessibleText(), QStringLiteral("Confiance %1 %").arg(percent));
  }

  // A NaN confidence is shown as 0 %, with the local model's label, and never as the text nan.
  void notANumberNeverPrintsNan() {
    const ConfidenceDot dot{std::nan(""), FieldOrigin::model};
    QCOMPARE(dot.toolTip(), QStringLiteral("Confiance 0 % — modèle local"));
    QVERIFY(!dot.toolTip().contains(QStringLiteral("nan"), Qt::CaseInsensitive));
  }

  // The none origin still shows its confidence, 20 %, but 0.2 falls in the red band.
  void noneAtTwentyPercent() {
    const ConfidenceDot dot{0.2, FieldOrigin::none};
    QCOMPARE(dot.color(), (ConfidenceDot{0.0, FieldOrigin::none}.color()));
    QCOMPARE(dot.toolTip(), QStringLiteral("Confiance 20 % — non trouvé"));
  }

  // Each origin has its own French label, the same text the tool tips append after the dash.
  void originLabels() {
    QCOMPARE(originLabel(FieldOrigin::label), QStringLiteral("libellé explicite"));
    QCOMPARE(originLabel(FieldOrigin::heuristic), QStringLiteral("heuristique"));
    QCOMPARE(originLabel(FieldOrigin::model), QStringLiteral("modèle local"));
    QCOMPARE(originLabel(FieldOrigin::vendorMemory), QStringLiteral("fournisseur mémorisé"));
    QCOMPARE(originLabel(FieldOrigin::user), QStringLiteral("saisi par vous"));
    QCOMPARE(originLabel(FieldOrigin::none), QStringLiteral("non trouvé"));
  }

  // Rows and cells get the start of a value, whatever its length; "字" is
  // one unit, "😀" two.
  void shownTextIsTheStartOfAnyValue_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    const QString ellipsis(QChar(0x2026));
    // A value exactly kMaxShownCharacters long is shown whole; one unit more and the last kept
    // slot goes to the ellipsis, so the shown text never exceeds the bound.
    const QString full = QString(kMaxShownCharacters, QLatin1Char('a'));
    QTest::newRow("short") << QStringLiteral("Boulangerie Martin") << QStringLiteral("Boulangerie Martin");
    QTest::newRow("exactly the bound") << full << full;
    QTest::newRow("one more") << full + QLatin1Char('b') << full.left(kMaxShownCharacters - 1) + ellipsis;
    // A 4 MiB value (4 << 20 units) is cut the same way, down to the bound.
    QTest::newRow("four megabytes") << QString(4 << 20, QLatin1Char('X'))
                                    << QString(kMaxShownCharacters - 1, QLatin1Char('X')) + ellipsis;
    // U+5B57 takes three UTF-8 bytes but one UTF-16 unit, so the bound counts units of the decoded
    // text, not input bytes.
    const QString wide = QString(2 * kMaxShownCharacters, QChar(0x5B57));
    QTest::newRow("three-byte characters") << wide << wide.left(kMaxShownCharacters - 1) + ellipsis;
    // The cut falls between the two halves of an emoji: the emoji goes.
    const QString emoji = QString(kMaxShownCharacters - 2, QLatin1Char('a')) + QStringLiteral("\U0001F600\U0001F600");
    QTest::newRow("no half emoji") << emoji << emoji.left(kMaxShownCharacters - 2) + ellipsis;
  }
  void shownTextIsTheStartOfAnyValue() {
    QFETCH(QString, value);
    QFETCH(QString, shown);
    const QByteArray utf8 = value.toUtf8();
    // The value goes in as UTF-8 bytes, and the result is compared as decoded text.
    QCOMPARE(shownText(std::string_view(utf8.constData(), std::size_t(utf8.size()))), shown);
  }

  // Paris, then one zone far east of UTC and one far west, so the round trip is checked at both
  // extremes of offset.
  void dateRoundTrip_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("Paris") << QByteArray("Europe/Paris");
    QTest::newRow("Kiritimati") << QByteArray("Pacific/Kiritimati");
    QTest::newRow("Pago Pago") << QByteArray("Pacific/Pago_Pago");
  }
  // Every day from 1990 to 2100 comes back as itself, except a day the zone
  // skipped altogether (Kiritimati went from UTC-10 to UTC+14 over
  // 31 December 1994): it has no noon, so it gives the current instant.
  void dateRoundTrip() {
    QFETCH(QByteArray, zone);
    // Every conversion inside the loop reads local time in this zone.
    TimeZoneScope scope(zone.constData());
    QStringList skipped;
    for (QDate day(1990, 1, 1); day <= QDate(2100, 12, 31); day = day.addDays(1)) {
      const DocumentDate date = *DocumentDate::make(day.year(), day.month(), day.day());
      // A day with no valid local noon is the skipped day, and its result is compared with today's
      // date instead of with itself.
      if (!QDateTime(day, QTime(12, 0), Qt::LocalTime).isValid()) {
        skipped << day.toString(Qt::ISODate);
        QCOMPARE(documentDateFromDate(dateFromDocumentDate(date)), documentDateFromDate(QDateTime::currentDateTime()));
        continue;
      }
      const QDateTime noon = dateFromDocumentDate(date);
      // dateFromDocumentDate gives local noon, far from either midnight, so even a 14-hour offset
      // cannot move the day.
      QCOMPARE(noon.toLocalTime().time(), QTime(12, 0));
      const auto back = documentDateFromDate(noon);
      // Stops at the first day that does not come back and names it in the failure.
      if (!back || *back != date) QFAIL(qPrintable(QStringLiteral("%1 came back wrong").arg(day.toString(Qt::ISODate))));
    }
    // In this range only Kiritimati has a skipped day, and it has exactly one, 1994-12-31.
    QCOMPARE(skipped, zone == "Pacific/Kiritimati" ? QStringList{QStringLiteral("1994-12-31")} : QStringList{});
  }

  // Only instants that fall on 1990-01-01 through 2100-12-31 in local time have a date; an invalid
  // QDateTime has none.
  void instantsOutsideTheRangeHaveNoDate() {
    QVERIFY(!documentDateFromDate(QDateTime(QDate(1989, 12, 31), QTime(12, 0))));
    QVERIFY(!documentDateFromDate(QDateTime(QDate(2101, 1, 1), QTime(12, 0))));
    QVERIFY(!documentDateFromDate(QDateTime()));
    // Midnight at the very start of the first day still counts.
    QCOMPARE(documentDateFromDate(QDateTime(QDate(1990, 1, 1), QTime(0, 0))), DocumentDate::make(1990, 1, 1));
    // An instant is read in the local zone: 23:30 UTC on 31 December is
    // already the next year in Paris.
    QCOMPARE(documentDateFromDate(QDateTime(QDate(2100, 12, 31), QTime(23, 30), Qt::UTC)), std::nullopt);
    // 23:30 UTC on 4 March is 00:30 on 5 March in Paris, so the local day is the 5th.
    QCOMPARE(documentDateFromDate(QDateTime(QDate(2026, 3, 4), QTime(23, 30), Qt::UTC)), DocumentDate::make(2026, 3, 5));
  }
};

// home is declared before the application and the tests, so it lasts the whole run.
int main(int argc, char** argv) {
  tavelo::testing::PrivateHome home;
  QCoreApplication app(argc, argv);
  FormattingTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "Formatting_test.moc"
