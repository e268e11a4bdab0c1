// Shared by the application's tests: a private home for each test program
// (HOME and the XDG folders point into a temporary folder, so the real user's
// defaults and store are never touched).
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace tavelo::testing {

class PrivateHome {
 public:
  PrivateHome();

  QString path() const { return m_dir.path(); }

 private:
  QTemporaryDir m_dir;
};

}  // namespace tavelo::testing
