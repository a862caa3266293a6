// Folivo — multi-page TIFF editor.
#include "app/commands/viewcommands.h"

#include "app/commandregistry.h"
#include "app/editor.h"
#include "platform/widgets/imageview.h"
#include "processing/viewstate.h"

namespace folivo {

void TViewCommands::Register(TCommandRegistry& r) {
  r.Add("sbZoomInClick", [this](int tag) { sbZoomInClick(tag); });
  r.Add("sbZoomTo100Click", [this] { sbZoomTo100Click(); });
  r.Add("sbNavigatorClick", [this] { sbNavigatorClick(); });
}

// Tag 1 multiplies the zoom by kZoomStep, 100 to 120; tag 2 divides, 100 to about 83.3. Fit and
// shrink-to-fit are turned off first so the new zoom holds, and other tags only refresh.
void TViewCommands::sbZoomInClick(int tag) {
  TImageView& view = editor_.PageView();
  const double zoom = view.Zoom();
  if (tag == 1 || tag == 2) {
    view.SetFit(false);
    view.SetShrinkToFit(false);
    view.SetZoom(tag == 1 ? zoom * kZoomStep : zoom / kZoomStep);
  } else if (tag == 3) {
    view.SetFit(true);
  }
  view.viewport()->update();
  editor_.RefreshStatus();
  // Each zoom command hides the navigator.
  editor_.ShowNavigator(false);
}

void TViewCommands::sbZoomTo100Click() {
  TImageView& view = editor_.PageView();
  view.SetFit(false);
  view.SetShrinkToFit(false);
  view.SetZoom(100);
  editor_.RefreshStatus();
  // A fit zoom under 100 means the page is larger than the view at 100%, so the navigator opens.
  if (editor_.FitZoom() < 100) sbNavigatorClick();
}

void TViewCommands::sbNavigatorClick() {
  // A view image of width 1 or less counts as no page, and the navigator stays closed.
  if (editor_.ViewState().Bitmap.Width() <= 1) return;
  editor_.ShowNavigator(true);
}

void TViewCommands::ImageEVClick() {
  editor_.ShowNavigator(false);
}

void TViewCommands::ImageEVNavDblClick() {
  // Toggles between fitting the page and 100%.
  if (editor_.FitZoom() != editor_.PageView().Zoom())
    sbZoomInClick(3);
  else
    sbZoomTo100Click();
}

}  // namespace folivo
