// Folivo — multi-page TIFF editor.
// TIFF 6.0 reading (sections 2 and 7 of the TIFF 6.0 document): header, IFD
// chain, tag values by type in both byte orders. Files in the wild break the
// rules: bytes 2..3 are not checked, chains point back into themselves, counts
// and offsets point past the end; every read here is checked against the
// stream's size and nothing is allocated for bytes the file does not hold.
#include "formats/tiffreader.h"

#include <algorithm>
#include <cstring>

#include "formats/bitmap.h"
#include "formats/stream.h"
#include "formats/tiffdecode.h"

namespace folivo {

namespace {

// Thumbnail reads are refused with PageTooLarge when either side exceeds this many pixels, checked
// in ReadTiffPage before anything is allocated.
constexpr int kMaxThumbnailSidePx = 400;
// A MakerNote parsed as an IFD keeps at most this many entries; any after the 256th are dropped
// before TakeMetadata is asked about them.
constexpr uint32_t kMaxMakerNoteEntries = 256;

// Decides which Exif IFD entries go into ExifTags: two inclusive tag ranges, then the listed
// singles, so 37380 is accepted by the first range without searching the list.
bool IsExifFieldCopied(uint16_t tag) {
  static constexpr uint16_t kSingles[] = {33434, 33437, 34850, 34855, 36864,          36867, 36868,
                                          37122, 37520, 37521, 37522, 40960,          40961, 40962,
                                          40963, 40964, 41486, 41487, 41488,          41493, 41495,
                                          41728, 41729, 41996, 42016, kTagUserComment};
  if (tag >= 37377 && tag <= 37386) return true;
  if (tag >= 41986 && tag <= 41994) return true;
  return std::find(std::begin(kSingles), std::end(kSingles), tag) != std::end(kSingles);
}

// Keeps tag, type and count as stored and takes the value bytes from LittleEndianBytes, so every
// TTagValue carries its bytes in one order whatever the file's byte order.
TTagValue ToTagValue(const TTiffTagReader& reader, const TTiffEntry& e) {
  TTagValue v;
  v.Tag = e.Tag;
  v.Type = e.Type;
  v.Count = e.Count;
  v.Bytes = reader.LittleEndianBytes(e);
  return v;
}

}  // namespace

// The order of the tests matters: a 1-bit single-sample page that is not palette (p != 3) is ie1g
// even when NativePixelFormat is off, and every other page is ie24RGB without it. With it on,
// 8-bit single-sample palette gives ie8p, 16-bit RGB with 3 samples gives ieRGB48, and anything
// unmatched falls back to ie24RGB.
TPagePixelFormat TiffPixelFormat(const TTIFFVars& v) {
  const uint32_t b = v.BitsPerSample, s = v.SamplesPerPixel, p = v.Photometric;
  if (b == 1 && s == 1 && p != 3) return ie1g;
  if (!v.NativePixelFormat) return ie24RGB;
  if (b == 8 && s == 1 && p == 3) return ie8p;
  if (b == 8 && s == 1 && (p == 0 || p == 1)) return ie8g;
  if (b == 16 && s == 1 && (p == 0 || p == 1)) return ie16g;
  // 8-bit CMYK accepts extra samples (s >= 4), while 16-bit CMYK needs exactly 4 samples.
  if (b == 8 && s >= 4 && p == 5) return ieCMYK;
  if (b == 16 && s == 4 && p == 5) return ieCMYK;
  if (b == 16 && s == 3 && p == 2) return ieRGB48;
  return ie24RGB;
}

namespace {

// Cleared first so a page without a usable map never keeps an earlier one. The map must be SHORT
// with at least 3 * 2^BitsPerSample values, laid out as all reds, then all greens, then all blues;
// values past that are ignored.
void ReadColorMap(const TTiffTagReader& r, const TTiffDirectory& dir, TTIFFVars& v) {
  v.ColorMap.clear();
  const TTiffEntry* e = dir.Find(kTagColorMap);
  // BitsPerSample above 16 is refused before the shift on the next line, so entries stays at most
  // 65536.
  if (!e || v.BitsPerSample > 16 || e->Type != ttShort) return;
  const uint32_t entries = 1u << v.BitsPerSample;
  std::vector<uint32_t> values = r.Array(*e);
  if (values.size() < 3ull * entries) return;
  // Values are scaled by the largest one: if all are below 256 they are used as they are,
  // otherwise only the high byte is kept, so 65535 becomes 255 but a map whose largest value is
  // 200 keeps 200.
  const uint32_t largest = *std::max_element(values.begin(), values.begin() + 3 * entries);
  const int shift = largest < 256 ? 0 : 8;
  v.ColorMap.resize(entries);
  for (uint32_t k = 0; k < entries; ++k) {
    v.ColorMap[k].red = static_cast<uint8_t>(values[k] >> shift);
    v.ColorMap[k].green = static_cast<uint8_t>(values[entries + k] >> shift);
    v.ColorMap[k].blue = static_cast<uint8_t>(values[2 * entries + k] >> shift);
  }
}

void CopyMetadata(const TTiffTagReader& r, const TTiffDirectory& page, const TTiffDirectory* exif,
                  const TTiffDirectory* gps, TPageMetadata& md) {
  // An entry whose bytes exceed what the reader still allows is not kept.
  auto kept = [&r](const TTiffDirectory& dir, uint16_t tag) -> const TTiffEntry* {
    const TTiffEntry* e = dir.Find(tag);
    return e && r.TakeMetadata(*e) ? e : nullptr;
  };
  // Gives an empty string when the tag is absent or TakeMetadata refuses it.
  auto ascii = [&](uint16_t tag) { return kept(page, tag) ? r.Ascii(page, tag) : std::string(); };
  if (const TTiffEntry* e = kept(page, kTagIptc)) md.Iptc = r.RawBytes(*e);
  // XMP is kept only for BYTE or UNDEFINED entries; other types leave md.Xmp untouched.
  if (const TTiffEntry* e = kept(page, kTagXmp);
      e && (e->Type == ttByte || e->Type == ttUndefined)) {
    std::vector<uint8_t> raw = r.RawBytes(*e);
    md.Xmp.assign(raw.begin(), raw.end());
  }
  if (const TTiffEntry* e = kept(page, kTagAnnotations)) md.Annotations = r.RawBytes(*e);
  if (const TTiffEntry* e = kept(page, kTagIccProfile)) md.IccProfile = r.RawBytes(*e);
  md.Make = ascii(kTagMake);
  md.Model = ascii(kTagModel);
  md.DateTime = ascii(kTagDateTime);
  md.Software = ascii(kTagSoftware);
  md.Artist = ascii(kTagArtist);
  md.Copyright = ascii(kTagCopyright);
  for (uint16_t tag : {kTagWhitePoint, kTagPrimaryChromaticities, kTagYCbCrCoefficients,
                       kTagYCbCrPositioning, kTagReferenceBlackWhite})
    if (const TTiffEntry* e = kept(page, tag)) md.PageTags.push_back(ToTagValue(r, *e));
  // The five XP tags are taken as consecutive numbers from kTagXPTitle, so the order of this array
  // must match: kTagXPTitle + 2 fills XPAuthor.
  std::u16string* xp[] = {&md.XPTitle, &md.XPComment, &md.XPAuthor, &md.XPKeywords, &md.XPSubject};
  for (int i = 0; i < 5; ++i)
    if (const TTiffEntry* e = kept(page, static_cast<uint16_t>(kTagXPTitle + i)))
      r.WideText(*e, *xp[i]);

  if (exif) {
    for (const TTiffEntry& e : exif->Entries) {
      // A MakerNote is never copied as a single Exif tag. When its Count exceeds 4, its value is
      // read as an offset to an IFD whose entries, capped and each passed through TakeMetadata,
      // become MakerNoteTags.
      if (e.Tag == kTagMakerNote) {
        TTiffDirectory note;
        if (uint64_t{e.Count} > 4 && ReadTiffDirectory(r, r.FieldLong(e), note)) {
          if (note.Entries.size() > kMaxMakerNoteEntries) note.Entries.resize(kMaxMakerNoteEntries);
          for (const TTiffEntry& n : note.Entries)
            if (r.TakeMetadata(n)) md.MakerNoteTags.push_back(ToTagValue(r, n));
        }
        continue;
      }
      if (!IsExifFieldCopied(e.Tag) || !r.TakeMetadata(e)) continue;
      TTagValue v = ToTagValue(r, e);
      // The first 8 bytes of UserComment are split into UserCommentPrefix and removed from the
      // value; a 5-byte value gives a 5-byte prefix and an empty value.
      if (e.Tag == kTagUserComment) {
        const size_t k = std::min<size_t>(8, v.Bytes.size());
        md.UserCommentPrefix.assign(v.Bytes.begin(), v.Bytes.begin() + k);
        v.Bytes.erase(v.Bytes.begin(), v.Bytes.begin() + k);
      }
      md.ExifTags.push_back(std::move(v));
    }
  }
  if (gps) {
    for (const TTiffEntry& e : gps->Entries)
      if ((e.Tag <= 26 || e.Tag == 29) && r.TakeMetadata(e)) md.GpsTags.push_back(ToTagValue(r, e));
  }
}

// Each field gets the shown default when its tag is absent; arrays, tables and the colour map are
// read only when their tag exists.
void ReadVars(const TTiffTagReader& r, const TTiffDirectory& d, TTIFFVars& v) {
  v.ImageWidth = r.Int(d, kTagImageWidth, 0);
  v.ImageLength = r.Int(d, kTagImageLength, 0);
  v.SamplesPerPixel = r.Int(d, kTagSamplesPerPixel, 1);
  v.RowsPerStrip = r.Int(d, kTagRowsPerStrip, v.ImageLength);
  // RowsPerStrip of 0 or 0xFFFFFFFF means one strip for the whole image, so with ImageLength 1000
  // either value becomes 1000.
  if (v.RowsPerStrip == 0xFFFFFFFFu || v.RowsPerStrip == 0) v.RowsPerStrip = v.ImageLength;
  // Tiling is decided by the presence of either tag, not by its value; the sizes default to 0.
  v.HasTileTags = d.Has(kTagTileWidth) || d.Has(kTagTileLength);
  v.TileWidth = r.Int(d, kTagTileWidth, 0);
  v.TileLength = r.Int(d, kTagTileLength, 0);
  v.Photometric = r.Int(d, kTagPhotometric, 2);
  v.PlanarConfig = r.Int(d, kTagPlanarConfig, 1);
  v.Orientation = r.Int(d, kTagOrientation, 1);
  v.Compression = r.Int(d, kTagCompression, 1);
  v.Predictor = r.Int(d, kTagPredictor, 1);
  v.ResolutionUnit = r.Int(d, kTagResolutionUnit, 2);
  v.XResolution = r.Rational(d, kTagXResolution);
  v.YResolution = r.Rational(d, kTagYResolution);
  v.T4Options = r.Int(d, kTagT4Options, 0);
  v.T6Options = r.Int(d, kTagT6Options, 0);
  v.FillOrder = r.Int(d, kTagFillOrder, 1);
  v.XPosition = r.Rational(d, kTagXPosition);
  v.YPosition = r.Rational(d, kTagYPosition);
  v.DocumentName = r.Ascii(d, kTagDocumentName);
  v.ImageDescription = r.Ascii(d, kTagImageDescription);
  v.PageName = r.Ascii(d, kTagPageName);
  v.Software = r.Ascii(d, kTagSoftware);
  v.Artist = r.Ascii(d, kTagArtist);
  if (const TTiffEntry* e = d.Find(kTagPageNumber)) {
    v.HasPageNumber = true;
    v.PageNumber[0] = r.Element(*e, 0);
    v.PageNumber[1] = r.Element(*e, 1);
  }
  v.InkSet = r.Int(d, kTagInkSet, 1);
  v.NumberOfInks = r.Int(d, kTagNumberOfInks, 4);
  if (const TTiffEntry* e = d.Find(kTagDotRange))
    for (uint32_t i = 0; i < 8; ++i) v.DotRange[i] = r.Element(*e, i);
  v.JpegProc = r.Int(d, kTagJpegProc, 0);
  v.JpegIfOffset = r.Int(d, kTagJpegIf, 0);
  v.JpegIfByteCount = r.Int(d, kTagJpegIfLength, 0);
  v.JpegRestartInterval = r.Int(d, kTagJpegRestart, 0);
  v.JpegLosslessPredictors = r.Int(d, kTagJpegLosslessPredictors, 0);
  v.JpegPointTransforms = r.Int(d, kTagJpegPointTransforms, 0);
  if (const TTiffEntry* e = d.Find(kTagJpegQTables)) v.JpegQTables = r.Array(*e);
  if (const TTiffEntry* e = d.Find(kTagJpegDCTables)) v.JpegDCTables = r.Array(*e);
  if (const TTiffEntry* e = d.Find(kTagJpegACTables)) v.JpegACTables = r.Array(*e);
  if (const TTiffEntry* e = d.Find(kTagExtraSamples)) v.ExtraSamples = r.Element(*e, 0);
  if (const TTiffEntry* e = d.Find(kTagYCbCrSubSampling)) {
    for (uint32_t i = 0; i < 2; ++i) {
      v.YCbCrSubSampling[i] = r.Element(*e, i);
      // A zero subsampling factor is replaced by 2, per axis.
      if (v.YCbCrSubSampling[i] == 0) v.YCbCrSubSampling[i] = 2;
    }
  }
  if (const TTiffEntry* e = d.Find(kTagStripOffsets)) v.StripOffsets = r.Array(*e);
  if (const TTiffEntry* e = d.Find(kTagStripByteCounts)) v.StripByteCounts = r.Array(*e);
  if (const TTiffEntry* e = d.Find(kTagTileOffsets)) v.TileOffsets = r.Array(*e);
  if (const TTiffEntry* e = d.Find(kTagTileByteCounts)) v.TileByteCounts = r.Array(*e);
  if (const TTiffEntry* e = d.Find(kTagJpegTables)) v.JpegTables = r.RawBytes(*e);
  ReadColorMap(r, d, v);
  if (const TTiffEntry* e = d.Find(kTagTransferFunction)) {
    std::vector<uint32_t> tf = r.Array(*e);
    v.TransferFunction.assign(tf.begin(), tf.end());
  }
}

}  // namespace

namespace {

// The page's tags into params and v, up to the point where pixels are
// decoded; false when there is nothing more to do (a failure set Aborting,
// or the IFD cannot be read).
bool PrepareTiffPage(const TTiffTagReader& reader, uint32_t ifdOffset, int pageCount,
                     bool thumbnail, TIOProgress& progress, TIOParamsVals& params, TTIFFVars& v) {
  // Offsets in the file are relative to base, so faults are reported at base + ifdOffset, the
  // IFD's absolute position.
  const uint64_t base = reader.Base();
  // Faults in the page's tags are reported at its IFD.
  const int64_t at = static_cast<int64_t>(base + ifdOffset);
  TTiffDirectory page;
  if (!ReadTiffDirectory(reader, ifdOffset, page)) return false;

  // With a sub-index, the page is replaced by the first IFD in the chain that the chosen SubIFDs
  // element points to. If that IFD cannot be reached or read, the main IFD is used without any
  // abort.
  if (params.TiffSubIndex >= 0) {
    if (const TTiffEntry* e = page.Find(kTagSubIfds)) {
      const uint32_t sub = reader.Element(*e, static_cast<uint32_t>(params.TiffSubIndex));
      TTiffChainWalk walk(reader, sub);
      TTiffIfdPlace place;
      TTiffDirectory subDir;
      if (walk.Next(place) && ReadTiffDirectory(reader, place.Offset, subDir))
        page = std::move(subDir);
    }
  }

  // TiffSubIndex is consulted above, before this reset; every params field set below starts from
  // the reset state.
  params.ResetForRead();
  TTiffDirectory exif, gps;
  bool hasExif = false, hasGps = false;
  // HasExifData follows the presence of the Exif pointer, not the result of reading it; a failed
  // read passes an empty directory to CopyMetadata.
  if (const TTiffEntry* e = page.Find(kTagExifIfd)) {
    ReadTiffDirectory(reader, reader.FieldLong(*e), exif);
    hasExif = true;
    params.HasExifData = true;
  }
  if (const TTiffEntry* e = page.Find(kTagGpsIfd)) {
    ReadTiffDirectory(reader, reader.FieldLong(*e), gps);
    hasGps = true;
  }

  // A single LONG BitsPerSample is read with FieldLong. Only the first 64 per-sample values are
  // compared, and any difference aborts as Unsupported, so 8,8,8 passes but 8,8,16 does not.
  if (const TTiffEntry* e = page.Find(kTagBitsPerSample)) {
    v.BitsPerSample = reader.Element(*e, 0);
    if (e->Type == ttLong && e->Count == 1) v.BitsPerSample = reader.FieldLong(*e);
    const uint32_t n = std::min<uint32_t>(e->Count, 64);
    for (uint32_t i = 1; i < n; ++i) {
      if (reader.Element(*e, i) != v.BitsPerSample) {
        progress.Abort(TAbortReason::Unsupported, at);
        return false;
      }
    }
  }
  ReadVars(reader, page, v);
  // A 1-bit, one-sample page with compression 1 to 4 that says RGB, which includes a page with no
  // Photometric tag because the default is 2, is read as photometric 0.
  if (v.SamplesPerPixel == 1 && v.BitsPerSample == 1 && v.Compression >= 1 && v.Compression <= 4 &&
      v.Photometric == 2)
    v.Photometric = 0;

  CopyMetadata(reader, page, hasExif ? &exif : nullptr, hasGps ? &gps : nullptr, params.Metadata);

  params.BitsPerSample = static_cast<int>(v.BitsPerSample);
  params.SamplesPerPixel = static_cast<int>(v.SamplesPerPixel);
  // Clamped only for params; ReadTiffPage still aborts with PageTooLarge when the real size
  // exceeds INT32_MAX.
  params.Width = static_cast<int>(std::min<uint32_t>(v.ImageWidth, INT32_MAX));
  params.Height = static_cast<int>(std::min<uint32_t>(v.ImageLength, INT32_MAX));
  params.TiffLittleEndian = !reader.BigEndian();
  params.SetImageCount(pageCount);
  params.Orientation = static_cast<int>(v.Orientation);
  params.TiffCompression = TiffCompressionFromTag(static_cast<int>(v.Compression), v.T4Options);
  TTiffPhotometric photometric;
  if (TiffPhotometricFromTag(static_cast<int>(v.Photometric), photometric))
    params.TiffPhotometric = photometric;
  params.TiffPlanarConfig = static_cast<int>(v.PlanarConfig);
  params.TiffDocumentName = v.DocumentName;
  params.TiffImageDescription = v.ImageDescription;
  params.TiffPageName = v.PageName;
  params.TiffPageNumber = v.HasPageNumber ? static_cast<int>(v.PageNumber[0]) : 0;
  params.TiffPageCount = v.HasPageNumber ? static_cast<int>(v.PageNumber[1]) : 0;
  params.TiffFillOrder = static_cast<int>(v.FillOrder);
  params.ColorMap = v.ColorMap;

  // Unit 3 means centimetres, so 118.11 per cm times 2.54 gives 300 dpi; any other unit is taken
  // as inches.
  const double f = v.ResolutionUnit == 3 ? 2.54 : 1.0;
  params.SetExactDpiX(v.XResolution * f);
  params.SetExactDpiY(v.YResolution * f);
  // A resolution that comes out as 0 becomes 300.
  if (params.DpiX() == 0) params.SetDpiX(300);
  if (params.DpiY() == 0) params.SetDpiY(300);
  // Positions are scaled like resolutions and then truncated.
  params.TiffXPos = TruncToInt(v.XPosition * f);
  params.TiffYPos = TruncToInt(v.YPosition * f);

  // A zero width or height aborts a full read here; thumbnails pass on and are checked again in
  // ReadTiffPage for non-JPEG pages.
  if ((v.ImageWidth == 0 || v.ImageLength == 0) && !thumbnail) {
    progress.Abort(TAbortReason::BadStructure, at);
    return false;
  }
  // Compression 5 needs an LZW decompressor from params, otherwise the page aborts as
  // UnsupportedCompression.
  v.Lzw = params.EffectiveLzwDecompressor();
  if (v.Compression == 5 && !v.Lzw) {
    progress.Abort(TAbortReason::UnsupportedCompression, at);
    return false;
  }
  // The decoders read through v, so it gets the stream, base, size and byte order here.
  // NativePixelFormat must be set before TiffPixelFormat is called on v.
  v.Stream = &reader.Stream();
  v.Base = base;
  v.StreamSize = reader.StreamSize();
  v.BigEndian = reader.BigEndian();
  v.NativePixelFormat = params.NativePixelFormat;
  return true;
}

}  // namespace

// Stops after the tags when paramsOnly is set, so params are filled even when no bitmap is given;
// a decode without a bitmap aborts as Unsupported.
void ReadTiffPage(TIEBitmap* bitmap, const TTiffTagReader& reader, uint32_t ifdOffset,
                  int pageCount, bool thumbnail, bool ignoreAlpha,
                  std::unique_ptr<TIEBitmap>* alphaMask, bool paramsOnly, TIOProgress& progress,
                  TIOParamsVals& params) {
  const int64_t at = static_cast<int64_t>(reader.Base() + ifdOffset);
  TTIFFVars v;
  if (!PrepareTiffPage(reader, ifdOffset, pageCount, thumbnail, progress, params, v)) return;
  if (paramsOnly) return;
  if (!bitmap) {
    progress.Abort(TAbortReason::Unsupported);
    return;
  }

  // Sizes the tags claim must be backed by the file before anything is allocated.
  if (v.ImageWidth > INT32_MAX || v.ImageLength > INT32_MAX) {
    progress.Abort(TAbortReason::PageTooLarge, at);
    return;
  }
  v.IgnoreAlpha = ignoreAlpha;

  // Alpha is assumed for 4 samples marked as unassociated alpha, 8-bit grey plus one sample, and
  // 4-sample RGB.
  const bool carriesAlpha = (v.SamplesPerPixel == 4 && v.ExtraSamples == 2) ||
                            (v.SamplesPerPixel == 2 && v.BitsPerSample == 8) ||
                            (v.SamplesPerPixel == 4 && v.Photometric == 2);
  // A mask the caller already holds is always filled, even for a page without alpha, where it
  // stays at 255 throughout.
  const bool withAlpha = !ignoreAlpha && alphaMask &&
                         (*alphaMask || (carriesAlpha && v.ImageWidth > 0 && v.ImageLength > 0));
  if (thumbnail && (v.ImageWidth > kMaxThumbnailSidePx || v.ImageLength > kMaxThumbnailSidePx)) {
    progress.Abort(TAbortReason::PageTooLarge, at);
    return;
  }
  // One check for the page and its alpha, before either is allocated.
  const bool oldJpeg = (v.Compression == 6 || v.JpegIfOffset != 0) && v.JpegProc <= 1;
  const TPagePixelFormat format = oldJpeg ? ie24RGB : TiffPixelFormat(v);
  // The page and its alpha are checked together, so an ie24RGB page with alpha is passed to
  // TiffPageAllocation as the 24-bit count plus 8.
  const int bits = PixelFormatBitCount(format) + (withAlpha ? PixelFormatBitCount(ie8g) : 0);
  if (const TAbortReason refused = TiffPageAllocation(v, bits); refused != TAbortReason::None) {
    progress.Abort(refused, at);
    return;
  }
  if (withAlpha) {
    // An existing mask is reused and resized to the page; the fill of 255 leaves pixels opaque
    // wherever the decoder writes no alpha.
    if (!*alphaMask) *alphaMask = std::make_unique<TIEBitmap>();
    (*alphaMask)->Allocate(static_cast<int>(v.ImageWidth), static_cast<int>(v.ImageLength), ie8g);
    (*alphaMask)->Fill(255);
    v.AlphaMask = alphaMask->get();
  }

  if (oldJpeg) {
    DecodeOldJpeg(v, *bitmap, progress);
  } else {
    // Reached by thumbnails too, so a zero-sized thumbnail is refused here, just before
    // allocation.
    if (v.ImageWidth == 0 || v.ImageLength == 0) {
      progress.Abort(TAbortReason::BadStructure, at);
      return;
    }
    bitmap->Allocate(static_cast<int>(v.ImageWidth), static_cast<int>(v.ImageLength), format);
    // Rows the data does not reach are cleared by the decoder.
    if (thumbnail) bitmap->Fill(0);
    if (format == ie8p) {
      // The palette always has 256 entries; only the first min(map size, 256) are set from the
      // colour map.
      bitmap->SetPaletteLength(256);
      for (size_t k = 0; k < v.ColorMap.size() && k < 256; ++k)
        bitmap->SetPaletteColor(static_cast<int>(k), v.ColorMap[k]);
    }
    if (v.HasTileTags) {
      // A tiled page that has strip tags but no tile tags takes its strip offsets and counts as
      // tile offsets and counts.
      if (v.TileOffsets.empty() && !v.StripOffsets.empty()) {
        v.TileOffsets = v.StripOffsets;
        v.TileByteCounts = v.StripByteCounts;
      }
      DecodeTiffTiles(v, *bitmap, progress);
    } else if (!v.StripOffsets.empty()) {
      DecodeTiffStrips(v, *bitmap, progress);
    }
  }
  // Orientation is applied by the geometry operations, which are not part of
  // the core's reading path; AdjustOrientation stays false in every caller.
}

// Returns false only when the page cannot be streamed row by row: not ie1g, tiled, JPEG, or not
// chunky. Returns true otherwise, including when preparation or the allocation check aborted.
bool ReadTiffPageRows(const TTiffTagReader& reader, uint32_t ifdOffset, int pageCount,
                      TIOProgress& progress, TIOParamsVals& params,
                      const std::function<void(int y, const uint8_t* row)>& sink) {
  const int64_t at = static_cast<int64_t>(reader.Base() + ifdOffset);
  TTIFFVars v;
  if (!PrepareTiffPage(reader, ifdOffset, pageCount, false, progress, params, v)) return true;
  if (TiffPixelFormat(v) != ie1g || v.HasTileTags || v.Compression == 6 || v.Compression == 7 ||
      v.JpegIfOffset != 0 || v.PlanarConfig != 1)
    return false;
  // The page is refused as a full decode would refuse it.
  if (const TAbortReason refused = TiffPageAllocation(v, PixelFormatBitCount(ie1g));
      refused != TAbortReason::None) {
    progress.Abort(refused, at);
    return true;
  }
  if (!v.StripOffsets.empty()) {
    DecodeTiffStripRows(v, ie1g, sink, progress);
  } else {
    // A page with no strips still yields ImageLength rows, each all zero bytes.
    const std::vector<uint8_t> black(static_cast<size_t>(RowLengthFor(v.ImageWidth, 1)), 0);
    for (uint32_t y = 0; y < v.ImageLength; ++y) sink(static_cast<int>(y), black.data());
  }
  return true;
}

// Counts the whole IFD chain even after the wanted page is found, because pageCount becomes the
// page's image count. With no params, wanted is -1 and the function only counts.
void ReadTiffStream(TIEBitmap* bitmap, TStream& stream, int& pageCount, bool thumbnail,
                    bool ignoreAlpha, bool relativeToPosition,
                    std::unique_ptr<TIEBitmap>* alphaMask, bool paramsOnly, TIOProgress& progress,
                    TIOParamsVals* params) {
  pageCount = 0;
  const uint64_t base = relativeToPosition ? stream.Position() : 0;
  bool bigEndian = false;
  uint32_t first = 0;
  // Offsets are taken from base, which is the stream's position when relativeToPosition is set and
  // 0 otherwise.
  if (!ReadTiffHeader(stream, base, bigEndian, first)) {
    progress.Abort(TAbortReason::NotRecognised, static_cast<int64_t>(base));
    return;
  }
  // A header whose first IFD offset is 0 gives zero pages without an abort.
  if (first == 0) return;
  TTiffTagReader reader(stream, base, bigEndian);
  const int wanted = params ? params->ImageIndex() : -1;
  TTiffChainWalk walk(reader, first);
  TTiffIfdPlace place;
  uint32_t wantedOffset = 0;
  bool found = false;
  while (walk.Next(place)) {
    if (pageCount == wanted) {
      wantedOffset = place.Offset;
      found = true;
    }
    ++pageCount;
  }
  // An index past the chain leaves params and bitmap untouched, with no abort.
  if (!params || !found) return;
  ReadTiffPage(bitmap, reader, wantedOffset, pageCount, thumbnail, ignoreAlpha, alphaMask,
               paramsOnly, progress, *params);
}

// When the header cannot be read, reader_ stays empty and there are no IFDs; the chain is walked
// once here and its places are reused by every ReadPage.
TTiffFile::TTiffFile(TStream& stream, uint64_t base) {
  bool bigEndian = false;
  uint32_t first = 0;
  if (!ReadTiffHeader(stream, base, bigEndian, first)) return;
  reader_.emplace(stream, base, bigEndian);
  TTiffChainWalk walk(*reader_, first);
  TTiffIfdPlace place;
  while (walk.Next(place)) ifds_.push_back(place);
}

void TTiffFile::ReadPage(int page, TIEBitmap* bitmap, bool paramsOnly, TIOProgress& progress,
                         TIOParamsVals& params, bool ignoreAlpha,
                         std::unique_ptr<TIEBitmap>* alphaMask) const {
  if (!reader_) {
    progress.Abort(TAbortReason::NotRecognised);
    return;
  }
  // A page outside 0 to PageCount() - 1 returns without an abort.
  if (page < 0 || page >= PageCount()) return;
  ReadTiffPage(bitmap, *reader_, ifds_[static_cast<size_t>(page)].Offset, PageCount(), false,
               ignoreAlpha, alphaMask, paramsOnly, progress, params);
}

}  // namespace folivo
