// Folivo — multi-page TIFF editor.
// folivo-tool on big documents against libtiff and its tools. Every command
// runs as a child process, in turns with its peer; the figures are median
// wall times and the peak memory of the child (wait4).
//   info, count  10,000 small G4 pages (and 100 and 1,000, for the time per
//                page) against libtiff's TIFFNumberOfDirectories and every
//                directory's tags, run by this program as its own child
//   pdf          100 and 2,000 A4 G4 pages, kept as G4, against tiff2pdf
//   convert      20 A4 RGB pages LZW → none and none → LZW against tiffcp;
//                100 A4 G4 pages to G4 against tiffcp -c g4
//   split        100 A4 G4 pages into a fresh folder against tiffsplit
// Peak memory is the resident peak (wait4), which counts the pages of files
// a program maps (libtiff maps its input); anon is the sampled peak of its
// own heap and stacks.
// Name sections on the command line to run only those; --runs N turns per
// pair (5); --smoke runs small documents once. A failed command is reported
// and makes the exit code 1.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchutil.h"
#include "bench/tiffmemory.h"

namespace {

namespace fs = std::filesystem;
using namespace folivo::bench;

bool gSmoke = false;
bool gFailed = false;
int gRuns = 5;
std::vector<std::string> gOnly;
fs::path gDir;

bool Wanted(const char* section) {
  return gOnly.empty() || std::find(gOnly.begin(), gOnly.end(), section) != gOnly.end();
}

// ---------------------------------------------------------------------------
// The documents, made in code.

// One page's Group 4 strip (bit 1 = black, FillOrder 1, no T6 options).
struct TG4Page {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> data;
};

// A page of stroke text, encoded by libtiff.
TG4Page EncodeG4Page(uint32_t width, uint32_t height, int lineHeightPx, uint32_t seed) {
  const size_t rowBytes = (width + 7) / 8;
  std::vector<uint8_t> bits(rowBytes * height, 0);
  DrawStrokeText(
      static_cast<int>(width), static_cast<int>(height), lineHeightPx, seed, [&](int x, int y) {
        bits[static_cast<size_t>(y) * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      });
  TMemoryFile file;
  TIFF* out = OpenMemory(file, "w");
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
  TIFFWriteEncodedStrip(out, 0, bits.data(), static_cast<tmsize_t>(bits.size()));
  TIFFClose(out);
  TIFF* in = OpenMemory(file, "r");
  TG4Page page{width, height, {}};
  page.data.resize(static_cast<size_t>(TIFFRawStripSize(in, 0)));
  TIFFReadRawStrip(in, 0, page.data.data(), static_cast<tmsize_t>(page.data.size()));
  TIFFClose(in);
  return page;
}

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutAt(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A multi-page G4 file laid out as scanners write one: each page's strip,
// its resolutions and software text, then its IFD; pages cycle through the
// given ones. Written directly: libtiff's writer is not what is measured.
void WriteG4Document(const fs::path& path, const std::vector<TG4Page>& pages, int count) {
  static const char kSoftware[] = "folivo bench scanner";    // with its NUL: 21 bytes
  constexpr uint32_t kSoftwareBytes = sizeof kSoftware + 1;  // padded to even
  constexpr uint16_t kEntries = 18;
  constexpr uint32_t kIfdBytes = 2 + 12 * kEntries + 4;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::vector<uint8_t> b;
  Put16(b, 'I' | 'I' << 8);
  Put16(b, 42);
  Put32(b, 0);  // the first IFD, after the first page's data
  uint32_t at = 8;
  for (int p = 0; p < count; ++p) {
    const TG4Page& page = pages[static_cast<size_t>(p) % pages.size()];
    const uint32_t size = static_cast<uint32_t>(page.data.size());
    const uint32_t strip = at, xres = strip + size + (size & 1), yres = xres + 8,
                   software = yres + 8, ifd = software + kSoftwareBytes, end = ifd + kIfdBytes;
    b.insert(b.end(), page.data.begin(), page.data.end());
    if (size & 1) b.push_back(0);
    for (int i = 0; i < 2; ++i) Put32(b, 300), Put32(b, 1);
    b.insert(b.end(), kSoftware, kSoftware + sizeof kSoftware);
    b.push_back(0);
    Put16(b, kEntries);
    auto entry = [&b](uint16_t tag, uint16_t type, uint32_t n, uint32_t value) {
      Put16(b, tag);
      Put16(b, type);
      Put32(b, n);
      if (type == 3 && n == 1)
        Put16(b, value), Put16(b, 0);
      else
        Put32(b, value);
    };
    entry(254, 4, 1, 2);  // a page of a multi-page document
    entry(256, 3, 1, page.width);
    entry(257, 3, 1, page.height);
    entry(258, 3, 1, 1);
    entry(259, 3, 1, 4);
    entry(262, 3, 1, 0);
    entry(266, 3, 1, 1);
    entry(273, 4, 1, strip);
    entry(274, 3, 1, 1);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, page.height);
    entry(279, 4, 1, size);
    entry(282, 5, 1, xres);
    entry(283, 5, 1, yres);
    entry(293, 4, 1, 0);
    entry(296, 3, 1, 2);
    entry(297, 3, 2, static_cast<uint32_t>(p) | static_cast<uint32_t>(count) << 16);
    entry(305, 2, sizeof kSoftware, software);
    // The next IFD follows the next page's data, resolutions and text.
    const size_t nextSize = pages[static_cast<size_t>(p + 1) % pages.size()].data.size();
    Put32(b, p + 1 < count
                 ? end + static_cast<uint32_t>(nextSize + (nextSize & 1)) + 16 + kSoftwareBytes
                 : 0);
    if (p == 0) PutAt(b, 4, ifd);
    at = end;
    if (b.size() > (1u << 20)) {
      std::fwrite(b.data(), 1, b.size(), f);
      b.clear();
    }
  }
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

// Colour pages written by libtiff, 16 rows to a strip.
void WriteRgbDocument(const fs::path& path, const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h,
                      int pages, uint16_t compression) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  for (int p = 0; p < pages; ++p) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    for (uint32_t y = 0; y < h; ++y)
      TIFFWriteScanline(t, const_cast<uint8_t*>(&rgb[size_t{y} * w * 3]), y, 0);
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

// ---------------------------------------------------------------------------
// The peer for info and count, run as this program's child: libtiff counts
// the directories, then reads each one and prints what info prints.

int PeerInfo(const char* path, bool tags) {
  TIFF* t = TIFFOpen(path, "r");
  if (!t) return 1;
  std::printf("pages=%d\n", TIFFNumberOfDirectories(t));
  if (tags) {
    TIFFSetDirectory(t, 0);
    int page = 0;
    do {
      uint32_t w = 0, h = 0;
      uint16_t bits = 1, samples = 1, photometric = 0, compression = 1, unit = 2;
      float dpiX = 0, dpiY = 0;
      TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
      TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
      TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
      TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
      TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
      TIFFGetField(t, TIFFTAG_XRESOLUTION, &dpiX);
      TIFFGetField(t, TIFFTAG_YRESOLUTION, &dpiY);
      TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
      std::printf(
          "page=%d width=%u height=%u bits=%u samples=%u photometric=%u compression=%u "
          "dpix=%g dpiy=%g\n",
          page++, w, h, bits, samples, photometric, compression, dpiX, dpiY);
    } while (TIFFReadDirectory(t));
  }
  TIFFClose(t);
  return 0;
}

// ---------------------------------------------------------------------------
// Children, timed in turns.

struct TChild {
  int status = 0;
  double seconds = 0;
  double cpuSeconds = 0;  // user and system
  long peakKb = 0;        // resident, mapped files included
  long anonKb = 0;        // resident anonymous memory, sampled every 2 ms
};

bool ReadAll(int fd, void* buffer, size_t count) {
  auto* p = static_cast<char*>(buffer);
  while (count > 0) {
    const ssize_t n = read(fd, p, count);
    if (n <= 0) return false;
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, size_t count) {
  const auto* p = static_cast<const char*>(buffer);
  while (count > 0) {
    const ssize_t n = write(fd, p, count);
    if (n <= 0) return false;
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Resident anonymous memory of a running process in kB: its heap and stacks,
// not the files it maps. 0 once it has gone.
long AnonKb(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  std::FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "RssAnon:", 8) == 0) {
      kb = std::atol(line + 8);
      break;
    }
  std::fclose(f);
  return kb;
}

// Children are started by a launcher forked before this program makes its
// pages: the kernel counts in a child's peak the memory of the process it was
// forked from, up to its exec. Requests: the stderr file, then the arguments,
// NUL-separated after their length; the reply is a TChild.
int gRequests = -1, gReplies = -1;

[[noreturn]] void Launcher(int requests, int replies) {
  for (;;) {
    uint32_t size = 0;
    std::string packed;
    if (!ReadAll(requests, &size, sizeof size)) _exit(0);
    packed.resize(size);
    if (!ReadAll(requests, packed.data(), size)) _exit(0);
    std::vector<char*> argv;
    for (size_t at = 0; at < packed.size(); at = packed.find('\0', at) + 1)
      argv.push_back(&packed[at]);
    const char* errors = argv.front();
    argv.erase(argv.begin());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open("/dev/null", O_WRONLY);
      const int err = open(errors, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    TChild r;
    std::atomic<bool> ended{false};
    std::thread sampler([&] {
      while (!ended) {
        r.anonKb = std::max(r.anonKb, AnonKb(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    rusage usage{};
    wait4(pid, &r.status, 0, &usage);
    ended = true;
    sampler.join();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakKb = usage.ru_maxrss;
    r.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    if (!WriteAll(replies, &r, sizeof r)) _exit(0);
  }
}

void StartLauncher() {
  int requests[2], replies[2];
  if (pipe(requests) != 0 || pipe(replies) != 0) std::exit(2);
  if (fork() == 0) {
    close(requests[1]);
    close(replies[0]);
    Launcher(requests[0], replies[1]);
  }
  close(requests[0]);
  close(replies[1]);
  gRequests = requests[1];
  gReplies = replies[0];
}

TChild RunChild(const std::vector<std::string>& args) {
  const fs::path errors = gDir / "stderr.txt";
  std::string packed = errors.string();
  for (const std::string& a : args) packed += '\0' + a;
  packed += '\0';
  const uint32_t size = static_cast<uint32_t>(packed.size());
  TChild r;
  if (!WriteAll(gRequests, &size, sizeof size) || !WriteAll(gRequests, packed.data(), size) ||
      !ReadAll(gReplies, &r, sizeof r)) {
    std::printf("the launcher has gone\n");
    std::exit(2);
  }
  if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) {
    gFailed = true;
    std::string command;
    for (const std::string& a : args) command += a + ' ';
    std::ifstream in(errors);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::printf("  FAILED (status %d): %s\n%s", r.status, command.c_str(), text.c_str());
  }
  return r;
}

// Wall time is what a user waits for; on a shared machine the processor
// time beside it shows how much of that was the program's own work.
struct TFigures {
  double seconds = 0;     // median
  double cpuSeconds = 0;  // median
  long peakKb = 0;        // largest
  long anonKb = 0;        // largest
};

struct TPair {
  TFigures ours, peer;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Ours and the peer in turns, each after prepare() (untimed); the turn that
// goes first alternates.
TPair Compare(const std::vector<std::string>& ours, const std::vector<std::string>& peer, int runs,
              const std::function<void(bool ours)>& prepare = nullptr) {
  std::vector<double> a, b, cpuA, cpuB;
  TPair r;
  for (int i = 0; i < runs; ++i) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool mine = (turn == 0) == (i % 2 == 0);
      if (prepare) prepare(mine);
      const TChild c = RunChild(mine ? ours : peer);
      (mine ? a : b).push_back(c.seconds);
      (mine ? cpuA : cpuB).push_back(c.cpuSeconds);
      TFigures& f = mine ? r.ours : r.peer;
      f.peakKb = std::max(f.peakKb, c.peakKb);
      f.anonKb = std::max(f.anonKb, c.anonKb);
    }
  }
  r.ours.seconds = Median(a);
  r.peer.seconds = Median(b);
  r.ours.cpuSeconds = Median(cpuA);
  r.peer.cpuSeconds = Median(cpuB);
  return r;
}

void PrintPair(const char* what, const TPair& p, const char* peerName, int pages) {
  auto side = [pages](const char* name, const TFigures& f) {
    std::printf("  %-20s %8.3f s  cpu %7.3f s  peak %7.1f MB  anon %7.1f MB", name, f.seconds,
                f.cpuSeconds, f.peakKb / 1024.0, f.anonKb / 1024.0);
    if (pages > 0) std::printf("  %8.1f pages/s", pages / f.seconds);
    std::printf("\n");
  };
  auto ratio = [](double a, double b) { return a / std::max(b, 1e-9); };
  std::printf("%s\n", what);
  side("ours", p.ours);
  side(peerName, p.peer);
  std::printf("  ours/peer: speed %.2f (cpu %.2f), peak memory %.2f, anon memory %.2f\n",
              ratio(p.peer.seconds, p.ours.seconds), ratio(p.peer.cpuSeconds, p.ours.cpuSeconds),
              ratio(p.ours.peakKb, p.peer.peakKb), ratio(p.ours.anonKb, p.peer.anonKb));
}

std::string Tool() {
  return FOLIVO_TOOL;
}

// What a command prints on stdout (untimed), to check that the work was done.
std::string Output(const std::string& command) {
  std::string text;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
    pclose(p);
  }
  return text;
}

void Expect(bool good, const std::string& what) {
  if (good) return;
  gFailed = true;
  std::printf("  WRONG: %s\n", what.c_str());
}

// Pages of a TIFF file as folivo-tool counts them.
int CountPages(const fs::path& file) {
  return std::atoi(Output(Tool() + " count " + file.string()).c_str());
}

// ---------------------------------------------------------------------------
// The sections.

void InfoAndCount(const std::string& self) {
  // A fax-width label page with a few lines of text: small, so that 10,000
  // of them are a file of a realistic size.
  const uint32_t w = gSmoke ? 496 : 1728, h = gSmoke ? 200 : 560;
  std::vector<TG4Page> pages;
  for (uint32_t seed = 1; seed <= 4; ++seed) pages.push_back(EncodeG4Page(w, h, 44, seed));
  const std::vector<int> counts =
      gSmoke ? std::vector<int>{1, 10, 100} : std::vector<int>{1, 100, 1000, 10000};
  std::printf("info and count: G4 pages of %ux%u, %zu bytes of data each\n", w, h,
              pages[0].data.size());
  TPair info1, count1;  // of the one-page file
  for (int n : counts) {
    const fs::path file = gDir / ("small-" + std::to_string(n) + ".tif");
    WriteG4Document(file, pages, n);
    // Small files take a few milliseconds: more turns against the noise.
    const int runs = gSmoke ? 1 : n <= 1000 ? gRuns * 4 + 1 : gRuns;
    const TPair info =
        Compare({Tool(), "info", file.string()}, {self, "--peer-info", file.string()}, runs);
    const TPair count =
        Compare({Tool(), "count", file.string()}, {self, "--peer-info", file.string()}, runs);
    const TPair countOnly =
        Compare({Tool(), "count", file.string()}, {self, "--peer-count", file.string()}, runs);
    if (n == 1) info1 = info, count1 = count;
    const std::string label =
        std::to_string(n) + " pages, " + std::to_string(fs::file_size(file) / 1024) + " kB";
    std::printf("%s\n", label.c_str());
    const std::string listing = Output(Tool() + " info " + file.string());
    Expect(
        std::count(listing.begin(), listing.end(), '\n') == n + 1 && CountPages(file) == n &&
            Output(self + " --peer-info " + file.string()).find("pages=" + std::to_string(n)) == 0,
        "info and count of " + std::to_string(n) + " pages");
    PrintPair("info", info, "libtiff dirs+tags", 0);
    PrintPair("count", count, "libtiff dirs+tags", 0);
    PrintPair("count", countOnly, "libtiff dirs only", 0);
    if (n > 1) {
      auto perPage = [n](double t, double t1) { return (t - t1) / (n - 1) * 1e6; };
      std::printf(
          "  time per page beyond a one-page file (us), wall/cpu: info %.2f/%.2f, count "
          "%.2f/%.2f, libtiff dirs+tags %.2f/%.2f\n",
          perPage(info.ours.seconds, info1.ours.seconds),
          perPage(info.ours.cpuSeconds, info1.ours.cpuSeconds),
          perPage(count.ours.seconds, count1.ours.seconds),
          perPage(count.ours.cpuSeconds, count1.ours.cpuSeconds),
          perPage(info.peer.seconds, info1.peer.seconds),
          perPage(info.peer.cpuSeconds, info1.peer.cpuSeconds));
    }
  }
}

std::vector<TG4Page> A4Pages() {
  const uint32_t w = gSmoke ? 496 : kA4WidthPx, h = gSmoke ? 702 : kA4HeightPx;
  std::vector<TG4Page> pages;
  for (uint32_t seed = 1; seed <= (gSmoke ? 2u : 10u); ++seed)
    pages.push_back(EncodeG4Page(w, h, gSmoke ? 24 : 60, seed));
  return pages;
}

void Pdf(const std::vector<TG4Page>& a4, const fs::path& doc100) {
  const fs::path pdf = gDir / "out.pdf";
  const int big = gSmoke ? 20 : 2000;
  const fs::path docBig = gDir / "g4-big.tif";
  WriteG4Document(docBig, a4, big);
  for (const auto& [doc, pages] : {std::pair{doc100, gSmoke ? 10 : 100}, std::pair{docBig, big}}) {
    const TPair p = Compare({Tool(), "pdf", doc.string(), pdf.string(), "--compression", "g4"},
                            {"tiff2pdf", "-o", pdf.string(), doc.string()},
                            pages > 100 ? std::max(3, gRuns / 2) : gRuns);
    const std::string what = "pdf " + std::to_string(pages) + " A4 G4 pages";
    Expect(Output(Tool() + " pdf " + doc.string() + " " + pdf.string() + " --compression g4") ==
               "pages=" + std::to_string(pages) + "\n",
           what);
    PrintPair(what.c_str(), p, "tiff2pdf", pages);
  }
  fs::remove(docBig);
  fs::remove(pdf);
}

void Convert(const fs::path& doc100) {
  const uint32_t w = gSmoke ? 496 : kA4WidthPx, h = gSmoke ? 702 : kA4HeightPx;
  const int pages = gSmoke ? 2 : 20;
  const std::vector<uint8_t> photo = PhotoPage(w, h);
  const fs::path lzw = gDir / "rgb-lzw.tif", none = gDir / "rgb-none.tif", out = gDir / "out.tif";
  WriteRgbDocument(lzw, photo, w, h, pages, COMPRESSION_LZW);
  WriteRgbDocument(none, photo, w, h, pages, COMPRESSION_NONE);
  struct TCase {
    const char* what;
    fs::path input;
    const char* ours;
    const char* peer;
    int pages;
  };
  const TCase cases[] = {
      {"convert RGB LZW -> none", lzw, "none", "none", pages},
      {"convert RGB none -> LZW", none, "lzw", "lzw", pages},
      {"convert G4 -> G4 (untouched)", doc100, "g4", "g4", gSmoke ? 10 : 100},
  };
  for (const TCase& c : cases) {
    const TPair p =
        Compare({Tool(), "convert", c.input.string(), out.string(), "--compression", c.ours},
                {"tiffcp", "-c", c.peer, c.input.string(), out.string()}, gRuns);
    Output(Tool() + " convert " + c.input.string() + " " + out.string() + " --compression " +
           c.ours);
    Expect(CountPages(out) == c.pages, c.what);
    PrintPair(c.what, p, (std::string("tiffcp -c ") + c.peer).c_str(), c.pages);
  }
  fs::remove(lzw);
  fs::remove(none);
  fs::remove(out);
}

void Split(const fs::path& doc100) {
  const fs::path folder = gDir / "pages";
  const TPair p = Compare({Tool(), "split", doc100.string(), folder.string()},
                          {"tiffsplit", doc100.string(), (folder / "doc_").string()}, gRuns,
                          [&folder](bool ours) {
                            fs::remove_all(folder);
                            if (!ours) fs::create_directory(folder);  // tiffsplit makes none
                          });
  const int pages = gSmoke ? 10 : 100;
  const std::string what = "split " + std::to_string(pages) + " A4 G4 pages";
  fs::remove_all(folder);
  Output(Tool() + " split " + doc100.string() + " " + folder.string());
  Expect(std::distance(fs::directory_iterator(folder), fs::directory_iterator()) == pages, what);
  PrintPair(what.c_str(), p, "tiffsplit", pages);
  fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peer-info") == 0) return PeerInfo(argv[2], true);
  if (argc == 3 && std::strcmp(argv[1], "--peer-count") == 0) return PeerInfo(argv[2], false);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke")
      gSmoke = true;
    else if (a == "--runs" && i + 1 < argc)
      gRuns = std::max(1, std::atoi(argv[++i]));
    else
      gOnly.push_back(a);
  }
  if (gSmoke) gRuns = 1;
  StartLauncher();
  TIFFSetWarningHandler(nullptr);
  const std::string self = fs::canonical("/proc/self/exe").string();
  gDir = fs::temp_directory_path() / ("folivo-bench-tool-" + std::to_string(getpid()));
  fs::create_directories(gDir);
  std::printf("%d turns each, medians; peak memory is the child's largest resident set\n", gRuns);
  if (Wanted("info")) InfoAndCount(self);
  if (Wanted("pdf") || Wanted("convert") || Wanted("split")) {
    const std::vector<TG4Page> a4 = A4Pages();
    const fs::path doc100 = gDir / "g4-100.tif";
    WriteG4Document(doc100, a4, gSmoke ? 10 : 100);
    std::printf("A4 G4 pages: %zu bytes of data each (first page)\n", a4[0].data.size());
    if (Wanted("pdf")) Pdf(a4, doc100);
    if (Wanted("convert")) Convert(doc100);
    if (Wanted("split")) Split(doc100);
  }
  if (!std::getenv("FOLIVO_BENCH_KEEP")) fs::remove_all(gDir);
  return gFailed ? 1 : 0;
}
