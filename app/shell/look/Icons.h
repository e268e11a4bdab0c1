// Icons by symbol name ("tray", "archivebox", "exclamationmark.triangle", …).
// Each name maps to a freedesktop icon name taken from the desktop's theme;
// where the theme has none (a bare X server has no theme at all), the SVG of
// the same symbol bundled with the program stands in.
//
// The bundled symbols are single-colour shapes drawn in the colour of the
// text around them, read from the application palette when they are drawn: a
// dark palette gets light symbols. A symbol whose colour means something
// (the accent, green, orange, red) is asked for with that colour and keeps it
// in every state, a selected row included.
//
// Thread contract: GUI thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace tavelo {

// The symbol in the palette's text colour: Text normally, HighlightedText in
// the Selected mode (a selected row), the disabled Text colour when disabled.
// The desktop theme's icon when it has one.
QIcon symbolIcon(const QString& symbolName);

// The bundled symbol in `color` in every mode (a little faded when disabled);
// the theme's icon is not used, since its colours would not say the same.
QIcon symbolIcon(const QString& symbolName, const QColor& color);

}  // namespace tavelo
