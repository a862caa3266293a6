// Folivo — multi-page TIFF editor.
// folivo-tool: batch command line over the core. Exit codes: 0 success,
// 1 failure ("error: ..." on stderr), 2 usage.
#include <malloc.h>

#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "formats/lzw.h"
#include "formats/pagelimits.h"

namespace {

using folivo::cli::TCommand;

// Later subcommands are added here.
constexpr TCommand kCommands[] = {
    {"info", "FILE", 1, 1, folivo::cli::RunInfo},
    {"count", "FILE...", 1, -1, folivo::cli::RunCount},
    {"split", "FILE DIR", 2, 2, folivo::cli::RunSplit},
    {"render", "FILE PAGE OUT", 3, 3, folivo::cli::RunRender},
    {"convert",
     "IN... OUT [--compression none|huffman|g3|g3-2d|g4|lzw|packbits|zip|deflate|jpeg|old-jpeg] "
     "[--depth 1|8|24] [--jpeg-quality Q] [--zip-level 0|1|2] [--reencode] [--quiet]",
     2, -1, folivo::cli::RunConvert},
    {"pdf",
     "IN... OUT.pdf [--compression none|rle|g4|g3|jpeg|lzw] [--paper "
     "a0|a1|a2|a3|a4|a5|a6|b5|letter|legal|ledger|tabloid|auto] [--no-autorotate] [--title T] "
     "[--author A] [--subject S] [--keywords K] [--creator C] [--reencode] [--quiet]",
     2, -1, folivo::cli::RunPdf},
    {"process",
     "IN OUT OP... (rotate:ANGLE flip:0|1 resize-canvas:W:H:HALIGN:VALIGN resample:W:H:FILTER "
     "fit:SIDE:OPTION:SIZE:FILTERINDEX deskew[:RANGE[:STEP]] cropborders[:TOL] whitebalance bw "
     "gray negative autocontrast sharpen[:INTENSITY:RATE] blur:RADIUS brightness:B:C:GAMMA "
     "levels:CHANNEL:BLACK:GAMMA:WHITE) [--quiet]; OUT is .tif/.tiff/.fax/.g3f/.g3n or .pdf",
     3, -1, folivo::cli::RunProcess},
};

constexpr const char* kMemoryFlag = "--max-page-memory";

int Usage() {
  std::cerr << "usage:\n";
  for (const TCommand& c : kCommands)
    std::cerr << "  folivo-tool " << c.name << ' ' << c.usage << '\n';
  std::cerr << "every command also takes " << kMemoryFlag
            << " MIB: a page that decodes to more is refused before it is allocated (0: no "
               "limit; default "
            << (folivo::DefaultPageMemoryLimit() >> 20) << ", a quarter of physical memory)\n";
  return 2;
}

// Takes --max-page-memory MIB out of args and sets the limit; false for a
// value that is not a whole number of MiB.
bool TakeMemoryLimit(std::vector<std::string>& args) {
  uint64_t limit = folivo::DefaultPageMemoryLimit();
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != kMemoryFlag) continue;
    if (i + 1 >= args.size()) return false;
    const std::string& text = args[i + 1];
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
      return false;
    limit = std::stoull(text) << 20;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    --i;
  }
  folivo::SetPageMemoryLimit(limit);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Pages come and go one after another; glibc would otherwise raise its
  // mmap threshold after the first freed page and keep every later page's
  // memory in a heap that cannot shrink past the blocks allocated between.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  if (argc < 2) return Usage();
  const std::string name = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (!TakeMemoryLimit(args)) return Usage();
  for (const TCommand& c : kCommands) {
    if (name != c.name) continue;
    const int n = static_cast<int>(args.size());
    if (n < c.minArgs || (c.maxArgs >= 0 && n > c.maxArgs)) return Usage();
    folivo::InstallDefaultLzwRoutines();
    try {
      return c.run(args, std::cout, std::cerr);
    } catch (const std::exception& e) {
      std::cerr << "error: " << e.what() << '\n';
      return 1;
    }
  }
  return Usage();
}
