// Folivo — multi-page TIFF editor.
// Scanners through SANE: the devices, the choices of one device, and one
// page scanned into a page bitmap.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "formats/errors.h"

namespace folivo {

class TIEBitmap;

// A device or SANE itself failed; the message names SANE's reason.
class TScanError : public FolivoError {
 public:
  using FolivoError::FolivoError;
};

struct TScanDevice {
  std::string Name;  // what sane_open takes ("test:0")
  std::string Vendor, Model, Type;
};

// What one device offers for a scan, and what it is set to now.
struct TScanChoices {
  std::vector<std::string> Modes;  // the "mode" option's list; empty without one
  std::string Mode;
  std::vector<int> Resolutions;  // dpi; a range is offered at the usual steps within it
  int Resolution = 0;            // 0 when the device has no resolution option
};

struct TScanRequest {
  std::string Device;
  std::string Mode;    // empty: the device's own
  int Resolution = 0;  // dpi; 0: the device's own
};

// SANE for the lifetime of the object (sane_init … sane_exit); one at a time.
// SANE reads its configuration (dll.conf, each backend's .conf) from
// SANE_CONFIG_DIR when that is set.
class TScanner {
 public:
  // Throws TScanError when SANE cannot start.
  TScanner();
  ~TScanner();
  TScanner(const TScanner&) = delete;
  TScanner& operator=(const TScanner&) = delete;

  // Local and network devices, in SANE's order. Throws TScanError.
  std::vector<TScanDevice> Devices();
  // Opens the device for a moment. Throws TScanError.
  TScanChoices Choices(const std::string& device);
  // One page: a lineart (1-bit) scan becomes ie1g, gray ie8g, colour
  // ie24RGB (three-pass scanners' frames joined); 16-bit samples keep their
  // high byte. Frames of unknown height (hand scanners) grow as they come.
  // dpi gets the resolution the device scanned at (0 when it has none).
  // progress(percent) runs after every block read; when it returns false
  // the scan is cancelled and Scan returns false with page empty. Throws
  // TScanError when the device fails or sends a frame of a layout SANE
  // does not define.
  bool Scan(const TScanRequest& request, TIEBitmap& page, int& dpi,
            const std::function<bool(int)>& progress = {});
};

}  // namespace folivo
