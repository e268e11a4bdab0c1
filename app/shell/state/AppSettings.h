// AppSettings: the five values the user can change that outlive a run (the
// file-name pattern, the auto-filing threshold, the language-model switch and
// the two folder bookmarks). Read once at creation; every assignment writes
// the value back to the user defaults at once and notifies only when the value
// differs.
//
// Thread contract: GUI thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string_view>

#include "app/shell/state/UserDefaults.h"
#include "core/intake/OnDiskNames.h"

namespace tavelo {

// Every key the application reads from the user defaults.
namespace defaultsKey {
inline QString of(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }
inline const QString templatePattern = of(ondisk::settingsKey::templatePattern);
inline const QString confidenceThreshold = of(ondisk::settingsKey::confidenceThreshold);
inline const QString useModel = of(ondisk::settingsKey::useModel);
inline const QString inboxBookmark = of(ondisk::settingsKey::inboxBookmark);
inline const QString destinationBookmark = of(ondisk::settingsKey::destinationBookmark);
inline const QString demo = of(ondisk::settingsKey::demo);  // read once at launch, never written
}  // namespace defaultsKey

class AppSettings final : public QObject {
  Q_OBJECT

 public:
  explicit AppSettings(std::shared_ptr<UserDefaults> defaults, QObject* parent = nullptr);

  UserDefaults& defaults() const { return *m_defaults; }

  QString templatePattern() const { return m_templatePattern; }
  void setTemplatePattern(const QString& pattern);

  double threshold() const { return m_threshold; }
  void setThreshold(double threshold);

  bool useModel() const { return m_useModel; }
  void setUseModel(bool useModel);

  std::optional<QByteArray> inboxBookmark() const { return m_inboxBookmark; }
  void setInboxBookmark(const std::optional<QByteArray>& data);

  std::optional<QByteArray> destinationBookmark() const { return m_destinationBookmark; }
  void setDestinationBookmark(const std::optional<QByteArray>& data);

  // The French message for a pattern that does not parse; nothing when it does.
  std::optional<QString> templateError() const;

 Q_SIGNALS:
  void templatePatternChanged();
  void thresholdChanged();
  void useModelChanged();
  void inboxBookmarkChanged();
  void destinationBookmarkChanged();

 private:
  std::shared_ptr<UserDefaults> m_defaults;
  QString m_templatePattern;
  double m_threshold = 0.8;
  bool m_useModel = true;
  std::optional<QByteArray> m_inboxBookmark;
  std::optional<QByteArray> m_destinationBookmark;
};

}  // namespace tavelo
