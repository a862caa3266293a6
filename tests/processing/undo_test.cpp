// Folivo — multi-page TIFF editor.
// The undo history against a plain model of it: pages of every kind pushed
// through a full list (whose dropped entries lend their storage) keep their
// own pixels, palette and alpha, and undo gives them back newest first.
#include "processing/undo.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "processing/viewstate.h"
#include "tests/processing/fixtures.h"

namespace folivo {
namespace {

using test::MakeRandom;
using test::SamePixels;

bool SamePage(const TIEBitmap& a, const TIEBitmap& b) {
  if (!SamePixels(a, b) || a.PaletteLength() != b.PaletteLength()) return false;
  for (int i = 0; i < a.PaletteLength(); ++i) {
    const TColorTriple p = a.GetPaletteColor(i), q = b.GetPaletteColor(i);
    if (p.red != q.red || p.green != q.green || p.blue != q.blue) return false;
  }
  return true;
}

struct TStep {
  int w, h;
  TPagePixelFormat format;
  int limit;     // the undo limit set before the push
  bool alpha;    // the page carries an alpha channel
  bool palette;  // ie8p: a palette of its own
};

TEST(UndoHistory, PushesThroughAFullListKeepEveryPage) {
  const TStep steps[] = {
      {30, 20, ie24RGB, 2, false, false}, {30, 20, ie24RGB, 2, false, false},
      {30, 20, ie24RGB, 2, false, false},  // takes the first entry's storage
      {30, 20, ie24RGB, 2, false, false}, {31, 20, ie24RGB, 2, false, false},  // other width
      {30, 21, ie24RGB, 2, false, false},                                      // other height
      {30, 20, ie8g, 2, false, false},  // other format, same bytes per row
      {90, 20, ie8g, 2, false, false},  // same bytes as a 30 x 20 24-bit page
      {90, 20, ie8g, 2, false, false},    {90, 20, ie8p, 2, false, true},
      {90, 20, ie8p, 2, false, true},   // palette replaced in the lent storage
      {90, 20, ie8g, 2, true, false},   // with alpha: a fresh copy
      {90, 20, ie8g, 2, false, false},  // over an entry with alpha
      {90, 20, ie8g, 4, false, false},  // a higher limit drops nothing
      {90, 20, ie8g, 4, false, false},    {90, 20, ie1g, 4, false, false},
      {90, 20, ie8g, 1, false, false},  // lowered: three go, one lends
      {90, 20, ie8g, 1, false, false},    {64, 33, ie1g, 1, false, false},
      {64, 33, ie1g, 3, false, false},
  };
  TUndoHistory history;
  std::deque<std::unique_ptr<TIEBitmap>> model;
  unsigned seed = 1;
  for (const TStep& s : steps) {
    SCOPED_TRACE(std::to_string(seed));
    TIEBitmap page;
    MakeRandom(page, s.w, s.h, s.format, seed++);
    if (s.palette)
      for (int i = 0; i < 256; ++i)
        page.SetPaletteColor(i, TColorTriple{static_cast<uint8_t>(i), static_cast<uint8_t>(seed),
                                             static_cast<uint8_t>(i + seed)});
    if (s.alpha) MakeRandom(*page.AlphaChannel(), s.w, s.h, ie8g, seed + 100);
    history.UndoLimit = s.limit;
    ASSERT_TRUE(history.PushUndo(page, "step"));
    auto copy = std::make_unique<TIEBitmap>();
    copy->Assign(page);
    model.push_back(std::move(copy));
    while (static_cast<int>(model.size()) > s.limit) model.pop_front();
    // The page pushed is not tied to its snapshot.
    MakeRandom(page, s.w, s.h, s.format, 999);
    ASSERT_EQ(history.UndoCount(), static_cast<int>(model.size()));
    for (int i = 0; i < history.UndoCount(); ++i)
      EXPECT_TRUE(SamePage(*history.UndoEntry(i).Snapshot, *model[i])) << "entry " << i;
  }
  // Undo hands the pages back newest first; redo takes the same route back.
  TViewState view;
  MakeRandom(view.Bitmap, 64, 33, ie1g, 7);
  TIEBitmap current;
  current.Assign(view.Bitmap);
  for (size_t i = model.size(); i-- > 0;) {
    ASSERT_TRUE(history.Undo(view));
    EXPECT_TRUE(SamePage(view.Bitmap, *model[i])) << "undo to " << i;
  }
  EXPECT_FALSE(history.Undo(view));
  for (size_t i = 1; i < model.size(); ++i) {
    ASSERT_TRUE(history.Redo(view));
    EXPECT_TRUE(SamePage(view.Bitmap, *model[i])) << "redo to " << i;
  }
  ASSERT_TRUE(history.Redo(view));
  EXPECT_TRUE(SamePage(view.Bitmap, current));
}

}  // namespace
}  // namespace folivo
