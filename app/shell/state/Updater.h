// Updater: finds out whether a newer Tavelo exists. On Linux a program does not
// replace itself (the user installs new versions the way Tavelo was
// installed), so the service only asks: one HTTPS GET of a small JSON feed,
// {"version": "1.3.0", "page": "https://…"}, whose address is fixed when the
// program is built. The request carries nothing but the program's version in
// its User-Agent; nothing is downloaded or installed.
//
// A check runs when the user asks (`checkForUpdates`) or, only when the user
// turned automatic checks on, at most once a day. The result of a check the
// user asked for is always shown; an automatic check speaks up only when a
// newer version exists. The automatic-check setting and the date of the last
// check live in the service's own file (updates.json in Tavelo's configuration
// folder), not in the application's settings. While automatic checks are off
// and the user asks nothing, no request is ever made.
//
// `canCheckForUpdates` is false when the object is made, becomes true on the
// next turn of the event loop when a feed address exists, and is false while a
// check is in flight; without a feed address it stays false.
//
// Thread contract: GUI thread only (construction, every method, every signal).
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <optional>

#include "app/shell/state/UpdateControls.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace tavelo {

struct UpdateCheckResult {
  enum class Kind { upToDate, newer, failed };

  Kind kind = Kind::failed;
  QString latestVersion;  // newer: the feed's version
  QUrl page;              // newer: where the user finds it
  QString reason;         // failed: why, in French, a sentence ending with a full stop

  friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

// The dialog's message for a result: "Tavelo est à jour.", "Tavelo 1.3.0 est
// disponible (vous avez la version 1.2.0).", or "La recherche de mises à jour a
// échoué : " followed by the reason.
QString updateResultText(const UpdateCheckResult& result, const QString& currentVersion);

// Shows a result in a non-blocking dialog titled "Tavelo"; a newer version
// offers "Ouvrir la page" (opens the page in the browser) and "Plus tard".
void showUpdateResultDialog(const UpdateCheckResult& result, const QString& currentVersion);

class Updater final : public UpdateControls {
  Q_OBJECT

 public:
  struct Configuration {
    QUrl feed;                       // empty: no check can start
    QString currentVersion;          // compared with the feed's version, sent in the User-Agent
    QString settingsPath;            // the service's own settings file
    std::function<QDateTime()> now;  // the current time
    // Shows a result; the default opens `showUpdateResultDialog`.
    std::function<void(const UpdateCheckResult&)> present;
  };

  // The build's feed address and version (BuildConfig.h), $XDG_CONFIG_HOME/Tavelo/updates.json,
  // the system clock and the dialogs.
  static Configuration defaultConfiguration();

  explicit Updater(Configuration configuration = defaultConfiguration(), QObject* parent = nullptr);
  ~Updater() override;

  bool canCheckForUpdates() const override { return m_canCheck; }
  bool hasUpdateFeed() const override { return !m_configuration.feed.isEmpty(); }
  // A check the user asked for; does nothing while `canCheckForUpdates` is false.
  void checkForUpdates() override;

  bool automaticallyChecksForUpdates() const override { return m_automatic; }
  void setAutomaticallyChecksForUpdates(bool automatic) override;

  // When the last check (asked for or automatic) was made; missing before the first.
  std::optional<QDateTime> lastUpdateCheckDate() const override { return m_lastCheck; }

  QString currentVersion() const { return m_configuration.currentVersion; }

 Q_SIGNALS:
  // Every finished check, before its result is presented.
  void checkFinished(const tavelo::UpdateCheckResult& result, bool userInitiated);

 private:
  void setCanCheck(bool canCheck);
  void startCheck(bool userInitiated);
  void finishCheck(QNetworkReply* reply, bool userInitiated, bool tooLarge);
  void scheduleAutomaticCheck();
  void loadSettings();
  void saveSettings() const;

  Configuration m_configuration;
  QNetworkAccessManager* m_network = nullptr;  // made on the first check
  QTimer m_automaticTimer;
  bool m_canCheck = false;
  bool m_checking = false;
  bool m_automatic = false;
  std::optional<QDateTime> m_lastCheck;
};

}  // namespace tavelo
