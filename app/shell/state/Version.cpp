/*
 * Builds the shown version by trimming each part and putting "?" for an empty one: " 1.2 " with ""
 * gives "1.2 (?)".
 */
#include "app/shell/state/Version.h"

#include "app/shell/state/BuildConfig.h"

namespace tavelo {

QString formatVersionText(const QString& version, const QString& buildNumber) {
  const auto partOrQuestionMark = [](const QString& text) {
    const QString part = text.trimmed();
    return part.isEmpty() ? QStringLiteral("?") : part;
  };
  return partOrQuestionMark(version) + QStringLiteral(" (") + partOrQuestionMark(buildNumber) + QStringLiteral(")");
}

QString versionText() {
  return formatVersionText(QString::fromUtf8(buildconfig::kVersion), QString::fromUtf8(buildconfig::kBuildNumber));
}

}  // namespace tavelo
