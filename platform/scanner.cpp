// Folivo — multi-page TIFF editor.
// Follows the SANE standard 1.0 (frames, parameters, option descriptors).
// Backends differ: resolution is an integer or a fixed-point value, a range
// or a list; the mode list carries the backend's own names; lineart sets a
// bit for black; 16-bit samples come in the machine's byte order.
#include "platform/scanner.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "formats/bitmap.h"

namespace folivo {

namespace {

// Every SANE failure ends as a TScanError: the caller's text, then SANE's own status text in
// parentheses.
[[noreturn]] void Fail(const std::string& what, SANE_Status status) {
  throw TScanError(what + "（" + sane_strstatus(status) + "）");
}

// An open device, closed on every path out.
class TDevice {
 public:
  // A device that cannot be opened throws here, so the destructor only runs on an opened handle.
  explicit TDevice(const std::string& name) {
    const SANE_Status s = sane_open(name.c_str(), &handle_);
    if (s != SANE_STATUS_GOOD) Fail("无法打开扫描仪 " + name, s);
  }
  ~TDevice() {
    // Cancelling first ends a scan still running, as when Scan leaves mid-scan through an
    // exception.
    sane_cancel(handle_);
    sane_close(handle_);
  }
  TDevice(const TDevice&) = delete;
  TDevice& operator=(const TDevice&) = delete;
  SANE_Handle Handle() const { return handle_; }

  // The option's index and descriptor, or -1 when the device has none active.
  int Find(const char* name, const SANE_Option_Descriptor*& desc) const {
    SANE_Int count = 0;
    // Option 0 holds the number of options, so the search starts at 1; a count that cannot be read
    // means no options.
    if (sane_control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
      return -1;
    for (int i = 1; i < count; ++i) {
      const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
      // An inactive option counts as missing.
      if (d && d->name && std::strcmp(d->name, name) == 0 && SANE_OPTION_IS_ACTIVE(d->cap)) {
        desc = d;
        return i;
      }
    }
    return -1;
  }

 private:
  SANE_Handle handle_ = nullptr;
};

int WordToDpi(const SANE_Option_Descriptor* d, SANE_Word w) {
  // FIXED words are 16.16 fixed point, rounded to the nearest dpi: 299.6 becomes 300.
  return d->type == SANE_TYPE_FIXED ? static_cast<int>(SANE_UNFIX(w) + 0.5) : static_cast<int>(w);
}
SANE_Word DpiToWord(const SANE_Option_Descriptor* d, int dpi) {
  return d->type == SANE_TYPE_FIXED ? SANE_FIX(dpi) : dpi;
}

int CurrentResolution(const TDevice& device) {
  const SANE_Option_Descriptor* d = nullptr;
  const int i = device.Find(SANE_NAME_SCAN_RESOLUTION, d);
  if (i < 0 || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) ||
      d->size < int(sizeof(SANE_Word)))
    return 0;
  // The value may be an array of words; only the first is used, and 0 stands for a missing,
  // non-numeric or unreadable option.
  std::vector<SANE_Word> value(d->size / sizeof(SANE_Word));
  if (sane_control_option(device.Handle(), i, SANE_ACTION_GET_VALUE, value.data(), nullptr) !=
      SANE_STATUS_GOOD)
    return 0;
  return WordToDpi(d, value[0]);
}

// One frame's samples as they arrive, with their parameters.
struct TFrame {
  SANE_Parameters Params{};
  std::vector<uint8_t> Bytes;
  int Lines() const {
    // Whole lines received so far; a partial last line is not counted.
    return Params.bytes_per_line > 0 ? static_cast<int>(Bytes.size() / Params.bytes_per_line) : 0;
  }
};

// Sample x of a row of one channel group: channels samples per pixel.
int Sample(const TFrame& f, const uint8_t* row, int x, int channels, int c) {
  // Always 0–255: 8-bit samples as they are, 16-bit ones by their high byte (0xABCD gives 0xAB),
  // 1-bit ones 0 for a set bit and 255 otherwise.
  const int depth = f.Params.depth;
  const size_t i = size_t(x) * channels + c;
  if (depth == 8) return row[i];
  if (depth == 16) {
    uint16_t v;
    std::memcpy(&v, row + 2 * i, 2);  // the machine's byte order
    return v >> 8;
  }
  // Bits are read most significant first: sample 10 is bit 5 of byte 1.
  return (row[i >> 3] >> (7 - (i & 7))) & 1 ? 0 : 255;  // a set bit is black
}

}  // namespace

TScanner::TScanner() {
  SANE_Int version = 0;
  const SANE_Status s = sane_init(&version, nullptr);
  if (s != SANE_STATUS_GOOD) Fail("无法启动扫描仪接口", s);
}

TScanner::~TScanner() {
  sane_exit();
}

std::vector<TScanDevice> TScanner::Devices() {
  const SANE_Device** list = nullptr;
  // SANE_FALSE includes network devices. The list belongs to SANE, so each string is copied, a
  // null one as empty.
  const SANE_Status s = sane_get_devices(&list, SANE_FALSE);
  if (s != SANE_STATUS_GOOD) Fail("无法列出扫描仪", s);
  std::vector<TScanDevice> devices;
  for (int i = 0; list && list[i]; ++i) {
    auto text = [](SANE_String_Const t) { return std::string(t ? t : ""); };
    devices.push_back(
        {text(list[i]->name), text(list[i]->vendor), text(list[i]->model), text(list[i]->type)});
  }
  return devices;
}

TScanChoices TScanner::Choices(const std::string& name) {
  TDevice device(name);
  TScanChoices choices;
  const SANE_Option_Descriptor* d = nullptr;
  int i = device.Find(SANE_NAME_SCAN_MODE, d);
  if (i >= 0 && d->type == SANE_TYPE_STRING && d->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
    for (const SANE_String_Const* s = d->constraint.string_list; s && *s; ++s)
      choices.Modes.push_back(*s);
    // One byte over the option's size keeps the value terminated even when the backend fills all
    // of it.
    std::vector<char> value(std::max<SANE_Int>(d->size, 1) + 1, '\0');
    if (sane_control_option(device.Handle(), i, SANE_ACTION_GET_VALUE, value.data(), nullptr) ==
        SANE_STATUS_GOOD)
      choices.Mode = value.data();
  }
  i = device.Find(SANE_NAME_SCAN_RESOLUTION, d);
  if (i >= 0 && (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED)) {
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
      // A word list's element 0 is its length; the values follow.
      for (int k = 1; k <= d->constraint.word_list[0]; ++k)
        choices.Resolutions.push_back(WordToDpi(d, d->constraint.word_list[k]));
    } else if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
      const int low = WordToDpi(d, d->constraint.range->min),
                high = WordToDpi(d, d->constraint.range->max);
      // A range is offered at these steps inside it: 50 to 600 dpi gives the eight from 75 to 600.
      for (int dpi : {75, 100, 150, 200, 240, 300, 400, 600, 1200})
        if (dpi >= low && dpi <= high) choices.Resolutions.push_back(dpi);
    }
    choices.Resolution = CurrentResolution(device);
    // A current value not among those offered is added and the list sorted, so Resolution is
    // always one of Resolutions.
    if (choices.Resolution > 0 && std::find(choices.Resolutions.begin(), choices.Resolutions.end(),
                                            choices.Resolution) == choices.Resolutions.end()) {
      choices.Resolutions.push_back(choices.Resolution);
      std::sort(choices.Resolutions.begin(), choices.Resolutions.end());
    }
  }
  return choices;
}

bool TScanner::Scan(const TScanRequest& request, TIEBitmap& page, int& dpi,
                    const std::function<bool(int)>& progress) {
  // The page is emptied first, so every false return leaves it empty.
  page.FreeImage();
  dpi = 0;
  TDevice device(request.Device);
  const SANE_Option_Descriptor* d = nullptr;
  // An option the device lacks or does not let be set is skipped; a value it refuses throws.
  if (!request.Mode.empty()) {
    const int i = device.Find(SANE_NAME_SCAN_MODE, d);
    if (i >= 0 && d->type == SANE_TYPE_STRING && SANE_OPTION_IS_SETTABLE(d->cap)) {
      // At least the option's declared size and zero-filled, so the backend can read its full size
      // and the name ends in a terminator.
      std::vector<char> value(std::max<size_t>(d->size, request.Mode.size() + 1), '\0');
      std::memcpy(value.data(), request.Mode.data(), request.Mode.size());
      const SANE_Status s =
          sane_control_option(device.Handle(), i, SANE_ACTION_SET_VALUE, value.data(), nullptr);
      if (s != SANE_STATUS_GOOD) Fail("扫描仪不接受扫描模式 " + request.Mode, s);
    }
  }
  if (request.Resolution > 0) {
    const int i = device.Find(SANE_NAME_SCAN_RESOLUTION, d);
    if (i >= 0 && (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) &&
        SANE_OPTION_IS_SETTABLE(d->cap)) {
      SANE_Word value = DpiToWord(d, request.Resolution);
      const SANE_Status s =
          sane_control_option(device.Handle(), i, SANE_ACTION_SET_VALUE, &value, nullptr);
      if (s != SANE_STATUS_GOOD)
        Fail("扫描仪不接受分辨率 " + std::to_string(request.Resolution), s);
    }
  }
  // Read back after setting, since SANE lets a backend store a value other than the one asked for.
  dpi = CurrentResolution(device);

  // Frames until the last one: one gray or RGB frame, or three single-colour frames.
  TFrame frames[3];
  TFrame* single = nullptr;
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    // sane_start is called for each frame, as SANE's multi-frame scans need; the loop ends after
    // the frame marked last.
    SANE_Status s = sane_start(device.Handle());
    if (s != SANE_STATUS_GOOD) Fail("扫描失败", s);
    SANE_Parameters p{};
    s = sane_get_parameters(device.Handle(), &p);
    if (s != SANE_STATUS_GOOD) Fail("扫描失败", s);
    const bool bitsOk = p.depth == 1 || p.depth == 8 || p.depth == 16;
    // A frame's slot is its colour in a three-pass scan; gray and RGB frames, each a whole image,
    // use slot 0.
    int slot = 0;
    switch (p.format) {
      case SANE_FRAME_GRAY:
      case SANE_FRAME_RGB:
        slot = 0;
        break;
      case SANE_FRAME_RED:
        slot = 0;
        break;
      case SANE_FRAME_GREEN:
        slot = 1;
        break;
      case SANE_FRAME_BLUE:
        slot = 2;
        break;
      default:
        throw TScanError("扫描仪送来的图像格式无法识别");
    }
    const int channels = p.format == SANE_FRAME_RGB ? 3 : 1;
    // A row must hold pixels × channels × depth bits, rounded up to bytes: 2550 RGB pixels at 8
    // bits need 7650, 2550 lineart pixels 319.
    if (!bitsOk || p.pixels_per_line < 1 ||
        p.bytes_per_line < (int64_t(p.pixels_per_line) * channels * p.depth + 7) / 8)
      throw TScanError("扫描仪送来的图像格式无法识别");
    TFrame& frame = frames[slot];
    frame.Params = p;
    frame.Bytes.clear();
    // lines is -1 when the height is unknown; then nothing is reserved and progress reports 0
    // until the end.
    const int64_t expected = p.lines > 0 ? int64_t(p.lines) * p.bytes_per_line : 0;
    if (expected > 0) frame.Bytes.reserve(static_cast<size_t>(expected));
    for (;;) {
      SANE_Int got = 0;
      s = sane_read(device.Handle(), buffer.data(), static_cast<SANE_Int>(buffer.size()), &got);
      if (s == SANE_STATUS_EOF) break;
      if (s == SANE_STATUS_CANCELLED) return false;
      if (s != SANE_STATUS_GOOD) Fail("扫描失败", s);
      frame.Bytes.insert(frame.Bytes.end(), buffer.data(), buffer.data() + got);
      if (progress) {
        // Capped at 99 so 100 comes only once the page is built: 1,240,000 of 2,480,000 expected
        // bytes gives 50.
        const int percent = expected > 0 ? static_cast<int>(std::min<int64_t>(
                                               99, int64_t(frame.Bytes.size()) * 100 / expected))
                                         : 0;
        if (!progress(percent)) {
          sane_cancel(device.Handle());
          page.FreeImage();
          return false;
        }
      }
    }
    if (p.format == SANE_FRAME_GRAY || p.format == SANE_FRAME_RGB) single = &frame;
    if (p.last_frame) break;
  }

  // A gray or RGB frame is the whole image; otherwise the three single-colour frames are joined.
  if (single) {
    const TFrame& f = *single;
    const int w = f.Params.pixels_per_line, h = f.Lines();
    if (h < 1) throw TScanError("扫描仪没有送来图像");
    const bool colour = f.Params.format == SANE_FRAME_RGB;
    page.Allocate(w, h, colour ? ie24RGB : f.Params.depth == 1 ? ie1g : ie8g);
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = f.Bytes.data() + size_t(y) * f.Params.bytes_per_line;
      uint8_t* dst = page.GetScanline(y);
      if (!colour && f.Params.depth == 1) {
        const int bytes = (w + 7) / 8;
        // SANE sets a bit for black and a 1-bit page one for white, so lineart bytes are inverted
        // whole, padding bits included.
        for (int i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>(~row[i]);
      } else if (!colour) {
        for (int x = 0; x < w; ++x) dst[x] = static_cast<uint8_t>(Sample(f, row, x, 1, 0));
      } else {
        for (int x = 0; x < w; ++x) {
          // ie24RGB stores blue first, so each pixel's RGB samples are written in reverse order.
          dst[3 * x] = static_cast<uint8_t>(Sample(f, row, x, 3, 2));
          dst[3 * x + 1] = static_cast<uint8_t>(Sample(f, row, x, 3, 1));
          dst[3 * x + 2] = static_cast<uint8_t>(Sample(f, row, x, 3, 0));
        }
      }
    }
  } else {
    const int w = frames[0].Params.pixels_per_line;
    int h = frames[0].Lines();
    // The frames must share a width; a slot no frame filled has width 0 and fails this. The height
    // is the shortest frame's.
    for (const TFrame& f : frames) {
      if (f.Params.pixels_per_line != w) throw TScanError("扫描仪送来的三个颜色帧大小不一致");
      h = std::min(h, f.Lines());
    }
    if (h < 1) throw TScanError("扫描仪没有送来图像");
    page.Allocate(w, h, ie24RGB);
    for (int y = 0; y < h; ++y) {
      uint8_t* dst = page.GetScanline(y);
      for (int c = 0; c < 3; ++c) {
        const TFrame& f = frames[c];
        const uint8_t* row = f.Bytes.data() + size_t(y) * f.Params.bytes_per_line;
        for (int x = 0; x < w; ++x)
          dst[3 * x + 2 - c] = static_cast<uint8_t>(Sample(f, row, x, 1, 0));
      }
    }
  }
  if (progress) progress(100);
  return true;
}

}  // namespace folivo
