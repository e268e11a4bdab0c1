// Small shared looks of the shell's screens: the text colours and fonts the
// views name (secondary, tertiary, caption, callout, headline), tinted
// symbol pixmaps, and the application's style (the platform's own, with text
// fields that keep a visible border under a dark palette).
//
// Thread contract: GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class QWidget;
class QLabel;
class QPalette;

namespace tavelo::style {

QColor secondaryTextColor(const QWidget& widget);
QColor tertiaryTextColor(const QWidget& widget);
QColor accentColor(const QWidget& widget);
QColor warningColor();

// Sets the label's text colour through its palette.
void setTextColor(QLabel& label, const QColor& color);

QFont captionFont(const QFont& base);         // a size below the body
QFont smallCaptionFont(const QFont& base);    // two sizes below
QFont calloutFont(const QFont& base);         // a little smaller than the body
QFont headlineFont(const QFont& base);        // body size, semibold
QFont largeTitleFont(const QFont& base);      // the screen's title, semibold

// The symbol's icon at `size` pixels, painted in `color` when given.
QPixmap symbolPixmap(const QString& symbolName, int size, const QColor& color = QColor());

// Whether the palette shows light text on a dark window.
bool isDarkPalette(const QPalette& palette);

// The border drawn around text fields under a dark palette: the text colour
// faded into the window's, clear of both the window and the fields' base.
QColor darkFieldBorderColor(const QPalette& palette);

// Puts the application's style in place: the current style (the platform
// theme's or Qt's), except that under a dark palette text fields and date
// fields keep a visible border; some styles derive it from the window colour
// made darker, which leaves it all but invisible there. Once per application;
// further calls change nothing.
void installApplicationStyle();

}  // namespace tavelo::style
