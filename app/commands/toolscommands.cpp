// Folivo — multi-page TIFF editor.
#include "app/commands/toolscommands.h"

#include "app/commandregistry.h"
#include "app/editor.h"

namespace folivo {

void TToolsCommands::Register(TCommandRegistry&) {}

}  // namespace folivo
