/*
 * Loads each setting from UserDefaults at creation. A stored value of the wrong type, or a missing
 * one, falls back to a default. Bookmarks are stored or removed through one helper. templateError
 * reparses the current pattern on each call and maps each parse error kind to a translated
 * message.
 */
#include "app/shell/state/AppSettings.h"

#include <QMetaType>

#include "core/filing/RenameTemplate.h"

namespace tavelo {

namespace {

// Only a stored QByteArray counts; a string or any other type reads as no bookmark.
std::optional<QByteArray> bytesValue(const QVariant& value) {
  if (value.typeId() == QMetaType::QByteArray) return value.toByteArray();
  return std::nullopt;
}

}  // namespace

AppSettings::AppSettings(std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults)) {
  const QVariant pattern = m_defaults->value(defaultsKey::templatePattern);
  // Only a string is taken; a missing value or any other type gives the built-in default pattern.
  m_templatePattern = pattern.typeId() == QMetaType::QString
                          ? pattern.toString()
                          : QString::fromStdString(std::string(RenameTemplate::defaultPattern));

  // Anything that is not a number counts as 0, and 0 or less falls back to 0.8.
  const QVariant threshold = m_defaults->value(defaultsKey::confidenceThreshold);
  const double stored = threshold.typeId() == QMetaType::Double ? threshold.toDouble() : 0.0;
  m_threshold = stored > 0 ? stored : 0.8;

  const QVariant useModel = m_defaults->value(defaultsKey::useModel);
  // A missing or non-bool value turns the model on.
  m_useModel = useModel.typeId() == QMetaType::Bool ? useModel.toBool() : true;

  // Through the setters, so a key that held something other than bytes goes.
  setInboxBookmark(bytesValue(m_defaults->value(defaultsKey::inboxBookmark)));
  setDestinationBookmark(bytesValue(m_defaults->value(defaultsKey::destinationBookmark)));
}

void AppSettings::setTemplatePattern(const QString& pattern) {
  // Writes even when unchanged, so the defaults end up holding the in-memory value; only a real
  // change signals.
  const bool changed = pattern != m_templatePattern;
  m_templatePattern = pattern;
  m_defaults->setValue(defaultsKey::templatePattern, pattern);
  if (changed) Q_EMIT templatePatternChanged();
}

void AppSettings::setThreshold(double threshold) {
  const bool changed = threshold != m_threshold;
  m_threshold = threshold;
  m_defaults->setValue(defaultsKey::confidenceThreshold, threshold);
  if (changed) Q_EMIT thresholdChanged();
}

void AppSettings::setUseModel(bool useModel) {
  const bool changed = useModel != m_useModel;
  m_useModel = useModel;
  m_defaults->setValue(defaultsKey::useModel, useModel);
  if (changed) Q_EMIT useModelChanged();
}

namespace {

// Stores or removes a bookmark key; says whether the value changed.
bool writeBookmark(UserDefaults& defaults, const QString& key, std::optional<QByteArray>& field,
                   const std::optional<QByteArray>& data) {
  // Two empty optionals compare equal, so clearing an already empty bookmark reports no change,
  // though the key is still removed.
  const bool changed = data != field;
  field = data;
  if (data) {
    defaults.setValue(key, *data);
  } else {
    // No bookmark removes the key rather than storing empty bytes, so bytesValue reads it back as
    // nothing.
    defaults.remove(key);
  }
  return changed;
}

}  // namespace

void AppSettings::setInboxBookmark(const std::optional<QByteArray>& data) {
  if (writeBookmark(*m_defaults, defaultsKey::inboxBookmark, m_inboxBookmark, data)) Q_EMIT inboxBookmarkChanged();
}

void AppSettings::setDestinationBookmark(const std::optional<QByteArray>& data) {
  if (writeBookmark(*m_defaults, defaultsKey::destinationBookmark, m_destinationBookmark, data)) {
    Q_EMIT destinationBookmarkChanged();
  }
}

std::optional<QString> AppSettings::templateError() const {
  // Parsed on each call rather than cached, so the message always matches the current pattern.
  const auto parsed = RenameTemplate::parsePattern(m_templatePattern.toStdString());
  if (parsed) return std::nullopt;
  const RenameTemplateError& error = parsed.error();
  switch (error.kind) {
    case RenameTemplateError::Kind::unbalancedBraces:
      return tr("Accolades non appariées");
    case RenameTemplateError::Kind::missingExtensionToken:
      return tr("Le modèle doit se terminer par .{ext}");
    case RenameTemplateError::Kind::emptyPattern:
      return tr("Modèle vide");
    case RenameTemplateError::Kind::unknownToken:
      return tr("Jeton inconnu : {") + QString::fromStdString(error.name) + tr("}");
  }
  // Reached only for a Kind value none of the cases above covers.
  return std::nullopt;
}

}  // namespace tavelo
