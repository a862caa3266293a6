// Folivo — multi-page TIFF editor.
// One Qt application object for the platform tests that need an event loop
// (network replies, timers), the program's path, or widgets and printers.
#pragma once

#include <QApplication>

namespace folivo {

inline void EnsureQtApp() {
  static int argc = 1;
  static char name[] = "platform_tests";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QApplication(argc, argv);
}

}  // namespace folivo
