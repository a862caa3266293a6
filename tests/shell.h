// Folivo — multi-page TIFF editor.
// Running a peer tool (qpdf, poppler, mupdf …) from a test: exit code and output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace folivo::test {

struct TShellRun {
  int code = -1;
  std::string out;  // stdout and stderr together
};

inline TShellRun Shell(const std::string& command) {
  TShellRun r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  const int status = pclose(pipe);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace folivo::test
