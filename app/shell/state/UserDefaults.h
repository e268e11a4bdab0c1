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
// A file that cannot be read or parsed reads as empty and is never written
// over: before the first change is saved it is moved aside, under a free name
// "defaults.json.illisible" ("-2", "-3"… when taken), and problem() says so.
// A change that cannot be saved stays in memory for the run; problem() then
// says why.
//
// Thread contract: GUI thread only.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <optional>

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

class JsonUserDefaults final : public UserDefaults {
 public:
  // The user's file, $XDG_CONFIG_HOME/Tavelo/defaults.json.
  JsonUserDefaults();
  // REQUIRES: `file` is an absolute path.
  explicit JsonUserDefaults(QString file);

  static QString defaultLocation();

  QVariant value(const QString& key) const override;
  void setValue(const QString& key, const QVariant& value) override;
  void remove(const QString& key) override;

  QString fileName() const { return m_file; }
  // What went wrong with the file, in French, if anything did.
  std::optional<QString> problem() const { return m_problem; }

 private:
  void load();
  void save();

  QString m_file;
  QJsonObject m_values;
  bool m_unreadable = false;  // the file on disk could not be read: move it aside first
  std::optional<QString> m_problem;
};

}  // namespace tavelo
