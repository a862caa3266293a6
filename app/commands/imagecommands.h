// Folivo — multi-page TIFF editor.
// The image commands over the selected pages and the page view: the
// one-click operations by tag, crop, blur, resize, deskew, levels,
// brightness/contrast/gamma, and undo and redo.
#pragma once

#include <functional>
#include <span>

class QMenu;

namespace folivo {

class TCommandRegistry;
class TEditor;
struct TMenuDef;

class TImageCommands {
 public:
  explicit TImageCommands(TEditor& editor) : editor_(editor) {}
  void Register(TCommandRegistry& registry);

  // The one-click commands by tag: 1 rotate left, 2 rotate 180, 3 rotate
  // right, 4 flip top to bottom, 5 flip left to right, 6 negative, 7
  // automatic contrast, 8 sharpen, 9 crop borders, 10 white balance, 11 black
  // and white, 12 gray; other tags only store the page back.
  void sbRotate1Click(int tag);
  // One command of the table on the page view, stored into page.
  void RunPageCommand(int tag, int page);
  void sbRotateDropDownClick();

  // Crop mode on or off; a double click in the view crops to the selection.
  void sbCropPageClick();
  void ImageEVDblClick();

  // Blur of the current page only (the selection when there is one): tag 1
  // light, 2 medium, 3 strong.
  void SpeedButton1Click();
  void mnBlur1Click(int tag);

  void sbResizeClick();
  void sbCorrectClick();
  void sbLevelClick();
  void mnBrightContrastClick();

  void sbUndoClick();
  void sbRedoClick();

  // The pop-up menus of the rotate and blur buttons, made on first use.
  QMenu& RotatePopup();
  QMenu& BlurPopup();

  // The deskew dialog stays hidden for the rest of the run once set.
  bool DeskewSkip() const { return deskewSkip_; }
  void SetDeskewSkip(bool skip) { deskewSkip_ = skip; }

 private:
  // work inside the busy window; an exception ends it and is shown once the
  // busy window has gone, and the status bar's progress is cleared.
  void Busy(const std::function<void()>& work);
  // body(page) for every selected page in selection order, inside Busy, with
  // the share of pages done in the status bar; an exception keeps the pages
  // done before it.
  void ForEachSelectedPage(const std::function<void(int page)>& body);
  // Runs a command; an exception is shown in an error box.
  void Guarded(const std::function<void()>& command);
  QMenu* MakePopup(std::span<const TMenuDef> rows);

  TEditor& editor_;
  bool deskewSkip_ = false;
  QMenu* rotatePopup_ = nullptr;
  QMenu* blurPopup_ = nullptr;
};

}  // namespace folivo
