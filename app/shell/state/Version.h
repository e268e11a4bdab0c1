// The program's version as shown to the user.
//
// Thread contract: any thread (pure functions over build-time constants).
#pragma once

#include <QString>

namespace tavelo {

// "<version> (<build number>)", for example "0.1.0 (42)". Both parts are fixed
// when the program is built (the project version and the TAVELO_BUILD_NUMBER
// cache variable); a part left empty reads "?".
QString versionText();

// The same rule for any two parts.
QString formatVersionText(const QString& version, const QString& buildNumber);

}  // namespace tavelo
