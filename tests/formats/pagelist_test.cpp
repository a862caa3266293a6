// Folivo — multi-page TIFF editor.
// The document model: entries, current page, selection in selection order.
#include "formats/pagelist.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace folivo {
namespace {

// Pages are told apart by their width: page made as number n is n pixels wide.
void Fill(TPageList& list, int count) {
  // The page made as number i + 1 is i + 1 pixels wide and 1 pixel high, so Order reads the page
  // order back as the list 1, 2, 3, ….
  for (int i = 0; i < count; ++i) {
    int at = list.Append();
    list.Bitmap(at).Allocate(i + 1, 1, ie8g);
  }
}

std::vector<int> Order(const TPageList& list) {
  std::vector<int> widths;
  for (int i = 0; i < list.PageCount(); ++i) widths.push_back(list.FullWidth(i));
  return widths;
}

// Records each notification as short text so a test can compare the exact sequence. The count
// arguments are not recorded.
struct TRecorder : TPageListObserver {
  std::vector<std::string> events;
  void PagesInserted(int first, int count) override {
    events.push_back("ins " + std::to_string(first));
  }
  void PagesRemoved(int first, int) override { events.push_back("del " + std::to_string(first)); }
  void PageMoved(int from, int to) override {
    events.push_back("mov " + std::to_string(from) + ">" + std::to_string(to));
  }
  void ListCleared() override { events.push_back("clr"); }
};

// Without MultiSelecting, Select replaces the selection. With it set, pages join in the order they
// are picked, and picking one again leaves its position but still makes it current. SelectedPage
// indexes that order and gives -1 outside it. Selecting an index past the end leaves the current
// page as it was.
TEST(PageListTest, SelectionKeepsSelectionOrder) {
  TPageList list;
  Fill(list, 6);
  list.Select(2);
  list.MultiSelecting = true;
  list.Select(5);
  list.Select(3);
  list.Select(5);  // already selected: stays where it was
  EXPECT_EQ(list.Selection(), (std::vector<int>{2, 5, 3}));
  EXPECT_EQ(list.CurrentPage(), 5);
  EXPECT_EQ(list.SelectedPage(1), 5);
  EXPECT_EQ(list.SelectedPage(3), -1);
  EXPECT_EQ(list.SelectedPage(-1), -1);
  list.SortSelection();
  EXPECT_EQ(list.Selection(), (std::vector<int>{2, 3, 5}));
  list.MultiSelecting = false;
  list.Select(0);
  EXPECT_EQ(list.Selection(), (std::vector<int>{0}));
  list.Select(6);  // no such page
  EXPECT_EQ(list.CurrentPage(), 0);
}

// The new page goes in before the old page 2. The current and selected indexes at or after 2 shift
// up by one (2 becomes 3), and the new page does not join the selection.
TEST(PageListTest, InsertShiftsCurrentAndSelectionWithoutSelecting) {
  TPageList list;
  Fill(list, 5);
  list.Select(2);
  list.Insert(2).Bitmap.Allocate(99, 1, ie8g);
  EXPECT_EQ(Order(list), (std::vector<int>{1, 2, 99, 3, 4, 5}));
  EXPECT_EQ(list.CurrentPage(), 3);  // still the page that was current
  EXPECT_EQ(list.Selection(), (std::vector<int>{3}));
  EXPECT_FALSE(list.IsSelected(2));
}

// The events come out as 5, 4, 1 although the pages were selected as 4, 1, 5. Removing from the
// top down keeps the lower indexes valid while deleting.
TEST(PageListTest, DeleteSelectedRemovesHighestFirst) {
  TPageList list;
  TRecorder rec;
  list.AddObserver(&rec);
  Fill(list, 6);
  list.Select(4);
  list.MultiSelecting = true;
  list.Select(1);
  list.Select(5);
  rec.events.clear();
  list.DeleteSelected();
  EXPECT_EQ(Order(list), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"del 5", "del 4", "del 1"}));
  EXPECT_EQ(list.SelectedCount(), 0);
  EXPECT_EQ(list.CurrentPage(), 1);
  list.RemoveObserver(&rec);
}

// Pages 0 and 3 are selected, with 3 current. In the first case, moving 0 to 3 shifts pages 1 to 3
// down one, so old page 3 sits at 2 and old page 0 at 3, giving the selection {3, 2}. selection[1]
// is the page picked last, which stays current.
TEST(PageListTest, MoveRemapsSelectionAndCurrent) {
  struct {
    int from, to;
    std::vector<int> order;
    std::vector<int> selection;
  } cases[] = {
      {0, 3, {2, 3, 4, 1, 5}, {3, 2}}, {3, 0, {4, 1, 2, 3, 5}, {1, 0}},
      {2, 3, {1, 2, 4, 3, 5}, {0, 2}}, {4, 4, {1, 2, 3, 4, 5}, {0, 3}},
      {0, 7, {1, 2, 3, 4, 5}, {0, 3}},  // out of range: nothing
  };
  for (const auto& c : cases) {
    TPageList list;
    Fill(list, 5);
    list.Select(0);
    list.MultiSelecting = true;
    list.Select(3);
    list.Move(c.from, c.to);
    EXPECT_EQ(Order(list), c.order) << c.from << ">" << c.to;
    EXPECT_EQ(list.Selection(), c.selection) << c.from << ">" << c.to;
    EXPECT_EQ(list.CurrentPage(), c.selection[1]);
  }
}

// Appending to an empty list makes the new page current without selecting it. SetBitmap takes a
// copy, so refilling the source afterwards leaves the page's third byte of pixel 0 at 0xFF.
TEST(PageListTest, ClearAppendAndSetBitmapCopies) {
  TPageList list;
  Fill(list, 3);
  list.SelectAll();
  EXPECT_EQ(list.SelectedCount(), 3);
  list.Clear();
  EXPECT_EQ(list.PageCount(), 0);
  EXPECT_EQ(list.CurrentPage(), -1);
  EXPECT_EQ(list.SelectedCount(), 0);
  int at = list.Append();
  EXPECT_EQ(at, 0);
  EXPECT_EQ(list.CurrentPage(), 0);
  EXPECT_FALSE(list.IsSelected(0));
  TIEBitmap source(4, 2, ie24RGB);
  source.Fill(0x0000FF);
  list.SetBitmap(0, source);
  source.Fill(0);
  EXPECT_EQ(list.FullWidth(0), 4);
  EXPECT_EQ(list.Bitmap(0).GetScanline(1)[2], 0xFF);  // red stays in the page's own copy
  EXPECT_EQ(list.Params(0).DpiX(), 300);              // a new page has default parameters
}

struct TMoveCase {
  const char* name;
  std::vector<int> selection;  // in selection order
  bool up;
  std::vector<int> order;  // widths afterwards
};

// A run of adjacent selected pages moves one step as a whole only when it has room. A run touching
// the list edge stays put, as pages 0 and 1 do when moving up.
TEST(PageListTest, MoveSelectionMovesFreeBlocksOnly) {
  const TMoveCase cases[] = {
      {"up {0,1,3}: only 3 moves", {0, 1, 3}, true, {1, 2, 4, 3, 5}},
      {"down {3,4}: the block touches the end", {3, 4}, false, {1, 2, 3, 4, 5}},
      {"up {2,1}: a free block moves whole", {2, 1}, true, {2, 3, 1, 4, 5}},
      {"down {0,2}", {0, 2}, false, {2, 1, 4, 3, 5}},
      {"down {1,2,3}: the block moves whole", {3, 1, 2}, false, {1, 5, 2, 3, 4}},
      {"up nothing selected", {}, true, {1, 2, 3, 4, 5}},
  };
  for (const TMoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPageList list;
    Fill(list, 5);
    list.DeselectAll();
    list.MultiSelecting = true;
    for (int p : c.selection) list.Select(p);
    list.MultiSelecting = false;
    c.up ? list.MoveSelectionUp() : list.MoveSelectionDown();
    EXPECT_EQ(Order(list), c.order);
    // The selection follows the moved pages and ends sorted.
    std::vector<int> widths;
    for (int s : list.Selection()) widths.push_back(list.FullWidth(s));
    std::vector<int> expected;
    // Before the move, the page at index p has width p + 1, so these are the widths the selection
    // should hold afterwards.
    for (int p : c.selection) expected.push_back(p + 1);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(widths, expected);
    EXPECT_TRUE(std::is_sorted(list.Selection().begin(), list.Selection().end()));
  }
}

// Inverting adds the unselected pages in ascending order, so the highest one joins last and
// becomes current. MultiSelecting is left off. When every page is already selected nothing joins,
// the selection becomes empty and page 2 stays current.
TEST(PageListTest, InvertSelectionMakesTheLastJoinedPageCurrent) {
  TPageList list;
  Fill(list, 4);
  list.Select(1);
  list.InvertSelection();
  EXPECT_EQ(list.Selection(), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(list.CurrentPage(), 3);
  EXPECT_FALSE(list.MultiSelecting);
  // Everything selected: nothing joins, the current page stays.
  list.SelectAll();
  list.Select(2);
  list.SelectAll();
  list.InvertSelection();
  EXPECT_EQ(list.SelectedCount(), 0);
  EXPECT_EQ(list.CurrentPage(), 2);
}

// An empty list reports NoPages. A single unselected page gets selected and made current
// (SelectedOnly). Several pages with no selection all get selected (Selected). An existing
// selection is left untouched.
TEST(PageListTest, EnsureSelectionFollowsTheGuardRules) {
  using C = TPageList::TSelectionCheck;
  TPageList list;
  EXPECT_EQ(list.EnsureSelection(), C::NoPages);
  Fill(list, 1);
  list.DeselectAll();
  EXPECT_EQ(list.EnsureSelection(), C::SelectedOnly);
  EXPECT_EQ(list.Selection(), std::vector<int>{0});
  EXPECT_EQ(list.CurrentPage(), 0);
  Fill(list, 2);
  list.DeselectAll();
  EXPECT_EQ(list.EnsureSelection(), C::Selected);
  EXPECT_EQ(list.SelectedCount(), 3);
  list.Select(1);
  EXPECT_EQ(list.EnsureSelection(), C::Selected);
  EXPECT_EQ(list.Selection(), std::vector<int>{1});
}

// Entry pointers stay tied to their page through moves and deletions. An index outside the list
// gives nullptr.
TEST(PageListTest, EntryIdentityFollowsMoves) {
  TPageList list;
  Fill(list, 3);
  const TPageEntry* second = list.Entry(1);
  list.Move(1, 2);
  EXPECT_EQ(list.Entry(2), second);
  list.Delete(0);
  EXPECT_EQ(list.Entry(1), second);
  EXPECT_EQ(list.Entry(2), nullptr);
  EXPECT_EQ(list.Entry(-1), nullptr);
}

// With no selection, the answer is the next index, or -1 after the last page. A selected page
// leads to the next page in selection order (4 to 1 to 2, then -1). An unselected page leads to
// the next index.
TEST(PageListTest, PageAfterFollowsTheSelectionOrder) {
  TPageList list;
  Fill(list, 6);
  struct TCase {
    std::vector<int> selected;  // in selection order
    int index, after;
  } cases[] = {
      {{}, 2, 3},        {{}, 5, -1},        {{4}, 4, 5},       {{4, 1, 2}, 4, 1},
      {{4, 1, 2}, 1, 2}, {{4, 1, 2}, 2, -1}, {{4, 1, 2}, 3, 4},
  };
  for (const TCase& c : cases) {
    list.DeselectAll();
    list.MultiSelecting = true;
    for (int p : c.selected) list.Select(p);
    list.MultiSelecting = false;
    EXPECT_EQ(list.PageAfter(c.index), c.after) << c.index;
  }
}

}  // namespace
}  // namespace folivo
