// Tavelo's desktop program: the application object, Qt's French texts, the
// main window.
#include <QApplication>

#include "app/shell/TaveloApp.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tavelo"));
  QApplication::setApplicationVersion(QStringLiteral(TAVELO_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("tavelo"));
  tavelo::installQtFrenchTranslation(application);

  tavelo::TaveloApp tavelo;
  // Single instance: once the instance guard exists, a second launch hands
  // over to this one, whose guard's showRequested() is connected to
  // tavelo.showMainWindow().
  tavelo.showMainWindow();
  return application.exec();
}
