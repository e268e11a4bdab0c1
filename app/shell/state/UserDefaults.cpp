/*
 * Keeps the settings as a QJsonObject in memory, filled once by load() at construction and written
 * whole by save() after every change. fromJson and toJson translate between the stored JSON and
 * the QVariants that callers use, with bytes wrapped in a one-key object. m_unreadable, set by
 * load(), makes the first save move the old file aside before writing; m_problem holds the latest
 * message.
 */
#include "app/shell/state/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace tavelo {

namespace {

// A message for the user, looked up with its French text as the key.
QString translated(const char* text) { return QCoreApplication::translate("tavelo::UserDefaults", text); }

const QString kBytesTag = QStringLiteral("$bytes");

QVariant fromJson(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Bool: return value.toBool();
    case QJsonValue::Double: return value.toDouble();
    case QJsonValue::String: return value.toString();
    case QJsonValue::Null: return QVariant::fromValue(nullptr);
    case QJsonValue::Object: {
      const QJsonObject object = value.toObject();
      // Only an object whose single key is "$bytes" with a string value reads as bytes. {"$bytes":
      // "x", "a": 1} comes back as a map.
      if (object.size() == 1 && object.value(kBytesTag).isString())
        return QByteArray::fromBase64(object.value(kBytesTag).toString().toLatin1());
      return object.toVariantMap();
    }
    case QJsonValue::Array: return value.toArray().toVariantList();
    case QJsonValue::Undefined: break;
  }
  return {};
}

QJsonValue toJson(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::QByteArray:
      return QJsonObject{{kBytesTag, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QString: return value.toString();
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    // Every integer type is stored as a JSON double, so it reads back as a double: an int 42
    // returns as 42.0.
    case QMetaType::ULongLong: return value.toDouble();
    default: return QJsonValue::fromVariant(value);
  }
}

// A name beside `file` that nothing uses yet.
QString freeNameBeside(const QString& file, const QString& suffix) {
  QString candidate = file + suffix;
  // Tries defaults.json.illisible first, then adds -2, -3 and so on. With the first two names
  // taken, the file goes to defaults.json.illisible-3.
  for (int n = 2; QFileInfo::exists(candidate); ++n) candidate = file + suffix + QLatin1Char('-') + QString::number(n);
  return candidate;
}

}  // namespace

JsonUserDefaults::JsonUserDefaults() : JsonUserDefaults(defaultLocation()) {}

JsonUserDefaults::JsonUserDefaults(QString file) : m_file(std::move(file)) { load(); }

QString JsonUserDefaults::defaultLocation() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Tavelo/defaults.json");
}

void JsonUserDefaults::load() {
  QFile file(m_file);
  // A missing file is not a problem: the store starts empty.
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    m_unreadable = true;
    m_problem = translated("Les réglages « %1 » sont illisibles : %2.").arg(m_file, file.errorString());
    return;
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    m_unreadable = true;
    m_problem = translated("Les réglages « %1 » sont illisibles ; ils seront mis de côté et remplacés.").arg(m_file);
    return;
  }
  m_values = document.object();
}

QVariant JsonUserDefaults::value(const QString& key) const {
  const auto found = m_values.constFind(key);
  if (found == m_values.constEnd()) return {};
  return fromJson(*found);
}

void JsonUserDefaults::setValue(const QString& key, const QVariant& value) {
  // Each change is saved at once; if the save fails, the value stays in memory and only problem()
  // changes.
  m_values.insert(key, toJson(value));
  save();
}

void JsonUserDefaults::remove(const QString& key) {
  // Removing a key that is absent writes nothing.
  if (!m_values.contains(key)) return;
  m_values.remove(key);
  save();
}

void JsonUserDefaults::save() {
  const QFileInfo info(m_file);
  // Every later step needs the folder, so a failure to create it stops here, before the file is
  // moved or written.
  if (!QDir().mkpath(info.absolutePath())) {
    m_problem = translated("Impossible de créer le dossier « %1 » des réglages.").arg(info.absolutePath());
    return;
  }
  if (m_unreadable) {
    // Whatever the user had there is kept, never written over.
    const QString aside = freeNameBeside(m_file, QStringLiteral(".illisible"));
    // The file may have gone since load(); then nothing is moved and the store is simply written.
    if (QFile::exists(m_file) && !QFile::rename(m_file, aside)) {
      m_problem = translated("Les réglages « %1 » sont illisibles et n'ont pas pu être mis de côté ; "
                             "les changements ne sont pas enregistrés.")
                      .arg(m_file);
      return;
    }
    // Cleared only after a successful move, so a failed rename is tried again on the next save and
    // the unread file is never overwritten.
    m_unreadable = false;
    m_problem = translated("Les réglages illisibles ont été mis de côté dans « %1 ».").arg(aside);
  }
  QSaveFile file(m_file);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(QJsonDocument(m_values).toJson(QJsonDocument::Indented)) < 0 || !file.commit()) {
    m_problem = translated("Impossible d'enregistrer les réglages dans « %1 » : %2.").arg(m_file, file.errorString());
  }
}

}  // namespace tavelo
