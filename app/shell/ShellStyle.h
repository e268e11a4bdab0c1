// Small shared looks of the shell's screens: the text colours and fonts the
// views name (secondary, tertiary, caption, callout, headline) and tinted
// symbol pixmaps.
//
// Thread contract: GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class QWidget;
class QLabel;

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

}  // namespace tavelo::style
