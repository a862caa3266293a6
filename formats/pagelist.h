// Folivo — multi-page TIFF editor.
// TPageList: the document. Ordered page entries (bitmap + parameters), the
// current page, and the selection kept in the order the pages were selected.
#pragma once

#include <cstdint>
#include <future>
#include <list>
#include <memory>
#include <vector>

#include "formats/bitmap.h"
#include "formats/pagesource.h"
#include "formats/params.h"

namespace folivo {

// One page. Its pixels are either Bitmap alone (a page read from another
// format, pasted, scanned, or changed since it was read: Bitmap is the page)
// or the encoded data Source names, of which Bitmap holds a decoded copy
// that the list makes when the page is asked for and drops when memory is
// short (empty meanwhile). Reach the pixels through TPageList.
struct TPageEntry {
  TIEBitmap Bitmap;
  TIOParamsVals Params;
  // The unedited page's encoded data; empty for every other page.
  std::shared_ptr<const TEncodedPage> Source;

 private:
  friend class TPageList;
  bool resident_ = false;  // in the list's recently-used order
  std::list<TPageEntry*>::iterator place_;
  int64_t accountedBytes_ = 0;
};

// Told about every change, so that a view can follow. All calls come from
// the thread that changes the list.
class TPageListObserver {
 public:
  virtual ~TPageListObserver() = default;
  virtual void PagesInserted(int first, int count) {}
  virtual void PagesRemoved(int first, int count) {}
  virtual void PageMoved(int from, int to) {}
  virtual void PageChanged(int index) {}
  virtual void ListCleared() {}
  virtual void SelectionChanged() {}
};

// Sets size and depth of params from a decoded bitmap (pages that come from
// no reader of ours: clipboard, scanner, other formats).
void DescribeBitmap(const TIEBitmap& bitmap, TIOParamsVals& params);

class TPageList {
 public:
  TPageList();
  ~TPageList();
  TPageList(const TPageList&) = delete;
  TPageList& operator=(const TPageList&) = delete;

  int PageCount() const { return static_cast<int>(entries_.size()); }
  int CurrentPage() const { return current_; }

  int SelectedCount() const { return static_cast<int>(selection_.size()); }
  // The i-th selected page in selection order; -1 when i is out of range.
  int SelectedPage(int i) const;
  const std::vector<int>& Selection() const { return selection_; }
  void SortSelection();
  bool IsSelected(int index) const;
  // Makes index current and selected; with MultiSelecting set, adds it to
  // the selection instead of replacing the selection.
  void Select(int index);
  void Unselect(int index);
  void SelectAll();
  void DeselectAll();
  bool MultiSelecting = false;
  // Makes index current without touching the selection (-1 for none).
  void SetCurrentPage(int index);
  // From page 0 up, a selected page leaves the selection and any other page
  // joins it (as Select with MultiSelecting: the last page to join becomes
  // current).
  void InvertSelection();

  // The outcome of the selection guard a page command runs first.
  enum class TSelectionCheck {
    NoPages,          // stop: nothing to work on
    Selected,         // go on: at least one page selected
    SelectedOnly,     // go on: the only page was selected now (the caller shows it)
    NothingSelected,  // stop: pages but none selected
  };
  // With one page and none selected, selects it; with more pages and none
  // selected, selects all of them.
  TSelectionCheck EnsureSelection();

  void Clear();
  // The page a command over the selection shows after index: the next page
  // in selection order when index is selected with others, else index + 1;
  // -1 when there is none.
  int PageAfter(int index) const;

  // Removes the selected entries, highest index first.
  void DeleteSelected();
  void Delete(int index);
  void Move(int from, int to);
  // Each selected page moves one place up (down) unless the page it would
  // pass is selected too, so a block of adjacent selected pages moves only
  // when its leading page can, and a block touching the first (last) page
  // stays. The selection is left sorted ascending.
  void MoveSelectionUp();
  void MoveSelectionDown();
  // Inserts an empty entry at index without selecting it; returns it.
  TPageEntry& Insert(int at);
  // Inserts entries at index at (clamped) in their order, without selecting
  // them, with one notification.
  void InsertEntries(int at, std::vector<std::unique_ptr<TPageEntry>> entries);
  // Appends an empty entry, makes it current, returns its index.
  int Append();

  // The entry's identity: it stays the same while the entry moves.
  const TPageEntry* Entry(int index) const {
    return index >= 0 && index < PageCount() ? entries_[index].get() : nullptr;
  }
  // The page's pixels, decoded now when the page has only its source. The
  // reference stays valid, but an unedited page's pixels may be dropped once
  // several other pages were asked for since. Throws TPageSourceError when
  // the source cannot give the page.
  const TIEBitmap& Bitmap(int index) const;
  // The same for a caller that may change the pixels: the page counts as
  // edited from now on (its pixels are the page, its source is forgotten).
  // Readers hold the list const.
  TIEBitmap& Bitmap(int index);
  // The page's pixels into target: decoded straight into it when the page
  // has only its source (nothing is kept), copied otherwise. Throws like Bitmap.
  void CopyBitmapTo(int index, TIEBitmap& target) const;
  // The page's pixels for one read: the page's own bitmap when it has
  // pixels now, else the page decoded into scratch (and not kept).
  const TIEBitmap& DecodedBitmap(int index, TIEBitmap& scratch) const;
  // Starts decoding an unedited page in the background, so that the next
  // Bitmap or CopyBitmapTo of it finds it ready. Two pages at a time, on
  // threads of their own; a hint that may be ignored.
  void Prefetch(int index) const;
  // The page has pixels to give (a source, or a bitmap that is not empty).
  bool HasPixels(int index) const;
  // The unedited page's encoded data; empty for other pages.
  const std::shared_ptr<const TEncodedPage>& Source(int index) const {
    return entries_.at(index)->Source;
  }
  // Replaces a page's bitmap by a copy of source; the page counts as edited.
  void SetBitmap(int index, const TIEBitmap& source);
  // The page's size, from its source when it has one (nothing is decoded).
  int FullWidth(int index) const;
  int FullHeight(int index) const;
  TIOParamsVals& Params(int index) { return entries_.at(index)->Params; }
  const TIOParamsVals& Params(int index) const { return entries_.at(index)->Params; }
  // Tells observers that a page was changed in place.
  void NotifyChanged(int index);

  // Memory that decoded pages may take (bytes): past it, the decoded copies
  // of unedited pages are dropped and other pages move to temporary-file
  // storage, least recently used first. The few pages used last always stay.
  void SetMemoryBudget(int64_t bytes);
  int64_t MemoryBudget() const { return budget_; }
  // A quarter of the physical memory, at most 1 GiB.
  static int64_t DefaultMemoryBudget();
  // Bytes of page pixels in memory that the budget counts.
  int64_t ResidentBytes() const { return residentBytes_; }

  void AddObserver(TPageListObserver* observer);
  void RemoveObserver(TPageListObserver* observer);

 private:
  void RemoveFromSelection(int index);
  void ShiftIndexes(int from, int delta);
  template <typename F>
  void Notify(F f) {
    for (TPageListObserver* o : observers_) f(o);
  }

  // The entry was used: it moves to the front of the order, its bytes are
  // counted again, and pages at the back go until the budget holds.
  void Touch(TPageEntry* entry) const;
  void Forget(TPageEntry* entry) const;
  void Trim() const;
  // The prefetched pixels of entry, when the prefetch was for it.
  std::unique_ptr<TIEBitmap> TakePrefetched(const TPageEntry* entry) const;
  TPageEntry* EnsureDecoded(int index) const;

  std::vector<std::unique_ptr<TPageEntry>> entries_;
  int current_ = -1;
  std::vector<int> selection_;
  std::vector<TPageListObserver*> observers_;
  int64_t budget_;
  mutable int64_t residentBytes_ = 0;
  mutable std::list<TPageEntry*> used_;  // most recently used first
  struct TPrefetch {
    std::shared_ptr<const TEncodedPage> Source;
    std::future<std::unique_ptr<TIEBitmap>> Result;
  };
  mutable std::vector<TPrefetch> prefetches_;  // oldest first
};

}  // namespace folivo
