// The application's version as shown to the user: the project's version, then
// the build number fixed at build time in parentheses ("0.1.0 (42)"). An
// empty part reads "?".
#pragma once

#include <QString>

#ifndef TAVELO_VERSION
#define TAVELO_VERSION ""
#endif
#ifndef TAVELO_BUILD_NUMBER
#define TAVELO_BUILD_NUMBER ""
#endif

namespace tavelo {

// The rule of versionText() for any two parts.
inline QString formatVersionText(const QString& version, const QString& buildNumber) {
  const QString unknown = QStringLiteral("?");
  return (version.isEmpty() ? unknown : version) + QStringLiteral(" (") + (buildNumber.isEmpty() ? unknown : buildNumber) +
         QStringLiteral(")");
}

inline QString versionText() {
  return formatVersionText(QStringLiteral(TAVELO_VERSION), QStringLiteral(TAVELO_BUILD_NUMBER));
}

}  // namespace tavelo
