// Folivo — multi-page TIFF editor.
// Fuzz target: a settings file as the editor reads it (sections, keys,
// integers, booleans, UTF-8 or GB18030 text), from a file in a private
// temporary folder. Nothing is written back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/tempfile.h"
#include "platform/inifile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace folivo;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string& path = fuzz::TempFilePath("folivo.ini");
  fuzz::WriteTempFile(path, data, size);
  int64_t number = 0;
  ParseIniInteger(bytes, number);
  if (!IsValidUtf8(bytes)) Gb18030ToUtf8(bytes);

  const TIniFile ini(path);
  // Section and key names taken from the file itself, and the ones the editor asks for.
  for (const char* section : {"Parameter", "HistoryMenu", "PDF", "Resize", "Correct"}) {
    for (const std::string& key : ini.ReadSection(section)) {
      ini.ReadString(section, key, "");
      ini.ReadInteger(section, key, -1);
      ini.ReadBool(section, key, false);
      ini.ValueExists(section, key);
    }
  }
  const size_t open = bytes.find('[');
  const size_t close = bytes.find(']', open == std::string::npos ? 0 : open);
  if (open != std::string::npos && close != std::string::npos) {
    const std::string section = bytes.substr(open + 1, close - open - 1);
    for (const std::string& key : ini.ReadSection(section)) {
      ini.ReadString(section, key, "");
      ini.ReadInteger(section, key, 0);
    }
  }
  return 0;
}
