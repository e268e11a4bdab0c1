// Tavelo's desktop program: one process per store (a second launch brings the
// running window back and exits), Qt's own texts in French, the application
// object and its main window.
#include <QApplication>
#include <QLocale>
#include <QMessageBox>

#include "app/screens/common/Formatting.h"
#include "app/shell/state/BuildConfig.h"
#include "app/shell/window/MainWindow.h"
#include "app/shell/window/TaveloApp.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tavelo"));
  QApplication::setApplicationVersion(QString::fromUtf8(tavelo::buildconfig::kVersion));
  QGuiApplication::setDesktopFileName(QStringLiteral("tavelo"));
  tavelo::installQtFrenchTranslation(application);
  // Qt's own widgets (the folder and save dialogs, date fields) format in the
  // application's locale too: French, in the user's region.
  QLocale::setDefault(QLocale(QString::fromStdString(tavelo::appLocale())));

  tavelo::TaveloApp tavelo;

  // Claimed before the window shows, since showing it opens the store.
  switch (tavelo.claimStore()) {
    case tavelo::TaveloApp::Launch::run:
      break;
    case tavelo::TaveloApp::Launch::handedOver:
      return 0;  // the running Tavelo shows its window
    case tavelo::TaveloApp::Launch::unanswered:
      // Two processes over one journal would undo each other's recovery.
      QMessageBox::warning(nullptr, QCoreApplication::translate("main", "Tavelo"),
                           QCoreApplication::translate("main",
                                                       "Tavelo est déjà ouvert mais ne répond pas. "
                                                       "Fermez-le, puis relancez Tavelo."));
      return 1;
  }

  tavelo.showMainWindow();
  const int status = application.exec();
  // The quit command ends the process within a second, lock and all,
  // whatever the work in hand is doing.
  tavelo.endProcess(status);
}
