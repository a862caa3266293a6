// Folivo — multi-page TIFF editor.
// The readers that take a file name get the fuzzer's bytes through one file
// in a private temporary folder (on /dev/shm when there is one).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace folivo::fuzz {

// Makes the folder once (removed again at exit); returns the file's path.
inline const std::string& TempFilePath(const char* name) {
  static std::string dir;
  static const std::string path = [name] {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    dir = std::string(base) + "/folivo-fuzz-XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    std::atexit([] {
      unlink(path.c_str());
      rmdir(dir.c_str());
    });
    return dir + "/" + name;
  }();
  return path;
}

inline void WriteTempFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace folivo::fuzz
