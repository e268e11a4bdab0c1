// The JSON user defaults: typed values, atomic writes, and a damaged file
// that is kept rather than written over.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/shell/state/AppSettings.h"
#include "app/shell/state/UserDefaults.h"
#include "tests/app/support/AppTestSupport.h"

using namespace tavelo;

namespace {

// A file-scope object that exists before any test runs; theUsersFileIsUnderTheConfigFolder expects
// the default location under its path.
tavelo::testing::PrivateHome privateHome;

// Missing parent folders are created first, so a file can be written at any depth. A failing
// QVERIFY here returns from this helper only, not from the test.
void writeText(const QString& file, const QByteArray& text) {
  QDir().mkpath(QFileInfo(file).absolutePath());
  QFile out(file);
  QVERIFY(out.open(QIODevice::WriteOnly));
  out.write(text);
}

// A missing or unreadable file reads as empty bytes, so a comparison fails instead of the test
// stopping.
QByteArray readText(const QString& file) {
  QFile in(file);
  return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

}  // namespace

class UserDefaultsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void theUsersFileIsUnderTheConfigFolder() {
    QCOMPARE(JsonUserDefaults::defaultLocation(),
             privateHome.path() + QStringLiteral("/config/Tavelo/defaults.json"));
  }

  void valuesKeepTheirTypeAcrossRuns() {
    QTemporaryDir dir;
    // The Tavelo folder does not exist yet. The values read back below show that writing made it.
    const QString file = dir.filePath(QStringLiteral("Tavelo/defaults.json"));
    {
      JsonUserDefaults defaults(file);
      defaults.setValue(QStringLiteral("text"), QStringLiteral("{vendor}.{ext}"));
      defaults.setValue(QStringLiteral("number"), 0.65);
      defaults.setValue(QStringLiteral("whole"), 2);
      defaults.setValue(QStringLiteral("flag"), false);
      defaults.setValue(QStringLiteral("bytes"), QByteArray("\x00\x01\xff", 3));
      defaults.setValue(QStringLiteral("gone"), true);
      defaults.remove(QStringLiteral("gone"));
      QVERIFY(!defaults.problem());
    }
    JsonUserDefaults again(file);
    QCOMPARE(again.value(QStringLiteral("text")), QVariant(QStringLiteral("{vendor}.{ext}")));
    QCOMPARE(again.value(QStringLiteral("number")), QVariant(0.65));
    // JSON has a single number type, so the integer 2 comes back as the double 2.0.
    QCOMPARE(again.value(QStringLiteral("whole")), QVariant(2.0));
    QCOMPARE(again.value(QStringLiteral("flag")), QVariant(false));
    // Bytes survive the round trip although JSON has no byte type; the file holds them as text
    // under a "$bytes" key.
    QCOMPARE(again.value(QStringLiteral("bytes")), QVariant(QByteArray("\x00\x01\xff", 3)));
    // A removal is saved as well as a set.
    QVERIFY(!again.value(QStringLiteral("gone")).isValid());
    QVERIFY(readText(file).contains("\"flag\": false"));
    QVERIFY(readText(file).contains("\"$bytes\": \"AAH/\""));
  }

  // Hand-edited values are read by their JSON type, as the settings' rules
  // need: a text where a Boolean belongs reads as true, a text threshold as 0.8.
  void theSettingsReadAHandEditedFileByType() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("defaults.json"));
    writeText(file, R"({"useModel": "non", "confidenceThreshold": "0.5", "inboxBookmark": "texte",
                        "TaveloDemo": true, "templatePattern": ""})");
    auto defaults = std::make_shared<JsonUserDefaults>(file);
    AppSettings settings(defaults);
    // A text where a Boolean belongs still reads as true, as the comment above says. A text
    // bookmark is dropped when the settings are created, an empty pattern stays empty, and the
    // unrelated demo key is kept.
    QVERIFY(settings.useModel());
    QCOMPARE(settings.threshold(), 0.8);
    QVERIFY(!settings.inboxBookmark());
    QVERIFY(!defaults->value(defaultsKey::inboxBookmark).isValid());  // removed at creation
    QCOMPARE(settings.templatePattern(), QString());
    QCOMPARE(defaults->value(defaultsKey::demo), QVariant(true));
  }

  void aDamagedFileIsSetAsideNotWrittenOver() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("defaults.json"));
    const QByteArray damaged = "{\"useModel\": fal";
    writeText(file, damaged);
    // An earlier set-aside file already exists, so the damaged file must go to the next free name
    // instead of over it.
    writeText(file + QStringLiteral(".illisible"), "older");

    JsonUserDefaults defaults(file);
    QVERIFY(!defaults.value(defaultsKey::useModel).isValid());
    QVERIFY(defaults.problem());
    QCOMPARE(readText(file), damaged);  // reading changes nothing

    // The first write moves the damaged bytes aside before saving. The problem message then names
    // the new file.
    defaults.setValue(defaultsKey::useModel, false);
    const QString aside = file + QStringLiteral(".illisible-2");
    QCOMPARE(readText(aside), damaged);
    QCOMPARE(readText(file + QStringLiteral(".illisible")), QByteArray("older"));
    QCOMPARE(defaults.problem(),
             std::optional<QString>(QStringLiteral("Les réglages illisibles ont été mis de côté dans « %1 ».").arg(aside)));
    // A fresh reader finds the new value, so the file written after the move is whole JSON.
    QCOMPARE(JsonUserDefaults(file).value(defaultsKey::useModel), QVariant(false));
  }

  void aFileThatIsNotAnObjectReadsAsEmpty() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("defaults.json"));
    // Valid JSON that is not an object still counts as a problem. Looking up the key "0" shows the
    // array's items are not reachable by index.
    writeText(file, "[1, 2]");
    JsonUserDefaults defaults(file);
    QVERIFY(defaults.problem());
    QVERIFY(!defaults.value(QStringLiteral("0")).isValid());
  }
};

QTEST_GUILESS_MAIN(UserDefaultsTest)
#include "UserDefaults_test.moc"
