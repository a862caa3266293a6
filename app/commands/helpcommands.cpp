// Folivo — multi-page TIFF editor.
#include "app/commands/helpcommands.h"

#include "app/commandregistry.h"
#include "app/editor.h"

namespace folivo {

void THelpCommands::Register(TCommandRegistry&) {}

}  // namespace folivo
