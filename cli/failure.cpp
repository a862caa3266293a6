// Folivo — multi-page TIFF editor.
// The reason a read stopped, as the tail of an "error: ..." line.
#include <string>

#include "cli/commands.h"
#include "formats/pagelimits.h"
#include "formats/params.h"

namespace folivo::cli {

std::string AbortDetail(const TIOProgress& progress) {
  if (!progress.Aborting()) return {};
  std::string text = std::string(": ") + AbortReasonText(progress.AbortReason());
  if (progress.AbortReason() == TAbortReason::MemoryLimit)
    text += " of " + std::to_string(PageMemoryLimit() >> 20) + " MiB (--max-page-memory)";
  else if (progress.AbortOffset() >= 0)
    text += " (at byte " + std::to_string(progress.AbortOffset()) + ")";
  return text;
}

}  // namespace folivo::cli
