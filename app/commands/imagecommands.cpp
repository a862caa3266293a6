// Folivo — multi-page TIFF editor.
#include "app/commands/imagecommands.h"

#include <QToolButton>

#include "app/browserlink.h"
#include "app/commandregistry.h"
#include "app/editor.h"
#include "formats/pagelist.h"
#include "platform/widgets/imageview.h"
#include "processing/imageproc.h"
#include "processing/viewstate.h"

namespace folivo {

void TImageCommands::Register(TCommandRegistry& r) {
  r.Add("sbCropPageClick", [this] { sbCropPageClick(); });
  r.Add("sbUndoClick", [this] { sbUndoClick(); });
  r.Add("sbRedoClick", [this] { sbRedoClick(); });
}

void TImageCommands::sbCropPageClick() {
  TImageView& view = editor_.PageView();
  TViewState& state = editor_.ViewState();
  const bool on = !view.SelectionMode();
  view.SetSelectionMode(on);
  if (on)
    state.Select(TRect{0, 0, state.Bitmap.Width(), state.Bitmap.Height()});
  else
    state.Deselect();
  view.viewport()->update();
  editor_.Button("sbCropPage")->setChecked(on);
}

void TImageCommands::ImageEVDblClick() {
  if (editor_.Loading()) return;
  // With no pages a double click opens the image browser.
  if (editor_.Pages().PageCount() == 0) {
    OpenImageBrowser(editor_);
    return;
  }
  if (!editor_.ViewState().HasSelection()) return;
  TBusyGuard busy(editor_);
  editor_.Proc().CropSel();
  editor_.StorePage(editor_.Pages().CurrentPage());
}

void TImageCommands::sbUndoClick() {
  if (!editor_.Proc().Undo()) return;
  editor_.StorePage(editor_.Pages().CurrentPage());
  editor_.RefreshStatus();
}

void TImageCommands::sbRedoClick() {
  if (!editor_.Proc().Redo()) return;
  editor_.StorePage(editor_.Pages().CurrentPage());
  editor_.RefreshStatus();
}

}  // namespace folivo
