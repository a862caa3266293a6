// Folivo — multi-page TIFF editor.
// One Qt application object for the platform tests that need an event loop
// (network replies, timers) or the program's path.
#pragma once

#include <QCoreApplication>

namespace folivo {

inline void EnsureQtApp() {
  static int argc = 1;
  static char name[] = "platform_tests";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
}

}  // namespace folivo
