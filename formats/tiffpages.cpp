// Folivo — multi-page TIFF editor.
// Whole-file TIFF operations. Extraction copies a page's directory and data
// as bytes (TIFF 6.0 section 2 layout), so it is exact for every compression
// and never decodes. Hostile chains end on revisited offsets; copies are
// bounded by the source's own size.
#include "formats/tiffpages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/bitmap.h"
#include "formats/errors.h"
#include "formats/pagelist.h"
#include "formats/stream.h"
#include "formats/tiffreader.h"

namespace folivo {

namespace {

// kDefaultDpi replaces a resolution below 2 on a loaded page. kCopyChunkBytes is the largest piece
// CopyBytes moves at once.
constexpr int kDefaultDpi = 300;
constexpr size_t kCopyChunkBytes = 1 << 20;

// Writes numbers in one byte order.
class TOrderedWriter {
 public:
  // U16 and U32 write at the stream's position, while Put16 and Put32 only fill a buffer, which is
  // how entry fields are patched before the IFD is written.
  TOrderedWriter(TStream& s, bool bigEndian) : s_(s), big_(bigEndian) {}
  void U16(uint16_t v) {
    uint8_t b[2];
    Put16(b, v);
    s_.Write(b, 2);
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    Put32(b, v);
    s_.Write(b, 4);
  }
  void Put16(uint8_t* b, uint16_t v) const {
    if (big_) {
      b[0] = v >> 8;
      b[1] = v & 0xFF;
    } else {
      b[0] = v & 0xFF;
      b[1] = v >> 8;
    }
  }
  void Put32(uint8_t* b, uint32_t v) const {
    // Byte i of the value, lowest first, goes to index i when little-endian and to 3-i when
    // big-endian. For example, 0x11223344 gives 44 33 22 11 or 11 22 33 44.
    for (int i = 0; i < 4; ++i) b[big_ ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
  }
  // TIFF wants directories and arrays on word boundaries.
  void AlignEven() {
    if (s_.Position() & 1) s_.WriteByte(0);
  }

 private:
  TStream& s_;
  bool big_;
};

// Copies count bytes of source at offset to target's position; false when
// the source does not hold them or the budget is spent.
bool CopyBytes(TStream& source, uint64_t offset, uint64_t count, TStream& target, uint64_t& budget,
               std::vector<uint8_t>& buffer) {
  const uint64_t size = source.Size();
  // Testing offset > size first keeps size - offset from wrapping. The budget is charged for the
  // whole count before copying, and the shared buffer keeps each piece at 1 MiB or less.
  if (offset > size || count > size - offset || count > budget) return false;
  budget -= count;
  source.Seek(offset);
  buffer.resize(std::min<uint64_t>(count, kCopyChunkBytes));
  while (count > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
    if (source.Read(buffer.data(), n) != n) return false;
    target.Write(buffer.data(), n);
    count -= n;
  }
  return true;
}

// Copies the page's strip or tile data and every value too long for its field into target,
// rewriting each offset to its new position. The IFD itself is written after all of that data, and
// the placeholder is patched to point at it.
bool WritePage(const TTiffTagReader& reader, const TTiffDirectory& dir, TStream& target,
               TOrderedWriter& out, uint64_t placeholder) {
  TStream& source = reader.Stream();
  const uint64_t sourceSize = reader.StreamSize();
  // One budget covers the whole page, so offsets that repeat the same source bytes cannot make the
  // output grow without end. For example, a 10 MB source allows at most 40 MB + 1 MiB to be
  // copied.
  uint64_t budget = 4 * sourceSize + (1u << 20);
  std::vector<uint8_t> buffer;
  std::vector<uint32_t> counts;
  // StripByteCounts wins when both tags are present, and these counts serve whichever offsets tag
  // is met.
  if (const TTiffEntry* e = dir.Find(kTagStripByteCounts))
    counts = reader.Array(*e);
  else if (const TTiffEntry* e2 = dir.Find(kTagTileByteCounts))
    counts = reader.Array(*e2);

  // Only this copy is edited, so dir stays as it was read.
  std::vector<TTiffEntry> entries = dir.Entries;
  for (TTiffEntry& e : entries) {
    // An unknown type has size 0, so its field is written back unchanged.
    const uint64_t size = uint64_t{e.Count} * TiffTypeSize(e.Type);
    if (e.Tag == kTagStripOffsets || e.Tag == kTagTileOffsets) {
      const std::vector<uint32_t> offsets = reader.Array(e);
      std::vector<uint32_t> moved(offsets.size());
      for (size_t k = 0; k < offsets.size(); ++k) {
        const uint64_t at = offsets[k];
        // The new position is recorded before anything is copied, so an offset past the source's
        // end still gets a value, with no bytes behind it.
        moved[k] = static_cast<uint32_t>(target.Position());
        if (at >= sourceSize) continue;
        // The length is the byte count cut to what is left of the source, and a strip without a
        // count copies to the source's end. For example, with a 1000-byte source and a strip at
        // 900 with count 500, 100 bytes are copied.
        const uint64_t n =
            k < counts.size() ? std::min<uint64_t>(counts[k], sourceSize - at) : sourceSize - at;
        if (!CopyBytes(source, at, n, target, budget, buffer)) return false;
      }
      // Offsets are written as LONG: the new ones may not fit a SHORT.
      e.Type = ttLong;
      e.Count = static_cast<uint32_t>(moved.size());
      // A single offset fits in the field. Two or more are written as a LONG array after the data,
      // on an even position, and the field points at that array.
      if (moved.size() <= 1) {
        out.Put32(e.Field, moved.empty() ? 0 : moved[0]);
      } else {
        out.AlignEven();
        out.Put32(e.Field, static_cast<uint32_t>(target.Position()));
        for (uint32_t m : moved) out.U32(m);
      }
    } else if (size > 4) {
      // These values are copied whole, in the source's byte order. The target's header repeats the
      // source's first four bytes, so both files use the same byte order. CopyBytes fails unless
      // every byte exists.
      out.AlignEven();
      const uint32_t newOffset = static_cast<uint32_t>(target.Position());
      if (!CopyBytes(source, reader.Base() + reader.FieldLong(e), size, target, budget, buffer))
        return false;
      out.Put32(e.Field, newOffset);
    }
  }
  out.AlignEven();
  const uint64_t ifdPos = target.Position();
  // The IFD's position has to fit a 32-bit offset.
  if (ifdPos > UINT32_MAX) return false;
  out.U16(static_cast<uint16_t>(entries.size()));
  for (const TTiffEntry& e : entries) {
    out.U16(e.Tag);
    out.U16(e.Type);
    out.U32(e.Count);
    target.Write(e.Field, 4);
  }
  // A next pointer of 0 makes the new file a single page.
  out.U32(0);
  const uint64_t end = target.Position();
  // Going back to the placeholder that holds the first-IFD offset, and then returning to the end,
  // leaves target positioned after the page.
  target.Seek(placeholder);
  out.U32(static_cast<uint32_t>(ifdPos));
  target.Seek(end);
  return true;
}

// The header is at the stream's start, so the reader uses base 0. The byte order is also reported
// when bigEndian is not null.
bool ReadFirstDirectory(TStream& stream, TTiffDirectory& dir, bool* bigEndian = nullptr) {
  uint8_t header[8];
  stream.Seek(0);
  if (stream.Read(header, 8) != 8) return false;
  if (!((header[0] == 'I' && header[1] == 'I') || (header[0] == 'M' && header[1] == 'M')))
    return false;
  TTiffTagReader reader(stream, 0, header[0] == 'M');
  if (bigEndian) *bigEndian = reader.BigEndian();
  return ReadTiffDirectory(reader, reader.U32(header + 4), dir);
}

void WriteAll(int fd, const std::vector<uint8_t>& bytes, const std::string& path,
              const std::string& written) {
  size_t done = 0;
  // Loops over partial writes and retries on EINTR. On any other failure, and when close fails,
  // the file named by written is removed, and the error names path, the file the caller asked for.
  // On success fd is closed here.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(written.c_str());
      throw TFileError("cannot write \"" + path + "\": " + std::strerror(error), path,
                       TFileOp::Write, error);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(written.c_str());
    throw TFileError("cannot write \"" + path + "\": " + std::strerror(error), path, TFileOp::Write,
                     error);
  }
}

// A new file is written in place (a failed write removes it); an existing one
// is replaced through a temporary file and a rename, so it is never left
// half-written.
void WriteBytesReplacing(const std::string& path, const std::vector<uint8_t>& bytes) {
  // O_EXCL succeeds only when path does not exist yet, and only then is the file written in place.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    WriteAll(fd, bytes, path, path);
    return;
  }
  if (errno != EEXIST)
    throw TFileError("cannot create \"" + path + "\": " + std::strerror(errno), path,
                     TFileOp::Create, errno);
  // The temporary file lies in the target's own directory, so the rename stays on one file system.
  // For example, "out/a.tif" gives "out/.a.tif.XXXXXX", and "a.tif" gives "./.a.tif.XXXXXX";
  // mkstemp replaces the Xs.
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "/." + base + ".XXXXXX";
  fd = mkstemp(temp.data());
  if (fd < 0)
    throw TFileError("cannot create \"" + path + "\": " + std::strerror(errno), path,
                     TFileOp::Create, errno);
  // mkstemp creates the file with mode 0600, and this gives it the same 0644 a new file gets.
  fchmod(fd, 0644);
  WriteAll(fd, bytes, path, temp);
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw TFileError("cannot write \"" + path + "\": " + std::strerror(error), path, TFileOp::Write,
                     error);
  }
}

}  // namespace

void ReadTiffDocumentPage(const TTiffFile& file, int page, TIEBitmap& bitmap, TIOParamsVals& params,
                          TIOProgress& progress) {
  // A file that is not a TIFF aborts, while a page out of range returns without touching bitmap or
  // the abort state.
  if (!file.IsTiff()) {
    progress.Abort(TAbortReason::NotRecognised);
    return;
  }
  if (page < 0 || page >= file.PageCount()) return;
  ReadTiffDocumentPage(file.Reader(), file.IfdOffset(page), page, file.PageCount(), bitmap, params,
                       progress);
}

void ReadTiffDocumentPage(const TTiffTagReader& reader, uint32_t ifdOffset, int page, int pageCount,
                          TIEBitmap& bitmap, TIOParamsVals& params, TIOProgress& progress) {
  params.SetImageIndex(page);
  std::unique_ptr<TIEBitmap> alpha;
  ReadTiffPage(&bitmap, reader, ifdOffset, pageCount, false, false, &alpha, false, progress,
               params);
  // A resolution below 2 on either axis becomes 300 dpi.
  if (params.DpiX() < 2) params.SetDpiX(kDefaultDpi);
  if (params.DpiY() < 2) params.SetDpiY(kDefaultDpi);
  // The separate alpha bitmap is copied into the page's own alpha channel, limited to the shorter
  // row and the fewer rows, so a size mismatch overruns neither.
  if (alpha && !bitmap.IsEmpty()) {
    TIEBitmap* target = bitmap.AlphaChannel();
    const size_t bytes = static_cast<size_t>(std::min(target->RowLength(), alpha->RowLength()));
    for (int y = 0; y < target->Height() && y < alpha->Height(); ++y)
      std::memcpy(target->GetScanline(y), alpha->GetScanline(y), bytes);
  }
  params.FileType = 1;
  params.FileName.clear();
}

int LoadTiffPages(TPageList& pages, TStream& stream, TIOProgress& progress) {
  // The abort state is reset, so an abort left from an earlier load does not stop this one. The
  // stream's current position becomes the TIFF base.
  progress.ResetAbort();
  const uint64_t start = stream.Position();
  const TTiffFile file(stream, start);
  if (!file.IsTiff()) {
    progress.Abort(TAbortReason::NotRecognised, static_cast<int64_t>(start));
    return 0;
  }
  const int n = file.PageCount();
  // Pages go in at the current page when there is one, and otherwise at the end.
  int i = pages.CurrentPage() >= 0 ? pages.CurrentPage() : pages.PageCount();
  int inserted = 0;
  for (int j = 0; j < n; ++j, ++i) {
    TPageEntry& entry = pages.Insert(i);
    ReadTiffDocumentPage(file, j, entry.Bitmap, entry.Params, progress);
    entry.Params.SetImageIndex(i);
    // On an abort the page being read is removed and loading stops; pages inserted before it stay.
    if (progress.Aborting()) {
      pages.Delete(i);
      break;
    }
    pages.NotifyChanged(i);
    ++inserted;
    // The percentage is taken before the page is counted. For example, 4 pages report 0, 25, 50
    // and 75.
    if (progress.OnProgress)
      progress.OnProgress(progress.Sender, static_cast<int>(j * (100.0 / n)));
  }
  return inserted;
}

int LoadTiffPages(TPageList& pages, const std::string& fileName, TIOProgress& progress) {
  TFileStream stream(fileName, TFileStream::TMode::Read);
  return LoadTiffPages(pages, stream, progress);
}

int CountTiffPages(TStream& stream) {
  // Counts from the stream's current position, which becomes the TIFF base.
  return TTiffFile(stream, stream.Position()).PageCount();
}

int CountTiffPages(const std::string& fileName) {
  TFileStream stream(fileName, TFileStream::TMode::Read);
  return CountTiffPages(stream);
}

namespace {

// The main chain of a source, walked once: byte order and IFD offsets.
struct TChain {
  // head keeps the source's first four bytes, which are copied into every extracted file. offsets
  // holds the IFD offsets in chain order.
  bool tiff = false;
  uint8_t head[4] = {};
  std::vector<uint32_t> offsets;
};

TChain WalkChain(TStream& source) {
  TChain chain;
  // The chain is always read from offset 0, whatever the stream's position.
  source.Seek(0);
  if (source.Read(chain.head, 4) != 4) return chain;
  bool bigEndian = false;
  uint32_t first = 0;
  if (!ReadTiffHeader(source, 0, bigEndian, first)) return chain;
  chain.tiff = true;
  TTiffTagReader reader(source, 0, bigEndian);
  TTiffChainWalk walk(reader, first);
  TTiffIfdPlace place;
  while (walk.Next(place)) chain.offsets.push_back(place.Offset);
  return chain;
}

bool ExtractFromChain(TStream& source, const TChain& chain, TStream& target, int index) {
  // A source that is not a TIFF gives true with nothing written. For a TIFF, the header is written
  // first, so an index out of range or an unreadable IFD leaves an 8-byte file whose first-IFD
  // offset is 0, and the result is still true. Only WritePage can return false.
  if (!chain.tiff) return true;
  const bool big = chain.head[0] == 'M';
  TOrderedWriter out(target, big);
  target.Write(chain.head, 4);
  const uint64_t placeholder = target.Position();
  out.U32(0);
  if (index < 0 || static_cast<size_t>(index) >= chain.offsets.size()) return true;
  TTiffTagReader reader(source, 0, big);
  TTiffDirectory dir;
  if (!ReadTiffDirectory(reader, chain.offsets[index], dir)) return true;
  return WritePage(reader, dir, target, out, placeholder);
}

}  // namespace

bool ExtractTiffPage(TStream& source, TStream& target, int index) {
  // Walks the chain on every call; ExtractTiffPages walks it once for many pages.
  return ExtractFromChain(source, WalkChain(source), target, index);
}

bool ExtractTiffPage(const std::string& sourceFile, const std::string& targetFile, int index) {
  TFileStream source(sourceFile, TFileStream::TMode::Read);
  TMemoryStream target;
  // The page is built in memory first, so on failure the target file is neither created nor
  // replaced.
  if (!ExtractTiffPage(source, target, index)) return false;
  WriteBytesReplacing(targetFile, target.Bytes());
  return true;
}

size_t ExtractTiffPages(TStream& source, const std::vector<int>& pages,
                        const std::vector<TStream*>& targets) {
  const TChain chain = WalkChain(source);
  // Pages or targets beyond the shorter list are ignored. The first failure stops the loop, and
  // its index is the number of pages extracted before it.
  const size_t n = std::min(pages.size(), targets.size());
  for (size_t k = 0; k < n; ++k)
    if (!ExtractFromChain(source, chain, *targets[k], pages[k])) return k;
  return n;
}

size_t ExtractTiffPages(const std::string& sourceFile, const std::vector<int>& pages,
                        const std::vector<std::string>& targetFiles) {
  TFileStream source(sourceFile, TFileStream::TMode::Read);
  const TChain chain = WalkChain(source);
  const size_t n = std::min(pages.size(), targetFiles.size());
  TMemoryStream target;  // one buffer for every page
  for (size_t k = 0; k < n; ++k) {
    // Clearing and rewinding are both needed, so that each file holds only its own page.
    target.Bytes().clear();
    target.Seek(0);
    if (!ExtractFromChain(source, chain, target, pages[k])) return k;
    WriteBytesReplacing(targetFiles[k], target.Bytes());
  }
  return n;
}

bool IsTiffStream(TStream& stream) {
  const uint64_t position = stream.Position();
  bool result = false;
  uint8_t header[9];
  stream.Seek(0);
  // Nine bytes are read, so the stream must be longer than 8 bytes. It counts as a TIFF only when
  // the first IFD starts inside the stream, reads with at least one entry and has both ImageWidth
  // and ImageLength. A big-endian header whose ninth byte is 0xBA is refused. The position is
  // restored in every case.
  if (stream.Size() > 8 && stream.Read(header, 9) == 9 &&
      ((header[0] == 'I' && header[1] == 'I') || (header[0] == 'M' && header[1] == 'M'))) {
    TTiffTagReader reader(stream, 0, header[0] == 'M');
    const uint32_t first = reader.U32(header + 4);
    TTiffDirectory dir;
    result = first < stream.Size() && !(header[0] == 'M' && header[8] == 0xBA) &&
             ReadTiffDirectory(reader, first, dir) && dir.Has(kTagImageWidth) &&
             dir.Has(kTagImageLength);
  }
  stream.Seek(position);
  return result;
}

bool IsTiffCameraRaw(TStream& stream) {
  const uint64_t position = stream.Position();
  bool result = false;
  TTiffDirectory dir;
  bool big = false;
  if (ReadFirstDirectory(stream, dir, &big)) {
    TTiffTagReader reader(stream, 0, big);
    const TTiffEntry* dng = dir.Find(kTagDngVersion);
    const TTiffEntry* photometric = dir.Find(kTagPhotometric);
    // Any of three tests is enough: DngVersion stored as 4 BYTEs; Photometric as a single SHORT
    // with one of the two listed values; or SubIfds and TiffEpStandardId together with width and
    // length both below 200. A missing width or length reads as 0, so it passes that test.
    if (dng && dng->Type == ttByte && dng->Count == 4) result = true;
    if (photometric && photometric->Type == ttShort && photometric->Count == 1) {
      const uint32_t p = reader.U16(photometric->Field);
      if (p == 32803 || p == 34892) result = true;
    }
    if (dir.Has(kTagSubIfds) && dir.Has(kTagTiffEpStandardId) &&
        reader.Int(dir, kTagImageWidth, 0) < 200 && reader.Int(dir, kTagImageLength, 0) < 200)
      result = true;
  }
  stream.Seek(position);
  return result;
}

}  // namespace folivo
