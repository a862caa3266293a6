// Folivo — multi-page TIFF editor.
#include "app/commandregistry.h"

#include <new>
#include <stdexcept>

#include "formats/errors.h"

namespace folivo {

void TCommandRegistry::Add(const QString& handler, TCommand command) {
  if (commands_.contains(handler))
    throw std::logic_error("command registered twice: " + handler.toStdString());
  commands_.insert(handler, std::move(command));
}

void TCommandRegistry::Add(const QString& handler, std::function<void()> command) {
  Add(handler, TCommand([command = std::move(command)](int) { command(); }));
}

TCommand TCommandRegistry::Find(const QString& handler) const {
  TCommand command = commands_.value(handler);
  if (!command || !report_) return command;
  return [command, report = report_](int tag) {
    try {
      command(tag);
    } catch (const std::bad_alloc&) {
      report(QString::fromUtf8("内存不足，无法完成操作。"));
    } catch (const FolivoError& e) {
      report(QString::fromUtf8(e.what()));
    }
  };
}

const QStringList& PendingHandlers() {
  static const QStringList pending = {
      // Output.
      "sbSaveAsClick",
      "sbExportPageClick",
      "mnExportAllClick",
      "mnPrintCurrentPageClick",
      "mnPrintAllPageClick",
      "mnAcquireClick",
      // Image.
      "sbRotate1Click",
      "sbRotateDropDownClick",
      "sbResizeClick",
      "sbCorrectClick",
      "sbLevelClick",
      "mnBrightContrastClick",
      "SpeedButton1Click",
      "mnBlur1Click",
      // Tools.
      "sbBrowseClick",
      "mnQuickCountPageClick",
      "mnOptionClick",
      // Help.
      "mnHomePageClick",
      "U1Click",
      "mnCheckUpdateClick",
      "mnAboutClick",
  };
  return pending;
}

}  // namespace folivo
