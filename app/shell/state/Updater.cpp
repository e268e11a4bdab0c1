/*
 * Runs the update service behind Updater. The constructor loads the saved flag and last-check
 * time, and on the next turn of the event loop it enables checking and arms a single-shot timer.
 * startCheck sends one GET; finishCheck turns the reply into an UpdateCheckResult through
 * resultFromFeed or networkReason, records the time, saves, reschedules, emits checkFinished and
 * hands the result to the presenter. m_checking keeps at most one request in flight. The free
 * functions turn a result into French text and a non-blocking dialog.
 */
#include "app/shell/state/Updater.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVersionNumber>

#include "app/shell/state/BuildConfig.h"

namespace tavelo {

namespace {

// Caps the reply, which is aborted once more than this has arrived, and also caps the read of the
// settings file in loadSettings.
constexpr qint64 kMaxFeedBytes = 64 * 1024;      // the feed is two short fields
constexpr int kTransferTimeoutMs = 30 * 1000;     // no byte for this long ends the check
constexpr qint64 kAutomaticIntervalSecs = 24 * 3600;

const QString kAutomaticKey = QStringLiteral("automaticChecks");
const QString kLastCheckKey = QStringLiteral("lastCheck");

UpdateCheckResult failure(QString reason) {
  UpdateCheckResult result;
  result.kind = UpdateCheckResult::Kind::failed;
  result.reason = std::move(reason);
  return result;
}

// One message covers three cases: a feed that does not parse, one missing a valid version or page,
// and one aborted for its size.
QString malformedReason() { return Updater::tr("la réponse du serveur de mises à jour est illisible."); }

// A version is dot-separated numbers and nothing else ("1.3.0").
std::optional<QVersionNumber> parseVersion(const QString& text) {
  // fromString stops at the first character it cannot read and reports where it stopped. "1.3.0"
  // stops at 5, its full size, and is kept; "1.3.0-beta" stops at 5 of 10 and is rejected. An
  // empty string gives a null version and is rejected too.
  qsizetype suffix = 0;
  const QVersionNumber version = QVersionNumber::fromString(text, &suffix);
  if (version.isNull() || suffix != text.size()) return std::nullopt;
  return version;
}

UpdateCheckResult resultFromFeed(const QByteArray& body, const QString& currentVersion) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return failure(malformedReason());
  const QJsonObject feed = document.object();
  const QString versionText = feed.value(QStringLiteral("version")).toString();
  const std::optional<QVersionNumber> latest = parseVersion(versionText);
  // StrictMode makes an address with invalid characters invalid rather than repaired, so such an
  // address fails the pageUsable test.
  const QUrl page(feed.value(QStringLiteral("page")).toString(), QUrl::StrictMode);
  const bool pageUsable = page.isValid() && !page.host().isEmpty() &&
                          (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http"));
  if (!latest || !pageUsable) return failure(malformedReason());

  UpdateCheckResult result;
  const std::optional<QVersionNumber> current = parseVersion(currentVersion);
  // When the program's own version does not parse, any valid feed version counts as newer. Equal
  // versions are up to date: against 1.3.0, a feed of 1.3.0 gives upToDate and 1.3.1 gives newer.
  if (current && *latest <= *current) {
    result.kind = UpdateCheckResult::Kind::upToDate;
    return result;
  }
  result.kind = UpdateCheckResult::Kind::newer;
  result.latestVersion = versionText;
  result.page = page;
  return result;
}

// Picks one reason in this order: an HTTP status of 400 or more, even over a timeout; then a
// timeout; then a failed TLS handshake; then an unknown scheme or a redirect refused as less safe;
// otherwise unreachable.
QString networkReason(QNetworkReply* reply, bool timedOut) {
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid() && status.toInt() >= 400)
    return Updater::tr("le serveur de mises à jour a répondu par l'erreur HTTP %1.").arg(status.toInt());
  if (timedOut) return Updater::tr("le serveur de mises à jour ne répond pas.");
  if (reply->error() == QNetworkReply::SslHandshakeFailedError)
    return Updater::tr("la connexion sécurisée au serveur de mises à jour a échoué.");
  if (reply->error() == QNetworkReply::ProtocolUnknownError ||
      reply->error() == QNetworkReply::InsecureRedirectError)
    return Updater::tr("l'adresse du serveur de mises à jour n'est pas utilisable.");
  return Updater::tr("le serveur de mises à jour est injoignable.");
}

}  // namespace

QString updateResultText(const UpdateCheckResult& result, const QString& currentVersion) {
  switch (result.kind) {
    case UpdateCheckResult::Kind::upToDate:
      return Updater::tr("Tavelo est à jour.");
    case UpdateCheckResult::Kind::newer:
      return Updater::tr("Tavelo %1 est disponible (vous avez la version %2).")
          .arg(result.latestVersion, currentVersion);
    case UpdateCheckResult::Kind::failed:
      break;
  }
  return Updater::tr("La recherche de mises à jour a échoué : ") + result.reason;
}

void showUpdateResultDialog(const UpdateCheckResult& result, const QString& currentVersion) {
  auto* box = new QMessageBox();
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(Updater::tr("Tavelo"));
  box->setText(updateResultText(result, currentVersion));
  if (result.kind == UpdateCheckResult::Kind::newer) {
    box->setIcon(QMessageBox::Information);
    QPushButton* open = box->addButton(Updater::tr("Ouvrir la page"), QMessageBox::AcceptRole);
    QPushButton* later = box->addButton(Updater::tr("Plus tard"), QMessageBox::RejectRole);
    box->setDefaultButton(open);
    box->setEscapeButton(later);
    // Copied so that the click handler does not refer to result, which belongs to the caller and
    // may be gone by the time the button is pressed.
    const QUrl page = result.page;
    QObject::connect(open, &QPushButton::clicked, box, [page] { QDesktopServices::openUrl(page); });
  } else {
    box->setIcon(result.kind == UpdateCheckResult::Kind::failed ? QMessageBox::Warning : QMessageBox::Information);
    box->addButton(Updater::tr("OK"), QMessageBox::RejectRole);
  }
  box->open();
}

Updater::Configuration Updater::defaultConfiguration() {
  Configuration configuration;
  configuration.feed = QUrl(QString::fromUtf8(buildconfig::kUpdateFeedUrl));
  configuration.currentVersion = QString::fromUtf8(buildconfig::kVersion);
  configuration.settingsPath = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                               QStringLiteral("/Tavelo/updates.json");
  configuration.now = [] { return QDateTime::currentDateTimeUtc(); };
  return configuration;
}

Updater::Updater(Configuration configuration, QObject* parent)
    : UpdateControls(parent), m_configuration(std::move(configuration)) {
  // A caller-built configuration may leave now or present empty; both get the real clock and the
  // dialog here, so no later call needs to test them.
  if (!m_configuration.now) m_configuration.now = [] { return QDateTime::currentDateTimeUtc(); };
  if (!m_configuration.present) {
    const QString version = m_configuration.currentVersion;
    m_configuration.present = [version](const UpdateCheckResult& result) { showUpdateResultDialog(result, version); };
  }
  // Loaded before anything schedules, so the first scheduleAutomaticCheck sees the saved flag and
  // last check.
  loadSettings();
  m_automaticTimer.setSingleShot(true);
  connect(&m_automaticTimer, &QTimer::timeout, this, [this] {
    if (m_checking) return;  // the running check reschedules when it ends
    startCheck(false);
  });
  // Like a service that reports its state once it runs: false until the event
  // loop turns, then whether a feed exists.
  QMetaObject::invokeMethod(
      this,
      [this] {
        setCanCheck(!m_configuration.feed.isEmpty() && !m_checking);
        scheduleAutomaticCheck();
      },
      Qt::QueuedConnection);
}

Updater::~Updater() = default;

void Updater::setCanCheck(bool canCheck) {
  if (canCheck == m_canCheck) return;
  m_canCheck = canCheck;
  Q_EMIT canCheckForUpdatesChanged();
}

void Updater::checkForUpdates() {
  if (!m_canCheck) return;
  startCheck(true);
}

void Updater::setAutomaticallyChecksForUpdates(bool automatic) {
  if (automatic == m_automatic) return;
  m_automatic = automatic;
  saveSettings();
  Q_EMIT automaticallyChecksForUpdatesChanged();
  scheduleAutomaticCheck();
}

// Rearms the single-shot timer. It fires at once when there is no last check or it is over a day
// old, and otherwise waits for the rest of the day. Example: a last check 20 hours ago leaves 4
// hours until due, so the timer waits 14 400 000 ms.
void Updater::scheduleAutomaticCheck() {
  m_automaticTimer.stop();
  if (!m_automatic || m_configuration.feed.isEmpty() || m_checking) return;
  const QDateTime now = m_configuration.now();
  qint64 waitMs = 0;
  if (m_lastCheck) {
    const QDateTime due = m_lastCheck->addSecs(kAutomaticIntervalSecs);
    // A last check "in the future" (the clock was set back) still waits a day
    // at most.
    waitMs = std::clamp<qint64>(now.msecsTo(due), 0, kAutomaticIntervalSecs * 1000);
  }
  m_automaticTimer.start(std::chrono::milliseconds(waitMs));
}

void Updater::startCheck(bool userInitiated) {
  if (m_checking || m_configuration.feed.isEmpty()) return;
  m_checking = true;
  m_automaticTimer.stop();
  setCanCheck(false);
  if (!m_network) m_network = new QNetworkAccessManager(this);

  QNetworkRequest request(m_configuration.feed);
  request.setHeader(QNetworkRequest::UserAgentHeader,
                    QStringLiteral("Tavelo/") + m_configuration.currentVersion);
  // Qt would otherwise name the user's language; the feed needs nothing of it.
  request.setRawHeader("Accept-Language", "*");
  // The reply is never read from or stored in the HTTP cache, and no cookies are sent or kept, so
  // each check asks the server afresh and leaves nothing behind.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(kTransferTimeoutMs);

  QNetworkReply* reply = m_network->get(request);
  // Shared by both handlers: it is set before abort() and read when finished arrives, to tell an
  // oversized feed from other errors.
  auto tooLarge = std::make_shared<bool>(false);
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge](qint64 received, qint64) {
    if (received > kMaxFeedBytes && !*tooLarge) {
      *tooLarge = true;
      reply->abort();
    }
  });
  // With this as context, destroying the Updater ends the connection, so finishCheck never runs on
  // a destroyed object.
  connect(reply, &QNetworkReply::finished, this,
          [this, reply, userInitiated, tooLarge] { finishCheck(reply, userInitiated, *tooLarge); });
}

// The order matters. The flag clears before setCanCheck and scheduleAutomaticCheck, which both
// refuse while it is set, and checkFinished is emitted before the result is presented.
void Updater::finishCheck(QNetworkReply* reply, bool userInitiated, bool tooLarge) {
  reply->deleteLater();
  UpdateCheckResult result;
  if (tooLarge) {
    // An abort for size also leaves an error on the reply, so it is tested first and reads as an
    // unreadable answer rather than a network fault.
    result = failure(malformedReason());
  } else if (reply->error() != QNetworkReply::NoError) {
    // A transfer timeout ends the reply as cancelled; nothing else cancels it.
    result = failure(networkReason(reply, reply->error() == QNetworkReply::OperationCanceledError));
  } else {
    result = resultFromFeed(reply->readAll(), m_configuration.currentVersion);
  }

  m_checking = false;
  // Failed checks count too, so a failing server is asked automatically at most once a day.
  m_lastCheck = m_configuration.now();
  saveSettings();
  Q_EMIT lastUpdateCheckDateChanged();
  setCanCheck(!m_configuration.feed.isEmpty());
  scheduleAutomaticCheck();
  Q_EMIT checkFinished(result, userInitiated);
  // An automatic check that found nothing new or failed stays silent.
  if (userInitiated || result.kind == UpdateCheckResult::Kind::newer) m_configuration.present(result);
}

// A missing or unreadable file keeps the defaults: automatic checks off and no last check. Invalid
// JSON gives an empty object, with the same result.
void Updater::loadSettings() {
  QFile file(m_configuration.settingsPath);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QJsonObject settings = QJsonDocument::fromJson(file.read(kMaxFeedBytes)).object();
  m_automatic = settings.value(kAutomaticKey).toBool(false);
  const QDateTime last = QDateTime::fromString(settings.value(kLastCheckKey).toString(), Qt::ISODateWithMs);
  if (last.isValid()) m_lastCheck = last;
}

void Updater::saveSettings() const {
  if (m_configuration.settingsPath.isEmpty()) return;
  QJsonObject settings;
  settings.insert(kAutomaticKey, m_automatic);
  if (m_lastCheck) settings.insert(kLastCheckKey, m_lastCheck->toUTC().toString(Qt::ISODateWithMs));
  QDir().mkpath(QFileInfo(m_configuration.settingsPath).absolutePath());
  // QSaveFile replaces the file only on commit, so a failed write leaves the old one whole; the
  // failure is only logged.
  QSaveFile file(m_configuration.settingsPath);
  if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(settings).toJson()) < 0 || !file.commit())
    qWarning("Tavelo: could not write the update settings to %s", qPrintable(m_configuration.settingsPath));
}

}  // namespace tavelo
