/*
 * Exercises AppSettings over in-memory defaults. It checks what each getter gives for a missing,
 * mistyped or out-of-range stored value, and that setters write on every call but signal only on a
 * change. It also checks that a bookmark not stored as bytes is removed when the settings are
 * made, and the French message for each kind of invalid rename template.
 */
#include <QSignalSpy>
#include <QTest>

#include "app/shell/state/AppSettings.h"

using namespace tavelo;

class AppSettingsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // With nothing stored: the default pattern, a threshold of 0.8, the model on and no bookmarks.
  void noKeysGiveTheDefaults() {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    AppSettings settings(defaults);
    QCOMPARE(settings.templatePattern(), QStringLiteral("{date:yyyy-MM}_{vendor}_{amount}.{ext}"));
    QCOMPARE(settings.threshold(), 0.8);
    QVERIFY(settings.useModel());
    QVERIFY(!settings.inboxBookmark());
    QVERIFY(!settings.destinationBookmark());
  }

  // A stored double above zero is kept, including 1.5, so no upper limit applies. Zero, negative
  // and text values fall back to 0.8.
  void storedValuesAreReadByTheirType_data() {
    QTest::addColumn<QVariant>("threshold");
    QTest::addColumn<double>("expected");
    QTest::newRow("zero") << QVariant(0.0) << 0.8;
    QTest::newRow("negative") << QVariant(-0.5) << 0.8;
    QTest::newRow("above one") << QVariant(1.5) << 1.5;
    QTest::newRow("ordinary") << QVariant(0.65) << 0.65;
    QTest::newRow("text") << QVariant(QStringLiteral("0.9")) << 0.8;
  }
  void storedValuesAreReadByTheirType() {
    QFETCH(QVariant, threshold);
    QFETCH(double, expected);
    auto defaults = std::make_shared<MemoryUserDefaults>();
    defaults->setValue(defaultsKey::confidenceThreshold, threshold);
    QCOMPARE(AppSettings(defaults).threshold(), expected);
  }

  // Only a stored boolean false turns the model off. The text "non" is not a boolean, so the
  // default true applies.
  void useModelIsFalseOnlyForAStoredFalse() {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    defaults->setValue(defaultsKey::useModel, false);
    QVERIFY(!AppSettings(defaults).useModel());
    defaults->setValue(defaultsKey::useModel, QStringLiteral("non"));
    QVERIFY(AppSettings(defaults).useModel());
  }

  void aBookmarkThatIsNotBytesIsRemovedAtCreation() {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    defaults->setValue(defaultsKey::inboxBookmark, QStringLiteral("texte"));
    AppSettings settings(defaults);
    QVERIFY(!settings.inboxBookmark());
    QVERIFY(!defaults->value(defaultsKey::inboxBookmark).isValid());
  }

  // The threshold key is removed first. setThreshold(0.8) equals the default read back, so no
  // signal is sent, yet the key is still written. 0.9 differs and signals once. A null bookmark
  // removes its key.
  void settersWriteAlwaysAndNotifyOnChange() {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    AppSettings settings(defaults);
    QSignalSpy spy(&settings, &AppSettings::thresholdChanged);
    defaults->remove(defaultsKey::confidenceThreshold);
    settings.setThreshold(0.8);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(defaults->value(defaultsKey::confidenceThreshold).toDouble(), 0.8);
    settings.setThreshold(0.9);
    QCOMPARE(spy.count(), 1);

    settings.setDestinationBookmark(QByteArray("abc"));
    QCOMPARE(defaults->value(defaultsKey::destinationBookmark).toByteArray(), QByteArray("abc"));
    settings.setDestinationBookmark(std::nullopt);
    QVERIFY(!defaults->value(defaultsKey::destinationBookmark).isValid());
  }

  void templateErrorsInFrench_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QString() << QStringLiteral("Modèle vide");
    QTest::newRow("unknown") << QStringLiteral("{foo}.{ext}") << QStringLiteral("Jeton inconnu : {foo}");
    QTest::newRow("no ext") << QStringLiteral("{vendor}.pdf") << QStringLiteral("Le modèle doit se terminer par .{ext}");
    QTest::newRow("braces") << QStringLiteral("{vendor.{ext}") << QStringLiteral("Accolades non appariées");
  }
  // The pattern is returned as stored even when invalid. templateError names the problem, and an
  // empty string stands for no error.
  void templateErrorsInFrench() {
    QFETCH(QString, pattern);
    QFETCH(QString, message);
    auto defaults = std::make_shared<MemoryUserDefaults>();
    defaults->setValue(defaultsKey::templatePattern, pattern);
    AppSettings settings(defaults);
    QCOMPARE(settings.templatePattern(), pattern);
    QCOMPARE(settings.templateError().value_or(QString()), message);
  }
};

QTEST_GUILESS_MAIN(AppSettingsTest)
#include "AppSettings_test.moc"
