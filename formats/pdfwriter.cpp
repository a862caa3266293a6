// Folivo — multi-page TIFF editor.
#include "formats/pdfwriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "formats/bitmap.h"
#include "formats/ccitt.h"
#include "formats/rgbswap.h"
#include "formats/stream.h"

namespace folivo {

namespace {

// Writes the characters of text up to its terminating zero; the zero itself is not written.
void Put(TStream& s, const char* text) {
  s.Write(text, std::strlen(text));
}
void Put(TStream& s, const std::string& text) {
  s.Write(text.data(), text.size());
}

std::string IntText(int64_t v) {
  return std::to_string(v);
}

// Data bytes appended to a vector, for encoders that write to a TStream.
class TVectorStream final : public TStream {
 public:
  // The vector is held by reference, so it must outlive the stream. Position and Size both report
  // the bytes appended so far, Seek is ignored and Read yields nothing, so only forward writing
  // works.
  explicit TVectorStream(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void* buffer, size_t count) override {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    bytes_.insert(bytes_.end(), p, p + count);
  }
  void Seek(uint64_t) override {}
  uint64_t Position() const override { return bytes_.size(); }
  uint64_t Size() const override { return bytes_.size(); }

 private:
  std::vector<uint8_t>& bytes_;
};

// A document text as PDF wants it: ASCII as it is, other valid UTF-8 as
// UTF-16BE with its byte-order mark (readers take bare bytes for
// PDFDocEncoding and would show the wrong characters), anything else raw.
std::string PdfTextString(const std::string& text) {
  // Pure ASCII is returned unchanged. Otherwise every character is decoded and re-encoded, and any
  // invalid sequence returns the input as it was, never a partly converted string.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 128; }))
    return text;
  std::string out = "\xFE\xFF";
  auto put16 = [&](uint32_t u) {
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  };
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    // The leading byte gives the number of continuation bytes: 110xxxxx one, 1110xxxx two,
    // 11110xxx three. A stray continuation byte or a byte of 0xF8 and above is invalid.
    const int extra = b < 0x80         ? 0
                      : (b >> 5) == 6  ? 1
                      : (b >> 4) == 14 ? 2
                      : (b >> 3) == 30 ? 3
                                       : -1;
    // The continuation bytes must all lie inside the string; a sequence cut off by the end counts
    // as invalid.
    if (extra < 0 || i + extra >= text.size()) return text;
    // Masks off the length bits of the lead byte. Example: "é" is C3 A9; 0xC3 & 0x1F = 0x03, then
    // (0x03 << 6) | (0xA9 & 0x3F) = 0xE9, written as 00 E9 after FE FF.
    uint32_t u = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const uint8_t c = static_cast<uint8_t>(text[i + k]);
      if ((c >> 6) != 2) return text;
      u = (u << 6) | (c & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), values beyond
    // Unicode, and surrogate halves encoded directly.
    if (u < kMin[extra] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return text;
    // Characters above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
    // 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
    if (u >= 0x10000) {
      put16(0xD800 + ((u - 0x10000) >> 10));
      put16(0xDC00 + ((u - 0x10000) & 0x3FF));
    } else {
      put16(u);
    }
    i += extra + 1;
  }
  return out;
}

}  // namespace

void TIEPDFRefObject::Write(TStream& s) {
  Put(s, IntText(Number) + ' ' + IntText(Generation) + " R");
}

void TIEPDFBooleanObject::Write(TStream& s) {
  Put(s, Value ? "true" : "false");
}

void TIEPDFNumericObject::Write(TStream& s) {
  char buffer[400];
  // NaN and infinities have no PDF form and are written as 0.
  double v = std::isfinite(Value) ? Value : 0.0;
  if (v == 0.0) v = 0.0;  // no "-0"
  // General format with 15 significant digits prints ordinary magnitudes without an exponent, e.g.
  // 612 as "612" and 0.5 as "0.5"; zero never reaches the log10 below.
  auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 15);
  std::string text(buffer, r.ptr);
  if (text.find('e') != std::string::npos) {
    // Out of general's fixed range: write it out in full, 15 digits at most.
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(v))));
    // Decimals keep about 15 significant digits: 1e20 has exponent 20, so 0 decimals and
    // "100000000000000000000"; 1e-5 has exponent -5, so 19 decimals, and the trailing zeros are
    // then stripped to "0.00001".
    const int decimals = std::max(0, 14 - exponent);
    r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    text.assign(buffer, r.ptr);
    if (text.find('.') != std::string::npos) {
      while (text.back() == '0') text.pop_back();
      if (text.back() == '.') text.pop_back();
    }
  }
  // to_chars ignores the locale; the guard is for the written form alone.
  std::replace(text.begin(), text.end(), ',', '.');
  Put(s, text);
}

// Parentheses and the backslash are escaped, so bytes of any value, including the UTF-16 from
// PdfTextString, survive inside the literal; other bytes are written raw.
void TIEPDFStringObject::Write(TStream& s) {
  std::string out = "(";
  out.reserve(Value.size() + 2);
  for (char c : Value) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '(':
        out += "\\(";
        break;
      case ')':
        out += "\\)";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  out += ')';
  Put(s, out);
}

// Bytes outside printable ASCII and delimiters become '#' and two hex digits, e.g. "A B" is
// written "/A#20B".
void TIEPDFNameObject::Write(TStream& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (char c : Value) {
    const uint8_t b = static_cast<uint8_t>(c);
    // Written bare, '#' or a delimiter would be read back as another name.
    if (b < 33 || b > 126 || std::strchr("#()<>[]{}/%", c) != nullptr) {
      out += '#';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  Put(s, out);
}

// Returns the added item so the caller can keep filling it; the pointer stays valid after later
// additions because it points at the owned object, not the vector slot.
TIEPDFObject* TIEPDFArrayObject::Add(std::unique_ptr<TIEPDFObject> item) {
  Items.push_back(std::move(item));
  return Items.back().get();
}

// Each item is followed by a space, giving "[a b ]", which readers accept since whitespace only
// separates tokens.
void TIEPDFArrayObject::Write(TStream& s) {
  Put(s, "[");
  for (auto& item : Items) {
    item->Write(s);
    Put(s, " ");
  }
  Put(s, "]");
}

// Keys are not checked for duplicates; a second Add with the same key gives two entries, and Find
// returns the first.
TIEPDFObject* TIEPDFDictionaryObject::Add(std::string key, std::unique_ptr<TIEPDFObject> value) {
  return Insert(Items.size(), std::move(key), std::move(value));
}

TIEPDFObject* TIEPDFDictionaryObject::Insert(size_t index, std::string key,
                                             std::unique_ptr<TIEPDFObject> value) {
  // An index past the end appends. Insert(0, …) puts the entry first, which MakePageImage uses to
  // place Type and Subtype ahead of keys already added.
  index = std::min(index, Items.size());
  auto at = Items.emplace(Items.begin() + static_cast<std::ptrdiff_t>(index), std::move(key),
                          std::move(value));
  return at->second.get();
}

TIEPDFObject* TIEPDFDictionaryObject::Find(const std::string& key) const {
  for (const auto& [k, v] : Items)
    if (k == key) return v.get();
  return nullptr;
}

void TIEPDFDictionaryObject::Write(TStream& s) {
  Put(s, "<< ");
  for (auto& [key, value] : Items) {
    Put(s, "/" + key + " ");
    value->Write(s);
    Put(s, "\n");
  }
  Put(s, ">>");
}

TIEPDFStreamObject::TIEPDFStreamObject() {
  // Length starts as a placeholder number that Write replaces with the data size.
  Dictionary.Add("Length", PdfNumber(0));
}

void TIEPDFStreamObject::Write(TStream& s) {
  // Length is refreshed at write time, so Data may change freely until then; a Length that is not
  // a numeric object is written as it stands.
  if (auto* length = dynamic_cast<TIEPDFNumericObject*>(Dictionary.Find("Length")))
    length->Value = static_cast<double>(Data.size());
  Dictionary.Write(s);
  Put(s, "\nstream\n");
  s.Write(Data.data(), Data.size());
  Put(s, "\nendstream");
}

std::unique_ptr<TIEPDFObject> PdfName(std::string value) {
  return std::make_unique<TIEPDFNameObject>(std::move(value));
}
std::unique_ptr<TIEPDFObject> PdfNumber(double value) {
  return std::make_unique<TIEPDFNumericObject>(value);
}
std::unique_ptr<TIEPDFObject> PdfRef(int number) {
  return std::make_unique<TIEPDFRefObject>(number, 0);
}

// Run-length coding as RunLengthDecode reads it: a length byte 0–127 precedes that many plus one
// literal bytes, 129–255 repeats the next byte 257 minus it times, and 128 ends the data. Example:
// A A A B gives FE A 00 B 80.
void PdfRunLengthEncode(const uint8_t* data, size_t count, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < count) {
    if (i + 1 < count && data[i + 1] == data[i]) {
      size_t run = 2;
      while (run < 128 && i + run < count && data[i + run] == data[i]) ++run;
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(data[i]);
      i += run;
    } else {
      // The literal grows while each byte differs from the one before; the
      // first byte of an equal pair stays in it.
      size_t length = 1;
      while (length < 128 && i + length < count && data[i + length] != data[i + length - 1])
        ++length;
      out.push_back(static_cast<uint8_t>(length - 1));
      out.insert(out.end(), data + i, data + i + length);
      i += length;
    }
  }
  // The end-of-data marker is appended even when count is zero.
  out.push_back(128);
}

// Builds the objects every page shares: the catalog and one resources dictionary, whose XObject
// dictionary collects the page images under the names lm1, lm2, and so on.
std::unique_ptr<TPdfBuilder> CreatePdfBuilder() {
  auto b = std::make_unique<TPdfBuilder>();
  b->Catalog = b->Register(std::make_unique<TIEPDFDictionaryObject>());
  b->Catalog->Add("Type", PdfName("Catalog"));
  b->Resources = b->Register(std::make_unique<TIEPDFDictionaryObject>());
  auto procSet = std::make_unique<TIEPDFArrayObject>();
  procSet->Add(PdfName("PDF"));
  procSet->Add(PdfName("ImageB"));
  b->Resources->Add("ProcSet", std::move(procSet));
  // Add returns the value it stored, so the cast yields the XObject dictionary just created; it
  // stays owned by Resources and is written inline with it.
  b->XObjects = static_cast<TIEPDFDictionaryObject*>(
      b->Resources->Add("XObject", std::make_unique<TIEPDFDictionaryObject>()));
  return b;
}

namespace {

enum class TPdfPixels { Bilevel, Gray, Rgb };

// Packed rows of the page as PDF samples: 1-bit rows as stored, gray bytes,
// or RGB reordered from the page's BGR.
class TRowSource {
 public:
  TRowSource(const TIEBitmap& page, TPdfPixels kind) : page_(page), kind_(kind) {
    const size_t w = static_cast<size_t>(page.Width());
    // Bytes per row: a 10-pixel bilevel row takes (10 + 7) / 8 = 2 bytes, and a 10-pixel RGB row
    // takes 30.
    length_ = kind == TPdfPixels::Bilevel ? (w + 7) / 8 : kind == TPdfPixels::Gray ? w : 3 * w;
    if (kind == TPdfPixels::Rgb) row_.resize(length_);
  }
  size_t Length() const { return length_; }
  // Bilevel and gray rows are the bitmap's own scanline. RGB rows go through the one reused
  // buffer, so a returned pointer is only good until the next call.
  const uint8_t* Row(int y) {
    const uint8_t* src = page_.GetScanline(y);
    if (kind_ != TPdfPixels::Rgb) return src;
    SwapRedBlue(src, row_.data(), page_.Width());
    return row_.data();
  }

 private:
  const TIEBitmap& page_;
  TPdfPixels kind_;
  size_t length_;
  std::vector<uint8_t> row_;
};

// mgr must stay the first member: libjpeg keeps a pointer to it in cinfo->err, and JpegErrorExit
// casts that pointer back to the whole struct to reach jump.
struct TJpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Replaces libjpeg's default error exit, which ends the process, with a jump back into EncodeJpeg.
void JpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->jump, 1);
}
void JpegSilence(j_common_ptr, int) {}

// One baseline JPEG of the page; gray when asked or when the page is gray.
// Rows and the output buffer live outside the jump's reach. False on a
// libjpeg error.
bool EncodeJpeg(const TIEBitmap& page, bool sourceGray, bool grayOut, bool rgbNoTransform,
                int quality, std::vector<uint8_t>& out, TIOProgress& progress) {
  const int w = page.Width(), h = page.Height();
  // One reused row: w bytes for gray output, 3w for RGB.
  std::vector<uint8_t> row(static_cast<size_t>(w) * (grayOut ? 1 : 3));
  jpeg_compress_struct cinfo;
  TJpegError error;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  cinfo.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = JpegErrorExit;
  error.mgr.emit_message = JpegSilence;
  // Reached a second time only through JpegErrorExit; the compressor and any buffer libjpeg
  // allocated are released before reporting failure.
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // libjpeg allocates buffer with malloc and sets size as it writes; the buffer is released with
  // free below.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = grayOut ? 1 : 3;
  cinfo.in_color_space = grayOut ? JCS_GRAYSCALE : JCS_RGB;
  // set_defaults derives its settings from in_color_space, so the colour space must be set before
  // it and the overrides after it.
  jpeg_set_defaults(&cinfo);
  // RGB without transform carries an Adobe marker, which DCTDecode honours.
  if (!grayOut && rgbNoTransform) jpeg_set_colorspace(&cinfo, JCS_RGB);
  // Quality outside 1..100 is clamped; TRUE forces baseline-compatible quantisation tables.
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  for (int y = 0; y < h && !progress.Aborting(); ++y) {
    const uint8_t* src = page.GetScanline(y);
    // Gray rows are copied as they are; EncodeImage passes sourceGray only together with grayOut.
    if (sourceGray) {
      std::memcpy(row.data(), src, static_cast<size_t>(w));
    } else if (grayOut) {
      // A colour row stored as B, G, R is reduced to one luminance byte, computed from R, G, B.
      for (int x = 0; x < w; ++x)
        row[x] = static_cast<uint8_t>(Luminance(src[3 * x + 2], src[3 * x + 1], src[3 * x]));
    } else {
      // Reorders B, G, R into the R, G, B order libjpeg was told to expect.
      for (int x = 0; x < w; ++x) {
        row[3 * x] = src[3 * x + 2];
        row[3 * x + 1] = src[3 * x + 1];
        row[3 * x + 2] = src[3 * x];
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  // On an abort the image is unfinished, so it is dropped without finish_compress and out keeps
  // its old content.
  if (progress.Aborting()) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return false;
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  out.assign(buffer, buffer + size);
  std::free(buffer);
  return true;
}

// K −1 marks pure two-dimensional (Group 4) coding and K 1 mixed one- and two-dimensional coding.
// Columns and Rows must equal the image size in pixels.
void AddCcittParms(TIEPDFDictionaryObject& d, int k, int w, int h) {
  auto parms = std::make_unique<TIEPDFDictionaryObject>();
  parms->Add("K", PdfNumber(k));
  parms->Add("BlackIs1", std::make_unique<TIEPDFBooleanObject>(true));
  parms->Add("Columns", PdfNumber(w));
  parms->Add("Rows", PdfNumber(h));
  parms->Add("EndOfLine", std::make_unique<TIEPDFBooleanObject>(false));
  parms->Add("Uncompressed", std::make_unique<TIEPDFBooleanObject>(true));
  parms->Add("EncodedByteAlign", std::make_unique<TIEPDFBooleanObject>(false));
  parms->Add("EndOfBlock", std::make_unique<TIEPDFBooleanObject>(false));
  d.Add("DecodeParms", std::move(parms));
}

// Fills image's data and filter entries; false when an encoder fails.
bool EncodeImage(const TIEBitmap& page, TPdfPixels kind, TIOParamsVals& params,
                 TIEPDFStreamObject& image, TIOProgress& progress) {
  const int w = page.Width(), h = page.Height();
  TIEPDFDictionaryObject& d = image.Dictionary;
  std::vector<uint8_t>& data = image.Data;
  TRowSource rows(page, kind);
  const char* colorSpace = kind == TPdfPixels::Rgb ? "DeviceRGB" : "DeviceGray";
  // PdfCompression selects the filter: 1 run-length, 2 CCITT Group 4, 3 CCITT 2D with K 1, 4 JPEG,
  // 5 LZW, and any other value none.
  int compression = params.PdfCompression;
  // Bilevel pages are never sent to JPEG but switch to case 3. params is changed too, so the
  // caller sees the compression used, and later pages written with the same params keep it.
  if (kind == TPdfPixels::Bilevel && compression == 4) params.PdfCompression = compression = 3;
  // CCITT codes only bilevel rows; other pages go uncompressed then.
  if (kind != TPdfPixels::Bilevel && (compression == 2 || compression == 3)) compression = 0;

  switch (compression) {
    case 1: {
      // The whole image is coded as one block, so runs may span row ends.
      std::vector<uint8_t> block;
      block.reserve(rows.Length() * static_cast<size_t>(h));
      for (int y = 0; y < h; ++y) {
        const uint8_t* r = rows.Row(y);
        block.insert(block.end(), r, r + rows.Length());
      }
      PdfRunLengthEncode(block.data(), block.size(), data);
      auto filter = std::make_unique<TIEPDFArrayObject>();
      filter->Add(PdfName("RunLengthDecode"));
      d.Add("Filter", std::move(filter));
      break;
    }
    case 2:
    case 3: {
      // The stored rows (1 = white) go to the encoder, which takes 1 as
      // black; BlackIs1 turns the decoded bits back into 1 = white.
      TVectorStream out(data);
      // reference and pending carry coding state from row to row. The same objects therefore go to
      // every call, rows in order from the top, and then to the final call without a row.
      std::vector<uint8_t> reference;
      TCcittPending pending;
      for (int y = 0; y < h; ++y) {
        if (compression == 2)
          EncodeG4Row(rows.Row(y), w, out, 1, reference, pending);
        else
          EncodeG3Row2D(rows.Row(y), w, out, 1, reference, pending);
      }
      if (compression == 2)
        EncodeG4Row(nullptr, w, out, 1, reference, pending);
      else
        EncodeG3Row2D(nullptr, w, out, 1, reference, pending);
      d.Add("Filter", PdfName("CCITTFaxDecode"));
      AddCcittParms(d, compression == 2 ? -1 : 1, w, h);
      break;
    }
    case 4: {
      // Output is gray for gray pages or when TiffJpegColorSpace is 1; with 0, RGB is stored
      // without colour transform. colorSpace follows, so an RGB page coded as gray is declared
      // DeviceGray.
      const bool gray = kind == TPdfPixels::Gray || params.TiffJpegColorSpace == 1;
      if (!EncodeJpeg(page, kind == TPdfPixels::Gray, gray, params.TiffJpegColorSpace == 0,
                      params.TiffJpegQuality, data, progress))
        return false;
      colorSpace = gray ? "DeviceGray" : "DeviceRGB";
      d.Add("Filter", PdfName("DCTDecode"));
      break;
    }
    case 5: {
      // Without a compressor the page fails rather than falling back to another filter.
      TLzwCompressorFn lzw = params.EffectiveLzwCompressor();
      if (lzw == nullptr) return false;
      TVectorStream out(data);
      TLzwEncodeState* state = nullptr;
      // state starts null and is carried across calls; the call with no data comes after the last
      // row.
      for (int y = 0; y < h; ++y) lzw(rows.Row(y), rows.Length(), out, state);
      lzw(nullptr, 0, out, state);
      d.Add("Filter", PdfName("LZWDecode"));
      break;
    }
    default: {
      // Raw samples, used for compression 0, for unknown values, and for CCITT requested on a page
      // that is not bilevel.
      data.reserve(rows.Length() * static_cast<size_t>(h));
      for (int y = 0; y < h; ++y) {
        const uint8_t* r = rows.Row(y);
        data.insert(data.end(), r, r + rows.Length());
      }
      break;
    }
  }
  d.Add("ColorSpace", PdfName(colorSpace));
  d.Add("BitsPerComponent", PdfNumber(kind == TPdfPixels::Bilevel ? 1 : 8));
  return true;
}

}  // namespace

namespace {

// Paper sides under 1 would give a degenerate MediaBox and drawn size, so such settings refuse the
// page.
bool PaperUsable(const TIOParamsVals& params) {
  return params.PdfPaperWidth >= 1 && params.PdfPaperHeight >= 1;
}

// The page's image object with every key but Length filled, or nullptr
// (Aborting set) when the page cannot be encoded. Sets BitsPerSample and
// SamplesPerPixel of params to what is written.
std::unique_ptr<TIEPDFStreamObject> MakePageImage(const TIEBitmap& page, TIOParamsVals& params,
                                                  TIOProgress& progress) {
  // Empty pages and unusable paper are refused with EmptyPage before any conversion.
  if (page.IsEmpty() || page.Width() < 1 || page.Height() < 1 || !PaperUsable(params)) {
    progress.Abort(TAbortReason::EmptyPage);
    return nullptr;
  }
  // Formats other than 1-bit, 8-bit gray and 24-bit go through a converted copy.
  const TIEBitmap* source = &page;
  TIEBitmap converted;
  TPdfPixels kind = TPdfPixels::Rgb;
  // ie1g, ie8g and ie24RGB are used directly. ie16g and ie32f become 8-bit gray in the local copy,
  // and every other pixel format becomes 24-bit RGB.
  switch (page.PixelFormat()) {
    case ie1g:
      kind = TPdfPixels::Bilevel;
      break;
    case ie8g:
      kind = TPdfPixels::Gray;
      break;
    case ie24RGB:
      kind = TPdfPixels::Rgb;
      break;
    case ie16g:
    case ie32f:
      kind = TPdfPixels::Gray;
      converted.Assign(page);
      converted.ConvertTo(ie8g);
      source = &converted;
      break;
    default:
      converted.Assign(page);
      converted.ConvertTo(ie24RGB);
      source = &converted;
      break;
  }
  const int w = source->Width(), h = source->Height();

  auto image = std::make_unique<TIEPDFStreamObject>();
  // Also catches an abort raised during encoding that the encoder itself did not report; in both
  // cases WriteFailed is recorded.
  if (!EncodeImage(*source, kind, params, *image, progress) || progress.Aborting()) {
    progress.Abort(TAbortReason::WriteFailed);
    return nullptr;
  }
  params.BitsPerSample = kind == TPdfPixels::Bilevel ? 1 : 8;
  params.SamplesPerPixel = kind == TPdfPixels::Rgb ? 3 : 1;
  TIEPDFDictionaryObject& d = image->Dictionary;
  // With Length already first from the constructor, the keys end as Type, Subtype, Length, the
  // filter entries, ColorSpace, BitsPerComponent, Width, Height.
  d.Insert(0, "Type", PdfName("XObject"));
  d.Insert(1, "Subtype", PdfName("Image"));
  d.Add("Width", PdfNumber(w));
  d.Add("Height", PdfNumber(h));
  return image;
}

// The content stream that draws image n on the paper: scaled to fit,
// compared exactly in integers (the side that binds gets the paper's
// length, the other its proportional share, truncated), against the top.
std::unique_ptr<TIEPDFStreamObject> MakeContent(int64_t w, int64_t h, const TIOParamsVals& params,
                                                int n) {
  // Callers pass w and h of at least 1, so the divisions are defined. Example on 612 × 792 paper:
  // a 2000 × 1000 image gives 792·2000 = 1,584,000 > 612·1000 = 612,000, so the width binds and
  // the image is drawn 612 × 306.
  const int64_t paperW = params.PdfPaperWidth, paperH = params.PdfPaperHeight;
  int64_t drawnW, drawnH;
  if (paperH * w <= paperW * h) {
    drawnH = paperH;
    drawnW = paperH * w / h;
  } else {
    drawnW = paperW;
    drawnH = paperW * h / w;
  }
  // Very thin images could truncate to 0; the minimum of 1 keeps the drawn box from collapsing.
  drawnW = std::max<int64_t>(drawnW, 1);
  drawnH = std::max<int64_t>(drawnH, 1);
  auto content = std::make_unique<TIEPDFStreamObject>();
  // cm scales the unit image square to the drawn size and lifts it by paperH − drawnH so its top
  // meets the paper's top (792 − 306 = 486 in the example). lm<n> must match the key given to the
  // XObject dictionary.
  const std::string text = "q\n" + IntText(drawnW) + " 0 0 " + IntText(drawnH) + " 0 " +
                           IntText(paperH - drawnH) + " cm\n/lm" + IntText(n) + " Do\nQ";
  content->Data.assign(text.begin(), text.end());
  return content;
}

// resources and content are object numbers; Parent is left for the caller to add once the page
// tree's number is known.
std::unique_ptr<TIEPDFDictionaryObject> MakePage(const TIOParamsVals& params, int resources,
                                                 int content) {
  auto pageObj = std::make_unique<TIEPDFDictionaryObject>();
  pageObj->Add("Type", PdfName("Page"));
  pageObj->Add("Resources", PdfRef(resources));
  auto box = std::make_unique<TIEPDFArrayObject>();
  box->Add(PdfNumber(0));
  box->Add(PdfNumber(0));
  box->Add(PdfNumber(params.PdfPaperWidth));
  box->Add(PdfNumber(params.PdfPaperHeight));
  pageObj->Add("MediaBox", std::move(box));
  pageObj->Add("Contents", PdfRef(content));
  return pageObj;
}

// A flat tree: every page is a direct kid, and Count is the number of kids.
std::unique_ptr<TIEPDFDictionaryObject> MakePageTree(const std::vector<int>& kids) {
  auto tree = std::make_unique<TIEPDFDictionaryObject>();
  tree->Add("Type", PdfName("Pages"));
  auto array = std::make_unique<TIEPDFArrayObject>();
  for (int k : kids) array->Add(PdfRef(k));
  tree->Add("Kids", std::move(array));
  tree->Add("Count", PdfNumber(static_cast<double>(kids.size())));
  return tree;
}

// Only non-empty texts get keys. CreationDate is always written, from creationTime when given and
// from the current local time otherwise.
std::unique_ptr<TIEPDFDictionaryObject> MakeInfo(const TIOParamsVals& params,
                                                 const std::tm* creationTime) {
  auto info = std::make_unique<TIEPDFDictionaryObject>();
  const std::pair<const char*, const std::string*> texts[] = {
      {"Title", &params.PdfTitle},     {"Author", &params.PdfAuthor},
      {"Subject", &params.PdfSubject}, {"Keywords", &params.PdfKeywords},
      {"Creator", &params.PdfCreator}, {"Producer", &params.PdfProducer}};
  for (const auto& [key, value] : texts)
    if (!value->empty())
      info->Add(key, std::make_unique<TIEPDFStringObject>(PdfTextString(*value)));
  std::tm now{};
  if (creationTime != nullptr) {
    now = *creationTime;
  } else {
    const std::time_t t = std::time(nullptr);
    localtime_r(&t, &now);
  }
  char date[64];
  // PDF date form D:YYYYMMDDHHmmSS, with no time-zone part.
  std::snprintf(date, sizeof date, "D:%04d%02d%02d%02d%02d%02d", now.tm_year + 1900, now.tm_mon + 1,
                now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
  info->Add("CreationDate", std::make_unique<TIEPDFStringObject>(date));
  return info;
}

// Written first, at the position that callers take as offset 0 for the cross-reference table.
void WriteHeader(TStream& stream) {
  Put(stream, "%PDF-1.4\n");
  const uint8_t marker[] = {0x25, 0xC8, 0xD2, 0xF0, 0xFE, 0x0A};
  stream.Write(marker, sizeof marker);
}

// Every object gets generation 0, matching the "00000 n" entries of the cross-reference table.
void WriteObject(TStream& stream, int number, TIEPDFObject& object) {
  Put(stream, IntText(number) + " 0 obj\n");
  object.Write(stream);
  Put(stream, "\nendobj\n");
}

void WriteXrefAndTrailer(TStream& stream, const std::vector<uint64_t>& offsets, uint64_t xref,
                         int info) {
  const size_t count = offsets.size();
  // Entry 0 is the free-list head, and offsets[i] belongs to object i + 1, so objects must be
  // numbered 1, 2, … in the order of offsets. /Root names object 1 as the catalog.
  std::string table =
      "xref\n0 " + IntText(static_cast<int64_t>(count + 1)) + "\n0000000000 65535 f \n";
  table.reserve(table.size() + 20 * count + 128);
  for (uint64_t offset : offsets) {
    char entry[32];
    // Each entry is exactly 20 bytes (ten digits, space, five digits, space, 'n', space, newline),
    // as the table format requires.
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                  static_cast<unsigned long long>(offset));
    table += entry;
  }
  // /Size counts entry 0 as well, so three objects give Size 4.
  table += "trailer\n<< /Size " + IntText(static_cast<int64_t>(count + 1)) +
           "\n/Root 1 0 R\n/Info " + IntText(info) + " 0 R\n>>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
  Put(stream, table);
}

}  // namespace

bool AddPdfPage(TPdfBuilder& builder, const TIEBitmap& page, TIOParamsVals& params,
                TIOProgress& progress) {
  // Fails, with Aborting set by MakePageImage, before anything is registered, so a refused page
  // leaves the builder unchanged.
  std::unique_ptr<TIEPDFStreamObject> image = MakePageImage(page, params, progress);
  if (!image) return false;
  const int64_t w = page.Width(), h = page.Height();
  TIEPDFStreamObject* imageObj = builder.Register(std::move(image));
  builder.Images.push_back(imageObj);
  // n counts images from 1 and gives the name lm<n> that both the XObject entry and the content
  // stream use.
  const int n = static_cast<int>(builder.Images.size());
  TIEPDFStreamObject* contentObj = builder.Register(MakeContent(w, h, params, n));
  builder.Contents.push_back(contentObj);
  // Every page shares the one resources dictionary, which therefore names every page's image.
  builder.XObjects->Add("lm" + IntText(n), PdfRef(imageObj->ObjectNumber));
  builder.PageObjects.push_back(builder.Register(
      MakePage(params, builder.Resources->ObjectNumber, contentObj->ObjectNumber)));
  return true;
}

void WritePdf(TPdfBuilder& builder, TStream& stream, const TIOParamsVals& params,
              const std::tm* creationTime) {
  std::vector<int> kids;
  // The tree is registered after the pages so their numbers are known for Kids. Parent is added to
  // each page afterwards, which works because nothing is written until below.
  for (TIEPDFDictionaryObject* p : builder.PageObjects) kids.push_back(p->ObjectNumber);
  TIEPDFDictionaryObject* treeObj = builder.Register(MakePageTree(kids));
  for (TIEPDFDictionaryObject* p : builder.PageObjects)
    p->Add("Parent", PdfRef(treeObj->ObjectNumber));
  builder.Catalog->Add("Pages", PdfRef(treeObj->ObjectNumber));
  TIEPDFDictionaryObject* infoObj = builder.Register(MakeInfo(params, creationTime));

  // Offsets are relative to start, so the PDF may begin partway into the stream.
  const uint64_t start = stream.Position();
  WriteHeader(stream);
  std::vector<uint64_t> offsets;
  // Objects are written in builder.Objects order, and each offset is recorded just before its
  // object.
  for (auto& object : builder.Objects) {
    object->Offset = stream.Position() - start;
    offsets.push_back(object->Offset);
    WriteObject(stream, object->ObjectNumber, *object);
  }
  WriteXrefAndTrailer(stream, offsets, stream.Position() - start, infoObj->ObjectNumber);
}

// Objects are written as soon as they exist, so the page count is fixed up front: the resources
// written here name lm1…lmN. Numbers follow emission order: catalog 1, resources 2, and for page k
// image 3k, content 3k+1, page 3k+2 (page 1 uses 3, 4, 5).
TPdfWriter::TPdfWriter(TStream& stream, int pageCount)
    : stream_(stream), start_(stream.Position()), pages_(std::max(pageCount, 0)) {
  // Catalog, resources, three objects per page, page tree and info: 3·pages + 4 offsets.
  offsets_.reserve(3 * static_cast<size_t>(pages_) + 4);
  WriteHeader(stream_);
  TIEPDFDictionaryObject catalog;
  catalog.Add("Type", PdfName("Catalog"));
  // TreeNumber() must equal the number the tree gets in Finish, 3·pages_ + 3, because the tree is
  // emitted right after the last page's objects.
  catalog.Add("Pages", PdfRef(TreeNumber()));
  Emit(catalog);
  TIEPDFDictionaryObject resources;
  auto procSet = std::make_unique<TIEPDFArrayObject>();
  procSet->Add(PdfName("PDF"));
  procSet->Add(PdfName("ImageB"));
  resources.Add("ProcSet", std::move(procSet));
  auto xobjects = std::make_unique<TIEPDFDictionaryObject>();
  for (int k = 1; k <= pages_; ++k) xobjects->Add("lm" + IntText(k), PdfRef(3 * k));
  resources.Add("XObject", std::move(xobjects));
  Emit(resources);
}

// The object's number is its place in emission order, one past the offsets already recorded.
void TPdfWriter::Emit(TIEPDFObject& object) {
  offsets_.push_back(stream_.Position() - start_);
  WriteObject(stream_, static_cast<int>(offsets_.size()), object);
}

bool TPdfWriter::AddPage(const TIEBitmap& page, TIOParamsVals& params, TIOProgress& progress) {
  // Pages beyond the count given to the constructor are refused, since the resources already
  // written name no image for them.
  if (added_ >= pages_) {
    progress.Abort(TAbortReason::WriteFailed);
    return false;
  }
  std::unique_ptr<TIEPDFStreamObject> image = MakePageImage(page, params, progress);
  if (!image) return false;
  return AddImage(std::move(image), page.Width(), page.Height(), params);
}

bool TPdfWriter::AddImage(std::unique_ptr<TIEPDFStreamObject> image, int widthPx, int heightPx,
                          const TIOParamsVals& params) {
  // Refusal here leaves progress untouched and writes nothing.
  if (added_ >= pages_ || !image || widthPx < 1 || heightPx < 1 || !PaperUsable(params))
    return false;
  const int k = ++added_;
  Emit(*image);
  // The image data is freed once written, so only one page's data is held at a time.
  image.reset();
  Emit(*MakeContent(widthPx, heightPx, params, k));
  // Object 2 is the resources dictionary, and 3k + 1 is the content stream just emitted.
  std::unique_ptr<TIEPDFDictionaryObject> pageObj = MakePage(params, 2, 3 * k + 1);
  pageObj->Add("Parent", PdfRef(TreeNumber()));
  Emit(*pageObj);
  return true;
}

bool TPdfWriter::Finish(const TIOParamsVals& params, const std::tm* creationTime) {
  // Writes nothing unless exactly the declared number of pages, at least one, was added; in that
  // case the stream holds the objects written so far and no trailer.
  if (added_ != pages_ || pages_ == 0) return false;
  std::vector<int> kids;
  kids.reserve(static_cast<size_t>(pages_));
  for (int k = 1; k <= pages_; ++k) kids.push_back(3 * k + 2);
  Emit(*MakePageTree(kids));
  // Info is emitted last, so its number equals the count of offsets, which the trailer references.
  Emit(*MakeInfo(params, creationTime));
  WriteXrefAndTrailer(stream_, offsets_, stream_.Position() - start_,
                      static_cast<int>(offsets_.size()));
  return true;
}

}  // namespace folivo
