// Folivo — multi-page TIFF editor.
#include "app/commands/outputcommands.h"

#include "app/commandregistry.h"
#include "app/editor.h"

namespace folivo {

void TOutputCommands::Register(TCommandRegistry&) {}

}  // namespace folivo
