// Folivo — multi-page TIFF editor.
// TCommandRegistry: the commands of the main window by the handler names the
// command tables give their controls.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

namespace folivo {

// A command receives the tag of the control that ran it.
using TCommand = std::function<void(int tag)>;

class TCommandRegistry {
 public:
  // A name registered twice is a programming error: the second one throws.
  void Add(const QString& handler, TCommand command);
  void Add(const QString& handler, std::function<void()> command);
  // Empty when the name has no command.
  TCommand Find(const QString& handler) const { return commands_.value(handler); }
  QStringList Names() const { return commands_.keys(); }

 private:
  QHash<QString, TCommand> commands_;
};

// Handler names of the command tables whose commands are not built yet:
// their controls stay disabled. Every other handler name must have a command.
const QStringList& PendingHandlers();

}  // namespace folivo
