// Icons by symbol name ("tray", "archivebox", "exclamationmark.triangle", …).
// Each name maps to a freedesktop icon name taken from the desktop's theme;
// where the theme has none (a bare X server has no theme at all), the SVG of
// the same symbol bundled with the program stands in.
#pragma once

#include <QIcon>
#include <QString>

namespace tavelo {

QIcon symbolIcon(const QString& symbolName);

}  // namespace tavelo
