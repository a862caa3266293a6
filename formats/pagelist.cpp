// Folivo — multi-page TIFF editor.
#include "formats/pagelist.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace folivo {

namespace {

// Pages used last stay whatever the budget: callers hold a few at once.
constexpr size_t kKeepRecent = 4;
// Pages decoded ahead at once.
constexpr size_t kPrefetchPages = 2;
// Pages smaller than this are not worth a temporary file (bytes).
constexpr int64_t kSpillMinBytes = 256 * 1024;
// Cap on the default budget (1 GiB), and the value used when physical memory cannot be queried.
constexpr int64_t kMaxDefaultBudget = int64_t{1} << 30;

// Bytes of the bitmap's pixels (and alpha) held in memory.
int64_t MemoryBytes(const TIEBitmap& b) {
  // Empty bitmaps and bitmaps already in a temporary file count as zero bytes, so Touch keeps them
  // out of the recently-used order and Trim never picks them.
  if (b.IsEmpty() || b.ActualLocation() == ieTempFile) return 0;
  // Widening to 64 bits before multiplying keeps large pages from overflowing int. For example,
  // 100000-byte rows × 50000 rows is 5e9 bytes.
  int64_t bytes = int64_t{b.RowLength()} * b.Height();
  // The alpha channel is counted only when its own storage is in memory.
  if (const TIEBitmap* a = b.AlphaChannelIfAny(); a && a->ActualLocation() != ieTempFile)
    bytes += int64_t{a->RowLength()} * a->Height();
  return bytes;
}

// Moves the pixels into temporary-file storage; false when no file could be made.
bool Spill(TIEBitmap& bitmap) {
  // The copy is made into a bitmap asked to keep its pixels in a temporary file. When that
  // location does not take, the page's bitmap is left untouched.
  TIEBitmap file;
  file.SetMinFileSize(0);
  file.SetLocation(ieTempFile);
  file.Assign(bitmap);
  if (file.ActualLocation() != ieTempFile) return false;
  // The file-backed storage moves into the page's own bitmap, so the entry and references to its
  // Bitmap stay the same.
  bitmap.MoveFrom(file);
  return true;
}

}  // namespace

int64_t TPageList::DefaultMemoryBudget() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return kMaxDefaultBudget;
  // sysconf gives -1 on failure, hence the check above. For example, 8 GiB of RAM gives 2 GiB,
  // capped to 1 GiB; 2 GiB of RAM gives 512 MiB.
  return std::min(kMaxDefaultBudget, int64_t{pages} * pageSize / 4);
}

TPageList::TPageList() : budget_(DefaultMemoryBudget()) {}

TPageList::~TPageList() {
  // Destroying a future from std::async blocks until its task ends, so the destructor waits for
  // background decodes before anything else goes.
  prefetches_.clear();  // waits for decodes still running
  for (auto& e : entries_) Forget(e.get());
}

void TPageList::SetMemoryBudget(int64_t bytes) {
  // A negative budget becomes 0, which keeps only the kKeepRecent most recent pages in memory.
  // Trim applies the new budget at once.
  budget_ = std::max<int64_t>(0, bytes);
  Trim();
}

void TPageList::Forget(TPageEntry* e) const {
  // Harmless on an entry that is not in the order, so callers may forget an entry twice.
  if (!e->resident_) return;
  used_.erase(e->place_);
  // The bytes recorded when the entry was counted are subtracted, not its current size, because
  // the bitmap may have been resized since.
  residentBytes_ -= e->accountedBytes_;
  e->accountedBytes_ = 0;
  e->resident_ = false;
}

void TPageList::Touch(TPageEntry* e) const {
  // Forgetting first keeps the entry in used_ at most once and replaces its old count with its
  // current size.
  Forget(e);
  const int64_t bytes = MemoryBytes(e->Bitmap);
  if (bytes > 0) {
    used_.push_front(e);
    e->place_ = used_.begin();
    e->resident_ = true;
    e->accountedBytes_ = bytes;
    residentBytes_ += bytes;
  }
  Trim();
}

void TPageList::Trim() const {
  // The kKeepRecent front entries are never trimmed, so the budget can be exceeded while at most
  // four pages are resident. Each pass removes the back entry, so the loop ends.
  while (residentBytes_ > budget_ && used_.size() > kKeepRecent) {
    TPageEntry* e = used_.back();
    // Read before Forget, which zeroes accountedBytes_.
    const int64_t bytes = e->accountedBytes_;
    Forget(e);
    // A page with a source just drops its decoded copy and is decoded again when asked for. An
    // edited page moves to a temporary file, unless it is under 256 KiB, in which case it stays in
    // memory but is no longer counted.
    if (e->Source)
      e->Bitmap.FreeImage();
    else if (bytes >= kSpillMinBytes)
      Spill(e->Bitmap);
  }
}

std::unique_ptr<TIEBitmap> TPageList::TakePrefetched(const TPageEntry* e) const {
  if (!e->Source) return nullptr;
  // Prefetches are matched by the identity of the source pointer, not by page index, so a moved
  // page still finds its result.
  for (auto it = prefetches_.begin(); it != prefetches_.end(); ++it) {
    if (it->Source != e->Source) continue;
    // get() blocks until the background decode ends. The entry is then erased, so each result is
    // taken once. A null result means the decode failed, and the caller decodes itself.
    std::unique_ptr<TIEBitmap> bitmap = it->Result.get();
    prefetches_.erase(it);
    // Decoded a while ago: the file may have changed since.
    if (bitmap) e->Source->File->RequireUnchanged();
    return bitmap;
  }
  return nullptr;
}

void TPageList::Prefetch(int index) const {
  if (index < 0 || index >= PageCount()) return;
  const TPageEntry* e = entries_[index].get();
  // Edited pages, pages already decoded, and pages already being prefetched are skipped.
  if (!e->Source || !e->Bitmap.IsEmpty()) return;
  for (const TPrefetch& p : prefetches_)
    if (p.Source == e->Source) return;
  if (prefetches_.size() >= kPrefetchPages) {
    // A decode nobody took is given up for this one; running ones are not waited for.
    auto done = std::find_if(prefetches_.begin(), prefetches_.end(), [](const TPrefetch& p) {
      // wait_for with zero time polls without blocking. Erasing a ready future does not block
      // either.
      return p.Result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    if (done == prefetches_.end()) return;
    prefetches_.erase(done);
  }
  // The task holds its own reference, so the encoded data stays alive even if the entry is edited
  // or deleted meanwhile.
  std::shared_ptr<const TEncodedPage> source = e->Source;
  prefetches_.push_back(
      {source, std::async(std::launch::async, [source]() -> std::unique_ptr<TIEBitmap> {
         // The decode goes into a fresh bitmap rather than the entry's, so the background thread
         // touches none of the list's state.
         auto bitmap = std::make_unique<TIEBitmap>();
         try {
           DecodeEncodedPage(*source, *bitmap);
         } catch (...) {
           // The caller decodes again and meets the failure itself.
           return nullptr;
         }
         return bitmap;
       })});
}

TPageEntry* TPageList::EnsureDecoded(int index) const {
  TPageEntry* e = entries_.at(index).get();
  // A page is decoded only when it has a source and no pixels now; a finished prefetch is used
  // before decoding anew. A decode failure throws before Touch, so nothing is counted.
  if (e->Source && e->Bitmap.IsEmpty()) {
    if (std::unique_ptr<TIEBitmap> ready = TakePrefetched(e))
      e->Bitmap.MoveFrom(*ready);
    else
      DecodeEncodedPage(*e->Source, e->Bitmap);
  }
  // Called on every path, so any access moves the page to the front of the order.
  Touch(e);
  return e;
}

const TIEBitmap& TPageList::Bitmap(int index) const {
  return EnsureDecoded(index)->Bitmap;
}

TIEBitmap& TPageList::Bitmap(int index) {
  TPageEntry* e = EnsureDecoded(index);
  // Dropping the source marks the page as edited. From then on Trim spills it instead of freeing
  // it, and saves encode it from its pixels.
  e->Source.reset();
  return e->Bitmap;
}

void TPageList::CopyBitmapTo(int index, TIEBitmap& target) const {
  TPageEntry* e = entries_.at(index).get();
  // A page with only its source is decoded straight into target. Neither the entry nor the order
  // changes.
  if (e->Source && e->Bitmap.IsEmpty()) {
    if (std::unique_ptr<TIEBitmap> ready = TakePrefetched(e))
      target.MoveFrom(*ready);
    else
      DecodeEncodedPage(*e->Source, target);
    return;
  }
  target.Assign(e->Bitmap);
  Touch(e);
}

// The page's own bitmap is returned without Touch, so a one-off read such as a save does not
// reorder the pages.
const TIEBitmap& TPageList::DecodedBitmap(int index, TIEBitmap& scratch) const {
  const TPageEntry* e = entries_.at(index).get();
  if (e->Source && e->Bitmap.IsEmpty()) {
    CopyBitmapTo(index, scratch);
    return scratch;
  }
  return e->Bitmap;
}

bool TPageList::HasPixels(int index) const {
  const TPageEntry* e = entries_.at(index).get();
  return e->Source || !e->Bitmap.IsEmpty();
}

int TPageList::FullWidth(int index) const {
  const TPageEntry* e = entries_.at(index).get();
  return e->Source ? e->Source->Width : e->Bitmap.Width();
}

int TPageList::FullHeight(int index) const {
  const TPageEntry* e = entries_.at(index).get();
  return e->Source ? e->Source->Height : e->Bitmap.Height();
}

void DescribeBitmap(const TIEBitmap& bitmap, TIOParamsVals& params) {
  params.Width = bitmap.Width();
  params.Height = bitmap.Height();
  // Palette (ie8p) pages count as one 8-bit sample. Every format not listed is described as 8-bit
  // RGB, with four samples when it has alpha.
  switch (bitmap.PixelFormat()) {
    case ie1g:
      params.BitsPerSample = 1;
      params.SamplesPerPixel = 1;
      break;
    case ie8g:
    case ie8p:
      params.BitsPerSample = 8;
      params.SamplesPerPixel = 1;
      break;
    case ie16g:
      params.BitsPerSample = 16;
      params.SamplesPerPixel = 1;
      break;
    default:
      params.BitsPerSample = 8;
      params.SamplesPerPixel = bitmap.HasAlphaChannel() ? 4 : 3;
  }
}

int TPageList::SelectedPage(int i) const {
  return i >= 0 && i < SelectedCount() ? selection_[i] : -1;
}

void TPageList::SortSelection() {
  std::sort(selection_.begin(), selection_.end());
}

bool TPageList::IsSelected(int index) const {
  return std::find(selection_.begin(), selection_.end(), index) != selection_.end();
}

void TPageList::Select(int index) {
  if (index < 0 || index >= PageCount()) return;
  current_ = index;
  // In multi-select mode, a page already selected keeps its place in selection order.
  if (MultiSelecting) {
    if (!IsSelected(index)) selection_.push_back(index);
  } else {
    selection_.assign(1, index);
  }
  Notify([](TPageListObserver* o) { o->SelectionChanged(); });
}

void TPageList::Unselect(int index) {
  if (!IsSelected(index)) return;
  RemoveFromSelection(index);
  Notify([](TPageListObserver* o) { o->SelectionChanged(); });
}

void TPageList::SelectAll() {
  selection_.clear();
  for (int i = 0; i < PageCount(); ++i) selection_.push_back(i);
  Notify([](TPageListObserver* o) { o->SelectionChanged(); });
}

void TPageList::DeselectAll() {
  selection_.clear();
  Notify([](TPageListObserver* o) { o->SelectionChanged(); });
}

void TPageList::SetCurrentPage(int index) {
  // An out-of-range index clears the current page to -1 instead of being clamped.
  current_ = index >= 0 && index < PageCount() ? index : -1;
  Notify([](TPageListObserver* o) { o->SelectionChanged(); });
}

void TPageList::InvertSelection() {
  const bool multi = MultiSelecting;
  for (int i = 0; i < PageCount(); ++i) {
    if (IsSelected(i)) {
      RemoveFromSelection(i);
    } else {
      // Each joining page becomes current in turn, so the highest unselected page ends up current.
      // For example, with 3 pages and only page 1 selected, the selection becomes [0, 2] and page
      // 2 is current.
      selection_.push_back(i);
      current_ = i;
    }
  }
  MultiSelecting = multi;
  Notify([](TPageListObserver* o) { o->SelectionChanged(); });
}

TPageList::TSelectionCheck TPageList::EnsureSelection() {
  const int count = PageCount();
  if (count == 0) return TSelectionCheck::NoPages;
  if (SelectedCount() > 0) return TSelectionCheck::Selected;
  if (count == 1) {
    const bool multi = MultiSelecting;
    // MultiSelecting is cleared for this one Select so that the selection becomes exactly page 0.
    MultiSelecting = false;
    Select(0);
    MultiSelecting = multi;
    return TSelectionCheck::SelectedOnly;
  }
  SelectAll();
  return SelectedCount() > 0 ? TSelectionCheck::Selected : TSelectionCheck::NothingSelected;
}

int TPageList::PageAfter(int index) const {
  if (SelectedCount() > 1) {
    auto it = std::find(selection_.begin(), selection_.end(), index);
    // For example, with selection [5, 2, 7], the page after 2 is 7 and the page after 7 is -1. An
    // unselected index, or a single selection, falls through to index + 1.
    if (it != selection_.end()) return ++it != selection_.end() ? *it : -1;
  }
  return index + 1 < PageCount() ? index + 1 : -1;
}

void TPageList::Clear() {
  // Unlinking every entry first leaves used_ with no pointers to freed entries and brings
  // residentBytes_ back to 0.
  for (auto& e : entries_) Forget(e.get());
  entries_.clear();
  selection_.clear();
  current_ = -1;
  Notify([](TPageListObserver* o) { o->ListCleared(); });
}

void TPageList::RemoveFromSelection(int index) {
  // Removes every occurrence of index.
  selection_.erase(std::remove(selection_.begin(), selection_.end(), index), selection_.end());
}

// Indexes at or above from move by delta (selection and current page).
void TPageList::ShiftIndexes(int from, int delta) {
  for (int& s : selection_)
    if (s >= from) s += delta;
  if (current_ >= from) current_ += delta;
}

void TPageList::Delete(int index) {
  if (index < 0 || index >= PageCount()) return;
  // Forgotten before the erase, because used_ holds raw pointers to entries.
  Forget(entries_[index].get());
  entries_.erase(entries_.begin() + index);
  // Removed before the shift, so the deleted index is not shifted onto its neighbour.
  RemoveFromSelection(index);
  if (current_ == index) current_ = -1;
  ShiftIndexes(index + 1, -1);
  if (current_ >= PageCount()) current_ = PageCount() - 1;
  Notify([index](TPageListObserver* o) { o->PagesRemoved(index, 1); });
}

void TPageList::DeleteSelected() {
  std::vector<int> doomed = selection_;
  std::sort(doomed.begin(), doomed.end());
  // Highest index first, so each deletion leaves lower indexes still to delete where they were.
  // For example, selection [4, 1] deletes 4, then 1.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) Delete(*it);
  // The page after the removed block becomes current, as a list view does.
  if (!doomed.empty() && PageCount() > 0 && current_ < 0)
    current_ = std::min(doomed.front(), PageCount() - 1);
  Notify([](TPageListObserver* o) { o->SelectionChanged(); });
}

void TPageList::Move(int from, int to) {
  if (from < 0 || from >= PageCount() || to < 0 || to >= PageCount() || from == to) return;
  // Entries move as unique_ptr, so TPageEntry addresses held in used_ stay valid.
  auto entry = std::move(entries_[from]);
  entries_.erase(entries_.begin() + from);
  entries_.insert(entries_.begin() + to, std::move(entry));
  // Moving 1 to 3 maps 1→3, 2→1 and 3→2. Moving 3 to 1 maps 3→1, 1→2 and 2→3. Other indexes stay.
  auto remap = [from, to](int i) {
    if (i == from) return to;
    if (from < to && i > from && i <= to) return i - 1;
    if (to < from && i >= to && i < from) return i + 1;
    return i;
  };
  for (int& s : selection_) s = remap(s);
  if (current_ >= 0) current_ = remap(current_);
  Notify([from, to](TPageListObserver* o) { o->PageMoved(from, to); });
}

void TPageList::MoveSelectionUp() {
  SortSelection();
  // The loop runs over a copy because Move rewrites selection_. Going ascending lets a block's
  // leading page move first; for example, [2, 3] becomes [1, 2].
  const std::vector<int> selected = selection_;
  for (int p : selected)
    if (p > 0 && !IsSelected(p - 1)) Move(p, p - 1);
}

void TPageList::MoveSelectionDown() {
  SortSelection();
  const std::vector<int> selected = selection_;
  // Highest page first, mirroring MoveSelectionUp.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it)
    if (*it < PageCount() - 1 && !IsSelected(*it + 1)) Move(*it, *it + 1);
}

TPageEntry& TPageList::Insert(int at) {
  at = std::clamp(at, 0, PageCount());
  entries_.insert(entries_.begin() + at, std::make_unique<TPageEntry>());
  // Selection and current page at or above at move up by one, so they keep naming the same pages.
  ShiftIndexes(at, 1);
  Notify([at](TPageListObserver* o) { o->PagesInserted(at, 1); });
  return *entries_[at];
}

void TPageList::InsertEntries(int at, std::vector<std::unique_ptr<TPageEntry>> entries) {
  if (entries.empty()) return;
  at = std::clamp(at, 0, PageCount());
  const int count = static_cast<int>(entries.size());
  entries_.insert(entries_.begin() + at, std::make_move_iterator(entries.begin()),
                  std::make_move_iterator(entries.end()));
  ShiftIndexes(at, count);
  Notify([at, count](TPageListObserver* o) { o->PagesInserted(at, count); });
  // Only entries that already hold pixels are counted. Source-only entries are counted once
  // decoded. Touch may trim other pages.
  for (int i = at; i < at + count; ++i)
    if (!entries_[i]->Bitmap.IsEmpty()) Touch(entries_[i].get());
}

int TPageList::Append() {
  int at = PageCount();
  entries_.push_back(std::make_unique<TPageEntry>());
  Notify([at](TPageListObserver* o) { o->PagesInserted(at, 1); });
  current_ = at;
  Notify([](TPageListObserver* o) { o->SelectionChanged(); });
  return at;
}

void TPageList::SetBitmap(int index, const TIEBitmap& source) {
  TPageEntry* e = entries_.at(index).get();
  // Reset first so that the page counts as edited before it is counted again.
  e->Source.reset();
  e->Bitmap.Assign(source);
  NotifyChanged(index);
}

void TPageList::NotifyChanged(int index) {
  // Counted again, since a change in place may have changed the page's size.
  if (index >= 0 && index < PageCount()) Touch(entries_[index].get());
  Notify([index](TPageListObserver* o) { o->PageChanged(index); });
}

void TPageList::AddObserver(TPageListObserver* observer) {
  // Observers are not owned and may be added twice; RemoveObserver drops every copy.
  observers_.push_back(observer);
}

void TPageList::RemoveObserver(TPageListObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

}  // namespace folivo
