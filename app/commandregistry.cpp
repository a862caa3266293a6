// Folivo — multi-page TIFF editor.
#include "app/commandregistry.h"

#include <stdexcept>

namespace folivo {

void TCommandRegistry::Add(const QString& handler, TCommand command) {
  if (commands_.contains(handler))
    throw std::logic_error("command registered twice: " + handler.toStdString());
  commands_.insert(handler, std::move(command));
}

void TCommandRegistry::Add(const QString& handler, std::function<void()> command) {
  Add(handler, TCommand([command = std::move(command)](int) { command(); }));
}

const QStringList& PendingHandlers() {
  static const QStringList pending = {};
  return pending;
}

}  // namespace folivo
