/*
 * Shows a file in the desktop's file manager by calling ShowItems on the session bus's
 * org.freedesktop.FileManager1 service. When there is no session bus, or the call comes back as an
 * error, it opens the file's parent folder through QDesktopServices instead. The call is
 * asynchronous, and its watcher deletes itself once the reply is handled. desktopFileRevealer
 * hands out one function-local static instance.
 */
#include "app/screens/common/FileRevealer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace tavelo {

namespace {

void openContainingFolder(const QString& file) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}

}  // namespace

void DesktopFileRevealer::reveal(const std::filesystem::path& file) {
  const QString path = QString::fromStdString(file.string());
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openContainingFolder(path);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of file URIs and a startup id; the empty string passes no startup id.
  call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
  // Asynchronous: a file manager that is slow to start must not hold the window.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  // The path is captured by value because the caller's argument may be gone by the time the reply
  // arrives.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher* finished) {
    if (finished->isError()) openContainingFolder(path);
    finished->deleteLater();
  });
}

FileRevealing& desktopFileRevealer() {
  static DesktopFileRevealer revealer;
  return revealer;
}

}  // namespace tavelo
