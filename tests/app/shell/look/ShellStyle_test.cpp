// The looks that follow the palette: the bundled symbols take the text colour
// around them (or keep the colour that means something), and under a dark
// palette text and date fields keep a border that shows.
#include <QApplication>
#include <QDateEdit>
#include <QFrame>
#include <QLineEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "app/shell/look/Icons.h"
#include "app/shell/look/ShellStyle.h"
#include "tests/app/support/AppTestSupport.h"

using namespace tavelo;

namespace {

// A dark palette as GTK's Adwaita dark gives it, with a highlighted text
// colour of its own so that the modes can be told apart.
QPalette darkPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
  palette.setColor(QPalette::WindowText, QColor(0xff, 0xff, 0xff));
  palette.setColor(QPalette::Base, QColor(0x2d, 0x2d, 0x2d));
  palette.setColor(QPalette::AlternateBase, QColor(0x30, 0x30, 0x30));
  palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  palette.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
  palette.setColor(QPalette::ButtonText, QColor(0xff, 0xff, 0xff));
  palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
  palette.setColor(QPalette::HighlightedText, QColor(0xfa, 0xf0, 0x10));
  palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  return palette;
}

double luminance(const QColor& colour) {
  auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The contrast ratio of two colours (1 to 21).
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colours of the drawn (nearly opaque) pixels of a pixmap.
QSet<QRgb> drawnColours(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel.alpha() == 255) colours.insert(pixel.rgb());
    }
  return colours;
}

// The colour of a field's left edge, halfway down, as drawn inside a box
// filled with the base colour (the review form's fields sit in one).
QColor leftEdgeOf(QWidget* field) {
  QWidget* box = field->parentWidget();
  const QImage image = box->grab().toImage();
  const qreal ratio = image.devicePixelRatio();
  const QPoint edge(field->x(), field->y() + field->height() / 2);
  return image.pixelColor(QPoint(int(edge.x() * ratio), int(edge.y() * ratio)));
}

}  // namespace

class ShellStyleTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    // No icon theme at all: the bundled symbols stand in, as on a bare X server.
    QIcon::setThemeSearchPaths({});
    QIcon::setFallbackSearchPaths({});
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  }

  void cleanup() { QApplication::setPalette(QApplication::style()->standardPalette()); }

  // Fault: the bundled symbols were filled #3d3d3d whatever the palette, and
  // all but vanished on a dark one.
  void bundledSymbolsTakeThePalettesTextColour() {
    const QPalette dark = darkPalette();
    QApplication::setPalette(dark);
    for (const char* name : {"tray", "archivebox", "folder", "doc.text.magnifyingglass", "square.and.arrow.up"}) {
      const QIcon icon = symbolIcon(QString::fromLatin1(name));
      QVERIFY2(!icon.isNull(), name);
      QCOMPARE(drawnColours(icon.pixmap(QSize(32, 32), 1.0, QIcon::Normal)), QSet<QRgb>{dark.color(QPalette::Text).rgb()});
      QCOMPARE(drawnColours(icon.pixmap(QSize(32, 32), 1.0, QIcon::Selected)),
               QSet<QRgb>{dark.color(QPalette::HighlightedText).rgb()});
      QCOMPARE(drawnColours(icon.pixmap(QSize(32, 32), 1.0, QIcon::Disabled)),
               QSet<QRgb>{dark.color(QPalette::Disabled, QPalette::Text).rgb()});
    }
    // The palette is read when the symbol is drawn: a light one afterwards
    // gets dark symbols from the same icon.
    const QIcon tray = symbolIcon(QStringLiteral("tray"));
    QApplication::setPalette(QApplication::style()->standardPalette());
    QCOMPARE(drawnColours(tray.pixmap(QSize(32, 32), 1.0, QIcon::Normal)),
             QSet<QRgb>{QApplication::palette().color(QPalette::Text).rgb()});
  }

  // The symbols whose colour means something keep it, on a selected row too.
  void colouredSymbolsKeepTheirColourWhenSelected() {
    QApplication::setPalette(darkPalette());
    const QColor orange = style::warningColor();
    const QIcon warning = symbolIcon(QStringLiteral("exclamationmark.triangle"), orange);
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected})
      QCOMPARE(drawnColours(warning.pixmap(QSize(24, 24), 1.0, mode)), QSet<QRgb>{orange.rgb()});
    // The program's own icon keeps its own colours.
    QVERIFY(drawnColours(symbolIcon(QStringLiteral("tavelo")).pixmap(QSize(64, 64), 1.0)).size() > 1);
  }

  // Fault: under a dark palette the fields' border was drawn darker than the
  // window, all but invisible on the form's box.
  void fieldsKeepAVisibleBorderUnderADarkPalette() {
    style::installApplicationStyle();
    QStyle* installed = QApplication::style();
    style::installApplicationStyle();  // once is enough; again changes nothing
    QCOMPARE(QApplication::style(), installed);
    const QPalette dark = darkPalette();
    QApplication::setPalette(dark);
    QFrame box;
    box.setAutoFillBackground(true);
    box.setBackgroundRole(QPalette::Base);
    auto* layout = new QVBoxLayout(&box);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* text = new QLineEdit(QStringLiteral("Boulangerie Martin"), &box);
    auto* date = new QDateEdit(QDate(2026, 9, 2), &box);
    auto* other = new QLineEdit(&box);  // holds the focus, away from the two
    layout->addWidget(text);
    layout->addWidget(date);
    layout->addWidget(other);
    box.resize(300, 140);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    other->setFocus();
    const QColor base = dark.color(QPalette::Base);
    for (QWidget* field : {static_cast<QWidget*>(text), static_cast<QWidget*>(date)}) {
      const QColor edge = leftEdgeOf(field);
      QVERIFY2(contrast(edge, base) >= 3.0,
               qPrintable(QStringLiteral("%1: edge %2 on %3").arg(field->metaObject()->className(), edge.name(),
                                                                  base.name())));
    }
  }

  // A light palette is drawn as the style draws it.
  void aLightPaletteIsLeftAsItIs() {
    style::installApplicationStyle();
    QApplication::setPalette(QApplication::style()->standardPalette());
    const std::unique_ptr<QStyle> plain(QStyleFactory::create(QStringLiteral("Fusion")));
    QFrame box;
    auto* layout = new QVBoxLayout(&box);
    auto* ours = new QLineEdit(QStringLiteral("Free"), &box);
    auto* theirs = new QLineEdit(QStringLiteral("Free"), &box);
    theirs->setStyle(plain.get());
    for (QLineEdit* field : {ours, theirs}) field->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(ours);
    layout->addWidget(theirs);
    box.resize(300, 100);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(ours->grab().toImage(), theirs->grab().toImage());
  }
};

int main(int argc, char** argv) {
  tavelo::testing::PrivateHome home;
  QApplication application(argc, argv);
  ShellStyleTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ShellStyle_test.moc"
