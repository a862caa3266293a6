// Folivo — multi-page TIFF editor.
// Follows the PostScript Language Reference (third edition): image
// dictionaries of ImageType 1, the RunLengthDecode and ASCII85Decode
// filters; and the Document Structuring Conventions 3.0 with the EPSF 3.0
// rules (no setpagedevice, BoundingBox in the header).
#include "platform/export/postscriptwriter.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "formats/bitmap.h"
#include "formats/stream.h"
#include "platform/export/writerpage.h"

namespace folivo {

namespace {

std::string Number(double v) {
  char buffer[32];
  // Four decimals, then trailing zeros and a bare point are dropped: 612.0000 becomes 612 and
  // 8.5000 becomes 8.5; the point that %.4f always writes keeps zeros of the integer part, so 100
  // stays 100.
  std::snprintf(buffer, sizeof buffer, "%.4f", v);
  std::string s = buffer;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// DSC comments must stay 7-bit text without line breaks or parentheses.
std::string DscText(const std::string& text) {
  std::string out;
  // Bytes outside printable ASCII, including every byte of a UTF-8 character, become underscores,
  // as do parentheses.
  for (unsigned char c : text) out += (c >= 32 && c < 127 && c != '(' && c != ')') ? char(c) : '_';
  return out;
}

// ASCII85 text in lines of at most 76 characters; a line never begins with
// "%", so that DSC readers never take data for a comment.
class TAscii85 {
 public:
  explicit TAscii85(TStream& stream) : stream_(stream) { out_.reserve(kBlock + 128); }
  void Put(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      // Bytes enter the tuple most significant first, as ASCII85 reads them.
      tuple_ = (tuple_ << 8) | data[i];
      if (++filled_ == 4) {
        Group(4);
        tuple_ = 0;
        filled_ = 0;
      }
    }
  }
  void Finish() {
    if (filled_ > 0) {
      // A short last group is padded with zero bytes and written with one digit more than its
      // bytes, so 2 bytes give 3 characters, which ASCII85Decode reads back as exactly 2.
      tuple_ <<= 8 * (4 - filled_);
      Group(filled_);
    }
    // ~> ends the ASCII85 data so the decoder stops there.
    Char('~');
    Char('>');
    out_ += '\n';
    stream_.Write(out_.data(), out_.size());
    out_.clear();
  }

 private:
  // Text is written in blocks of about 64 KiB instead of per character.
  static constexpr size_t kBlock = 1 << 16;
  void Group(int bytes) {
    // Only a full group of zeros may be written as z; a partial zero group still needs its digits.
    if (bytes == 4 && tuple_ == 0) {
      Char('z');
    } else {
      char c[5];
      uint32_t v = tuple_;
      // Digits come from the least significant end, so the array is filled backwards.
      for (int i = 4; i >= 0; --i) {
        c[i] = static_cast<char>('!' + v % 85);
        v /= 85;
      }
      for (int i = 0; i <= bytes; ++i) Char(c[i]);
    }
    if (out_.size() >= kBlock) {
      stream_.Write(out_.data(), out_.size());
      out_.clear();
    }
  }
  void Char(char c) {
    if (column_ == 76) {
      out_ += '\n';
      column_ = 0;
    }
    // ASCII85Decode ignores the space, which keeps % off the start of a line.
    if (column_ == 0 && c == '%') {
      out_ += ' ';
      ++column_;
    }
    out_ += c;
    ++column_;
  }
  TStream& stream_;
  std::string out_;
  uint32_t tuple_ = 0;
  int filled_ = 0;
  int column_ = 0;
};

// RunLengthDecode records of one row: runs of 2..128 equal bytes as
// 257 - length and the byte, literals of 1..128 bytes as length - 1 and the bytes.
void RunLength(const uint8_t* data, size_t count, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < count) {
    size_t run = 1;
    while (i + run < count && run < 128 && data[i + run] == data[i]) ++run;
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(data[i]);
      i += run;
      continue;
    }
    size_t lit = 1;
    // A literal grows until two equal bytes lie ahead, so they can start a run record: A A A B C C
    // becomes 254 A, 0 B, 255 C.
    while (i + lit < count && lit < 128 &&
           !(i + lit + 1 < count && data[i + lit] == data[i + lit + 1]))
      ++lit;
    out.push_back(static_cast<uint8_t>(lit - 1));
    out.insert(out.end(), data + i, data + i + lit);
    i += lit;
  }
}

}  // namespace

TPostScriptWriter::TPostScriptWriter(TStream& stream, bool eps, int pageCount, std::string title)
    : stream_(stream),
      eps_(eps && pageCount == 1),
      pageCount_(pageCount),
      title_(std::move(title)) {}

void TPostScriptWriter::WriteText(const std::string& text) {
  stream_.Write(text.data(), text.size());
}

void TPostScriptWriter::WriteHeader(double widthPt, double heightPt) {
  std::string h = eps_ ? "%!PS-Adobe-3.0 EPSF-3.0\n" : "%!PS-Adobe-3.0\n";
  h += "%%Creator: Folivo\n";
  // An empty title writes no Title line.
  if (!title_.empty()) h += "%%Title: " + DscText(title_) + "\n";
  h += "%%LanguageLevel: 2\n%%DocumentData: Clean7Bit\n";
  h += "%%Pages: " + std::to_string(pageCount_) + "\n";
  if (eps_) {
    h += "%%BoundingBox: 0 0 " + std::to_string(int(std::ceil(widthPt))) + " " +
         std::to_string(int(std::ceil(heightPt))) + "\n";
    h += "%%HiResBoundingBox: 0 0 " + Number(widthPt) + " " + Number(heightPt) + "\n";
  } else {
    // The document's box is known only after every page, so Finish writes it in the trailer.
    h += "%%BoundingBox: (atend)\n";
  }
  h += "%%EndComments\n%%BeginProlog\n%%EndProlog\n";
  WriteText(h);
}

bool TPostScriptWriter::AddPage(const TIEBitmap& bitmap, int dpiX, int dpiY) {
  // Refusing pages beyond pageCount keeps the %%Pages count in the header true.
  if (bitmap.IsEmpty() || pages_ >= pageCount_) return false;
  TWriterPage view(bitmap);
  const TIEBitmap& page = view.Page();
  const int w = page.Width(), h = page.Height();
  // Points from pixels and resolution, with 300 dpi when none is given: 2550 pixels at 300 dpi are
  // 612 points.
  const double widthPt = w * 72.0 / (dpiX > 0 ? dpiX : 300);
  const double heightPt = h * 72.0 / (dpiY > 0 ? dpiY : 300);
  // The header needs the first page's size, which is the EPS bounding box since an EPS has only
  // that page.
  if (pages_ == 0) WriteHeader(widthPt, heightPt);
  ++pages_;
  maxWidthPt_ = std::max(maxWidthPt_, widthPt);
  maxHeightPt_ = std::max(maxHeightPt_, heightPt);

  const TPagePixelFormat kind = view.Format();
  const bool bilevel = kind == ie1g;
  const bool gray = bilevel || kind == ie8g;
  const std::string n = std::to_string(pages_);
  std::string p = "%%Page: " + n + " " + n + "\n";
  p += "%%PageBoundingBox: 0 0 " + std::to_string(int(std::ceil(widthPt))) + " " +
       std::to_string(int(std::ceil(heightPt))) + "\n";
  p += "%%BeginPageSetup\n";
  // EPS may not use setpagedevice, so only plain PostScript sets the page size.
  if (!eps_)
    p += "<< /PageSize [" + Number(widthPt) + " " + Number(heightPt) + "] >> setpagedevice\n";
  p += "%%EndPageSetup\n";
  // The image fills the unit square, scaled here to the page size in points.
  p += "save\n" + Number(widthPt) + " " + Number(heightPt) + " scale\n";
  p += gray ? "/DeviceGray setcolorspace\n" : "/DeviceRGB setcolorspace\n";
  // The ImageMatrix maps the first row to the top of the page; the filters undo ASCII85 first,
  // then the run-length coding.
  p += "<< /ImageType 1 /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
       " /BitsPerComponent " + (bilevel ? "1" : "8") + " /Decode " +
       (gray ? "[0 1]" : "[0 1 0 1 0 1]") + " /ImageMatrix [" + std::to_string(w) + " 0 0 -" +
       std::to_string(h) + " 0 " + std::to_string(h) + "]\n" +
       "   /DataSource currentfile /ASCII85Decode filter /RunLengthDecode filter >> image\n";
  WriteText(p);

  TAscii85 text(stream_);
  // Bytes per row: packed bits for ie1g (10 pixels take 2 bytes), one byte a pixel for ie8g, three
  // for colour.
  const size_t rowBytes = bilevel ? (size_t(w) + 7) / 8 : gray ? size_t(w) : 3 * size_t(w);
  std::vector<uint8_t> line(rowBytes), coded;
  coded.reserve(rowBytes * 2);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = page.GetScanline(y);
    // Gray rows go straight from the scanline; only colour rows are rebuilt as triples.
    const uint8_t* samples = row;
    if (!gray) {
      for (int x = 0; x < w; ++x) {
        const TColorTriple c = PixelColor(page, row, x);
        line[3 * x] = c.red;
        line[3 * x + 1] = c.green;
        line[3 * x + 2] = c.blue;
      }
      samples = line.data();
    }
    coded.clear();
    // Each row is coded on its own, so no run crosses a row boundary.
    RunLength(samples, rowBytes, coded);
    text.Put(coded.data(), coded.size());
  }
  // Byte 128 is RunLengthDecode's end of data.
  const uint8_t eod = 128;
  text.Put(&eod, 1);
  text.Finish();
  // restore pairs with the save above, undoing the scale and colour space before the next page.
  WriteText("restore\nshowpage\n%%PageTrailer\n");
  return true;
}

void TPostScriptWriter::Finish() {
  std::string t = "%%Trailer\n";
  if (!eps_)
    t += "%%BoundingBox: 0 0 " + std::to_string(int(std::ceil(maxWidthPt_))) + " " +
         std::to_string(int(std::ceil(maxHeightPt_))) + "\n";
  t += "%%EOF\n";
  // With no page added no header was written, so no trailer is written either.
  if (pages_ == 0) return;
  WriteText(t);
}

}  // namespace folivo
