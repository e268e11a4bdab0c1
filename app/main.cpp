// Tavelo's desktop program. Placeholder until the main window lands.
#include <QApplication>

#include "app/shell/AppState.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  application.setApplicationName(QStringLiteral("Tavelo"));
  tavelo::AppState state;
  return 0;
}
