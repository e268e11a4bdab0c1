// The update service against a feed served on 127.0.0.1 by the test itself.
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "app/shell/state/Updater.h"
#include "tests/app/support/AppTestSupport.h"

using namespace tavelo;

namespace {

// Answers every GET with one fixed HTTP response and remembers the requests.
class FeedServer final : public QObject {
 public:
  // The server listens on a free port that the system picks on the loopback address. If listening
  // fails, QVERIFY records the failure and returns from the constructor early.
  FeedServer() {
    QVERIFY(m_server.listen(QHostAddress::LocalHost));
    // One newConnection signal can stand for several queued sockets, so the loop drains them until
    // nextPendingConnection returns null. Each socket is the context of its own readyRead handler,
    // so that handler goes away with the socket.
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        // The server keeps no socket of its own, so each socket is freed once the client closes.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  // Sets the status and body of every later reply. answer() reads them at reply time, so they must
  // be set before the updater sends.
  void respond(int status, QByteArray body) {
    m_status = status;
    m_body = std::move(body);
  }
  // Only the port matters here, because answer() gives the same reply to any path.
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(m_server.serverPort())); }
  const QList<QByteArray>& requests() const { return m_requests; }

 private:
  // A request can arrive in several reads, so bytes are gathered per socket until the blank line
  // that ends the headers appears. Only then is the block recorded and answered. A GET has no
  // body, so the headers make up the whole request.
  void answer(QTcpSocket* socket) {
    QByteArray& pending = m_pending[socket];
    pending += socket->readAll();
    if (!pending.contains("\r\n\r\n")) return;
    m_requests.append(pending);
    m_pending.remove(socket);
    // Content-Length is the body's byte count. Together with Connection: close and the disconnect
    // below, each connection carries exactly one request and one reply.
    QByteArray response = "HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Type: application/json\r\n" +
                          "Content-Length: " + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" +
                          m_body;
    socket->write(response);
    // disconnectFromHost first sends the bytes already written, so the client gets the whole
    // response before the close.
    socket->disconnectFromHost();
  }

  QTcpServer m_server;
  int m_status = 200;
  QByteArray m_body;
  // Bytes of requests not yet complete, keyed by socket. A socket's entry is dropped once its
  // headers are complete.
  QHash<QTcpSocket*, QByteArray> m_pending;
  // Every complete request, in arrival order. Tests count these to prove how many checks reached
  // the network.
  QList<QByteArray> m_requests;
};

// Builds a feed with a version and a download page. The default page is the one
// userCheckShowsTheFeedsAnswer expects back in a newer result.
QByteArray feed(const QString& version, const QString& page = QStringLiteral("https://tavelo.example/telecharger")) {
  return QJsonDocument(QJsonObject{{QStringLiteral("version"), version}, {QStringLiteral("page"), page}}).toJson();
}

}  // namespace

class UpdaterTest : public QObject {
  Q_OBJECT

 private:
  // A configuration over the test's feed and settings file; results are
  // collected instead of shown.
  Updater::Configuration configuration(const QUrl& feedUrl) {
    Updater::Configuration config;
    config.feed = feedUrl;
    config.currentVersion = QStringLiteral("1.2.0");
    // The settings file sits in the fixture's one temporary directory, and init() deletes it. Each
    // test therefore starts from defaults unless it writes the file itself.
    config.settingsPath = m_dir.filePath(QStringLiteral("updates.json"));
    // The updater reads the time through m_now, so tests control the clock. Results are appended
    // to m_presented instead of being shown, which lets tests count what the updater chose to
    // present.
    config.now = [this] { return m_now; };
    config.present = [this](const UpdateCheckResult& result) { m_presented.append(result); };
    return config;
  }

  // Creating an updater leaves canCheckForUpdates false until the service reports ready, so every
  // test waits here, for up to 10 s, before calling checkForUpdates. While the flag is false,
  // checkForUpdates does nothing, as withoutAFeedNoCheckCanStart shows.
  static void waitUntilCanCheck(Updater& updater) { QTRY_VERIFY_WITH_TIMEOUT(updater.canCheckForUpdates(), 10000); }

  QTemporaryDir m_dir;
  // A fixed UTC instant. Tests shift it to make time pass and compare stored check dates against
  // it.
  QDateTime m_now = QDateTime(QDate(2026, 9, 2), QTime(10, 0), Qt::UTC);
  QList<UpdateCheckResult> m_presented;

 private Q_SLOTS:
  void init() {
    // m_dir is shared by all test functions, so the settings left by the previous test must be
    // removed first.
    QFile::remove(m_dir.filePath(QStringLiteral("updates.json")));
    m_presented.clear();
  }

  void userCheckShowsTheFeedsAnswer_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expectedText");
    // One text for every feed the updater rejects, whatever the reason.
    const QString malformed =
        QStringLiteral("La recherche de mises à jour a échoué : la réponse du serveur de mises à jour est illisible.");
    QTest::newRow("same version") << 200 << feed(QStringLiteral("1.2.0")) << QStringLiteral("Tavelo est à jour.");
    // An older version in the feed is not offered; it reads as up to date, just as an equal one
    // does.
    QTest::newRow("older version") << 200 << feed(QStringLiteral("1.1.9")) << QStringLiteral("Tavelo est à jour.");
    QTest::newRow("newer version") << 200 << feed(QStringLiteral("1.3.0"))
                                   << QStringLiteral("Tavelo 1.3.0 est disponible (vous avez la version 1.2.0).");
    QTest::newRow("newer by a fourth part") << 200 << feed(QStringLiteral("1.2.0.1"))
                                            << QStringLiteral("Tavelo 1.2.0.1 est disponible (vous avez la version 1.2.0).");
    QTest::newRow("not json") << 200 << QByteArray("<html>maintenance</html>") << malformed;
    QTest::newRow("json array") << 200 << QByteArray("[\"1.3.0\"]") << malformed;
    // A suffix after the numbers makes the whole feed unreadable rather than a newer version.
    QTest::newRow("version with suffix") << 200 << feed(QStringLiteral("1.3.0-beta")) << malformed;
    QTest::newRow("version missing") << 200 << QByteArray("{\"page\":\"https://tavelo.example\"}") << malformed;
    QTest::newRow("page not a web address") << 200 << feed(QStringLiteral("1.3.0"), QStringLiteral("file:///etc/passwd"))
                                            << malformed;
    // A body of 200 × 1024 = 204800 spaces must give the unreadable message.
    QTest::newRow("feed too large") << 200 << QByteArray(200 * 1024, ' ') << malformed;
    // A status other than 200 is reported by its number, not as an unreadable body.
    QTest::newRow("http error") << 404 << QByteArray("absent")
                                << QStringLiteral("La recherche de mises à jour a échoué : le serveur de mises à "
                                                  "jour a répondu par l'erreur HTTP 404.");
  }
  // Each row gets a fresh server and updater. Exactly one result must be presented and exactly one
  // request sent.
  void userCheckShowsTheFeedsAnswer() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expectedText);
    FeedServer server;
    server.respond(status, body);
    Updater updater(configuration(server.url()));
    waitUntilCanCheck(updater);

    updater.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(m_presented.size(), 1, 10000);
    QCOMPARE(updateResultText(m_presented.front(), updater.currentVersion()), expectedText);
    // A single request also shows that no automatic check went out before the user's, since those
    // are off by default.
    QCOMPARE(server.requests().size(), 1);
    if (m_presented.front().kind == UpdateCheckResult::Kind::newer)
      QCOMPARE(m_presented.front().page, QUrl(QStringLiteral("https://tavelo.example/telecharger")));
  }

  void theRequestCarriesOnlyTheVersion() {
    FeedServer server;
    server.respond(200, feed(QStringLiteral("1.2.0")));
    Updater updater(configuration(server.url()));
    waitUntilCanCheck(updater);
    updater.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(m_presented.size(), 1, 10000);
    const QByteArray request = server.requests().front();
    QVERIFY(request.startsWith("GET /feed.json HTTP/1.1\r\n"));
    // The request must name only the product and its version; it must show no language and carry
    // no cookie.
    QVERIFY2(request.contains("\r\nUser-Agent: Tavelo/1.2.0\r\n"), request.constData());
    QVERIFY2(!request.toLower().contains("accept-language: fr"), request.constData());
    QVERIFY2(!request.toLower().contains("accept-language: en"), request.constData());
    QVERIFY(!request.toLower().contains("cookie"));
  }

  void anUnreachableServerIsReportedInFrench() {
    quint16 closedPort = 0;
    {
      // The probe takes a free port and closes it at the end of the block, so a connection to that
      // port is refused.
      QTcpServer probe;
      QVERIFY(probe.listen(QHostAddress::LocalHost));
      closedPort = probe.serverPort();
    }
    Updater updater(configuration(QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(closedPort))));
    waitUntilCanCheck(updater);
    updater.checkForUpdates();
    // The wait here is 20 s, twice the one used elsewhere, for the connection failure to be
    // reported.
    QTRY_COMPARE_WITH_TIMEOUT(m_presented.size(), 1, 20000);
    QCOMPARE(updateResultText(m_presented.front(), updater.currentVersion()),
             QStringLiteral("La recherche de mises à jour a échoué : le serveur de mises à jour est injoignable."));
    // After a failure the flag comes back on, so the user can try again.
    QVERIFY(updater.canCheckForUpdates());
  }

  void theFlagIsFalseFromCreationAndDuringACheck() {
    FeedServer server;
    server.respond(200, feed(QStringLiteral("1.2.0")));
    Updater updater(configuration(server.url()));
    QVERIFY(!updater.canCheckForUpdates());  // before the service reports
    // The spy is attached after creation but before the wait, so its first change is the one that
    // makes checks possible.
    QSignalSpy changes(&updater, &Updater::canCheckForUpdatesChanged);
    waitUntilCanCheck(updater);

    updater.checkForUpdates();
    QVERIFY(!updater.canCheckForUpdates());
    // The server's single request, checked below, proves this second call sent nothing.
    updater.checkForUpdates();  // ignored while one is in flight
    QTRY_VERIFY_WITH_TIMEOUT(updater.canCheckForUpdates(), 10000);
    QCOMPARE(changes.size(), 3);  // on, off during the check, on again
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(m_presented.size(), 1);
    // A finished check stores the injected clock's time, not the wall clock's.
    QCOMPARE(updater.lastUpdateCheckDate(), std::optional<QDateTime>(m_now));
  }

  void withoutAFeedNoCheckCanStart() {
    // An empty URL means there is no feed.
    Updater updater(configuration(QUrl()));
    QSignalSpy changes(&updater, &Updater::canCheckForUpdatesChanged);
    updater.setAutomaticallyChecksForUpdates(true);
    // Two turns of the event loop let any queued automatic work run. Even so, no signal, result or
    // stored date must appear.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(!updater.canCheckForUpdates());
    updater.checkForUpdates();
    QCoreApplication::processEvents();
    QCOMPARE(changes.size(), 0);
    QVERIFY(m_presented.isEmpty());
    QVERIFY(!updater.lastUpdateCheckDate());
  }

  // A request already sent would be answered before the user's own; the
  // user's check being the only request proves none went out before it.
  void noRequestWhileAutomaticChecksAreOff() {
    FeedServer server;
    server.respond(200, feed(QStringLiteral("1.2.0")));
    {
      Updater updater(configuration(server.url()));
      QVERIFY(!updater.automaticallyChecksForUpdates());  // off by default
      waitUntilCanCheck(updater);
      // Turning the setting on and off again before the loop runs must leave no automatic check
      // queued.
      updater.setAutomaticallyChecksForUpdates(true);
      updater.setAutomaticallyChecksForUpdates(false);  // on and off before the loop turns
      QCoreApplication::processEvents();
      updater.checkForUpdates();
      QTRY_COMPARE_WITH_TIMEOUT(m_presented.size(), 1, 10000);
    }
    // The first updater is destroyed at the end of the block; the setting it saved as off applies
    // to the next one.
    QCOMPARE(server.requests().size(), 1);
    // A later run with the setting still off asks nothing either.
    Updater again(configuration(server.url()));
    waitUntilCanCheck(again);
    again.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(m_presented.size(), 2, 10000);
    QCOMPARE(server.requests().size(), 2);
  }

  void automaticChecksRunAtMostOnceADay_data() {
    QTest::addColumn<int>("hoursSinceLastCheck");  // -1: never checked
    QTest::addColumn<int>("expectedAutomaticRequests");
    QTest::newRow("never checked") << -1 << 1;
    // The limit is one day: 23 hours ago is not yet due, 25 hours ago is.
    QTest::newRow("an hour ago") << 1 << 0;
    QTest::newRow("twenty-three hours ago") << 23 << 0;
    QTest::newRow("twenty-five hours ago") << 25 << 1;
  }
  void automaticChecksRunAtMostOnceADay() {
    QFETCH(int, hoursSinceLastCheck);
    QFETCH(int, expectedAutomaticRequests);
    // The settings file is written before the updater is created, so the updater starts with
    // automatic checks on and with the stored last check, if any.
    QJsonObject stored{{QStringLiteral("automaticChecks"), true}};
    if (hoursSinceLastCheck >= 0)
      stored.insert(QStringLiteral("lastCheck"), m_now.addSecs(-3600 * hoursSinceLastCheck).toString(Qt::ISODateWithMs));
    QFile file(m_dir.filePath(QStringLiteral("updates.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(stored).toJson());
    file.close();

    FeedServer server;
    server.respond(200, feed(QStringLiteral("1.2.0")));
    Updater updater(configuration(server.url()));
    QVERIFY(updater.automaticallyChecksForUpdates());
    QSignalSpy finished(&updater, &Updater::checkFinished);
    waitUntilCanCheck(updater);
    if (expectedAutomaticRequests == 1) {
      // The automatic check has to finish first; a user check made while it is running would be
      // ignored.
      QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
      QVERIFY(!finished.front().at(1).toBool());  // not asked for by the user
      QVERIFY(m_presented.isEmpty());             // "à jour" is not worth a dialog unasked
    }
    // Then a check of the user's: it is the only other request.
    QTRY_VERIFY_WITH_TIMEOUT(updater.canCheckForUpdates(), 10000);
    updater.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(m_presented.size(), 1, 10000);
    // The user's check adds one request to the automatic ones, if any.
    QCOMPARE(server.requests().size(), expectedAutomaticRequests + 1);
  }

  void anAutomaticCheckSpeaksOnlyOfANewerVersion() {
    QFile file(m_dir.filePath(QStringLiteral("updates.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // No lastCheck is stored, so an automatic check is due as soon as the updater starts.
    file.write("{\"automaticChecks\": true}");
    file.close();
    FeedServer server;
    // A two-part version still compares as newer than 1.2.0.
    server.respond(200, feed(QStringLiteral("2.0")));
    Updater updater(configuration(server.url()));
    // checkForUpdates is never called, so this result comes from the automatic check. A newer
    // version is presented even though nobody asked.
    QTRY_COMPARE_WITH_TIMEOUT(m_presented.size(), 1, 10000);
    QCOMPARE(m_presented.front().kind, UpdateCheckResult::Kind::newer);
    QCOMPARE(m_presented.front().latestVersion, QStringLiteral("2.0"));
  }

  void settingsLiveInTheServicesOwnFile() {
    FeedServer server;
    server.respond(200, feed(QStringLiteral("1.2.0")));
    {
      Updater updater(configuration(server.url()));
      QSignalSpy changed(&updater, &Updater::automaticallyChecksForUpdatesChanged);
      waitUntilCanCheck(updater);
      updater.checkForUpdates();
      QTRY_COMPARE_WITH_TIMEOUT(m_presented.size(), 1, 10000);
      m_now = m_now.addSecs(60);  // the automatic check below is not due before a day has passed
      updater.setAutomaticallyChecksForUpdates(true);
      QCOMPARE(changed.size(), 1);
      QVERIFY(updater.automaticallyChecksForUpdates());
    }
    // A second updater reads the same file: both the flag and the time of the user's check, from
    // before the 60 s shift, have been kept.
    Updater reopened(configuration(server.url()));
    QVERIFY(reopened.automaticallyChecksForUpdates());
    QCOMPARE(reopened.lastUpdateCheckDate(), std::optional<QDateTime>(m_now.addSecs(-60)));
    waitUntilCanCheck(reopened);
    // The last check is only 60 s old, so no automatic request joins the user's one.
    QCOMPARE(server.requests().size(), 1);
  }

  void theDialogOffersThePageOrLater() {
    UpdateCheckResult newer;
    newer.kind = UpdateCheckResult::Kind::newer;
    newer.latestVersion = QStringLiteral("1.3.0");
    newer.page = QUrl(QStringLiteral("https://tavelo.example/telecharger"));
    showUpdateResultDialog(newer, QStringLiteral("1.2.0"));
    QMessageBox* box = nullptr;
    // showUpdateResultDialog returns while the box stays open, so the test finds the box as the
    // active modal widget.
    QTRY_VERIFY((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr);
    QCOMPARE(box->windowTitle(), QStringLiteral("Tavelo"));
    QCOMPARE(box->text(), QStringLiteral("Tavelo 1.3.0 est disponible (vous avez la version 1.2.0)."));
    QStringList titles;
    for (QAbstractButton* button : box->buttons()) titles << button->text();
    // Sorting makes the comparison ignore the order in which the style lays out the buttons.
    titles.sort();
    QCOMPARE(titles, (QStringList{QStringLiteral("Ouvrir la page"), QStringLiteral("Plus tard")}));
    box->escapeButton()->click();  // "Plus tard"
    // Waits for the box to close so that no modal window is left over for later tests.
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
  }
};

int main(int argc, char** argv) {
  // home lives for the whole run, outlasting the application and every test.
  tavelo::testing::PrivateHome home;
  QApplication application(argc, argv);
  UpdaterTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "Updater_test.moc"
