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
  // Empty when the name has no command. With an error report set, the
  // command returned ends an error it meets (FolivoError, memory running
  // out) by reporting it instead of letting it cross the event loop.
  TCommand Find(const QString& handler) const;
  void SetErrorReport(std::function<void(const QString& text)> report) {
    report_ = std::move(report);
  }
  QStringList Names() const { return commands_.keys(); }

 private:
  QHash<QString, TCommand> commands_;
  std::function<void(const QString& text)> report_;
};

// Handler names of the command tables whose commands are not built yet:
// their controls stay disabled. Every other handler name must have a command.
const QStringList& PendingHandlers();

}  // namespace folivo
