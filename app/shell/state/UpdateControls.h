// UpdateControls: what the settings window's update tab needs of the update
// service: whether a check can start now, a user-initiated check, the
// automatic-check setting (kept by the service itself) and the date of the
// last check. The service adapts itself to this; tests stand in for it.
//
// Thread contract: GUI thread only; the signals are emitted there.
#pragma once

#include <QDateTime>
#include <QObject>
#include <optional>

namespace tavelo {

class UpdateControls : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~UpdateControls() override = default;

  virtual bool canCheckForUpdates() const = 0;
  // Whether this build knows where to ask at all. Without it no check can
  // ever start, automatic or not.
  virtual bool hasUpdateFeed() const = 0;
  // A check the user asked for; the service shows its result itself.
  virtual void checkForUpdates() = 0;
  virtual bool automaticallyChecksForUpdates() const = 0;
  virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
  // Missing when the service never checked.
  virtual std::optional<QDateTime> lastUpdateCheckDate() const = 0;

 Q_SIGNALS:
  void canCheckForUpdatesChanged();
  void automaticallyChecksForUpdatesChanged();
  void lastUpdateCheckDateChanged();
};

}  // namespace tavelo
