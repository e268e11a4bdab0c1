/*
 * Builds the version text shown to the user from the configured version and build number. Each
 * part is trimmed and becomes "?" when empty.
 */
#include "app/shell/Version.h"

#include "app/shell/BuildConfig.h"

namespace tavelo {

namespace {

QString partOrQuestionMark(const char* text) {
  const QString part = QString::fromUtf8(text).trimmed();
  return part.isEmpty() ? QStringLiteral("?") : part;
}

}  // namespace

QString versionText() {
  return partOrQuestionMark(TAVELO_VERSION) + QStringLiteral(" (") + partOrQuestionMark(buildconfig::kBuildNumber) +
         QStringLiteral(")");
}

}  // namespace tavelo
