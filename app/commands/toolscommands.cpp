// Folivo — multi-page TIFF editor.
#include "app/commands/toolscommands.h"

#include "app/browserlink.h"
#include "app/commandregistry.h"
#include "app/editor.h"
#include "browser/tifquickprocessfrm.h"

namespace folivo {

void TToolsCommands::Register(TCommandRegistry& r) {
  r.Add("sbBrowseClick", [this] { sbBrowseClick(); });
  r.Add("mnQuickCountPageClick", [this] { mnQuickCountPageClick(); });
}

void TToolsCommands::sbBrowseClick() {
  OpenImageBrowser(editor_);
}

void TToolsCommands::mnQuickCountPageClick() {
  TTifQuickProcessForm form(editor_.Window());
  form.exec();
}

}  // namespace folivo
