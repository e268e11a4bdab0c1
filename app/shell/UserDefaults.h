// UserDefaults: the per-user key-value store that keeps the application's
// settings between runs. Values keep their type: text, number, Boolean or
// bytes (anything else a hand-edited file may hold comes back as it is, and
// readers treat it as unusable).
//
// JsonUserDefaults keeps them in one JSON object,
// $XDG_CONFIG_HOME/Tavelo/defaults.json, written atomically after every change:
// Booleans as true/false, numbers as numbers, text as strings, bytes as
// {"$bytes": "<base64>"}. MemoryUserDefaults is the same store without a file.
//
// Thread contract: GUI thread only.
#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

namespace tavelo {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;

  // An invalid QVariant when the key is absent. Otherwise a QString, double,
  // bool or QByteArray; other JSON values come back as QVariantList/QVariantMap
  // or a null QVariant of type std::nullptr_t.
  virtual QVariant value(const QString& key) const = 0;
  virtual void setValue(const QString& key, const QVariant& value) = 0;
  virtual void remove(const QString& key) = 0;
};

class MemoryUserDefaults final : public UserDefaults {
 public:
  QVariant value(const QString& key) const override { return m_values.value(key); }
  void setValue(const QString& key, const QVariant& value) override { m_values.insert(key, value); }
  void remove(const QString& key) override { m_values.remove(key); }

 private:
  QHash<QString, QVariant> m_values;
};

}  // namespace tavelo
