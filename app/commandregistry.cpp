// Folivo — multi-page TIFF editor.
#include "app/commandregistry.h"

#include <new>
#include <stdexcept>

#include "formats/errors.h"
#include "platform/errortext.h"

namespace folivo {

void TCommandRegistry::Add(const QString& handler, TCommand command) {
  // Without this check QHash::insert would silently replace the first command with the second.
  if (commands_.contains(handler))
    throw std::logic_error("command registered twice: " + handler.toStdString());
  commands_.insert(handler, std::move(command));
}

void TCommandRegistry::Add(const QString& handler, std::function<void()> command) {
  // The tag the control passes is dropped, so a command that takes no tag fits TCommand.
  Add(handler, TCommand([command = std::move(command)](int) { command(); }));
}

TCommand TCommandRegistry::Find(const QString& handler) const {
  TCommand command = commands_.value(handler);
  // With no command, or no report set, the stored function comes back unwrapped and its errors
  // reach the caller.
  if (!command || !report_) return command;
  // Only the two caught kinds end here; any other exception still leaves the wrapper.
  return [command, report = report_](int tag) {
    try {
      command(tag);
    } catch (const std::bad_alloc& e) {
      report(ErrorText(e));
    } catch (const FolivoError& e) {
      report(ErrorText(e));
    }
  };
}

const QStringList& PendingHandlers() {
  static const QStringList pending = {};
  return pending;
}

}  // namespace folivo
