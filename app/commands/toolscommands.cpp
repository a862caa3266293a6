// Folivo — multi-page TIFF editor.
#include "app/commands/toolscommands.h"

#include "app/browserlink.h"
#include "app/commandregistry.h"
#include "app/editor.h"
#include "app/editoroptions.h"
#include "app/optionfrm.h"
#include "browser/tifquickprocessfrm.h"
#include "platform/widgets/imageview.h"
#include "platform/widgets/pagelistview.h"
#include "processing/imageproc.h"

namespace folivo {

// Registers three commands under the same names the menu and button rows use.
void TToolsCommands::Register(TCommandRegistry& r) {
  r.Add("mnOptionClick", [this] { mnOptionClick(); });
  r.Add("sbBrowseClick", [this] { sbBrowseClick(); });
  r.Add("mnQuickCountPageClick", [this] { mnQuickCountPageClick(); });
}

void TToolsCommands::mnOptionClick() {
  // The form starts from the options in force.
  TOptionForm form(editor_.Options(), editor_.SettingsPath(), editor_.Window());
  // Cancel leaves every option as it was.
  if (form.exec() != QDialog::Accepted) return;
  ApplyOptions(form.Values());
}

// Only these seven fields are copied; any other field of chosen is ignored.
void TToolsCommands::ApplyOptions(const TEditorOptions& chosen) {
  TEditorOptions& o = editor_.Options();
  o.BackgroundColor = chosen.BackgroundColor;
  o.QuitConfirm = chosen.QuitConfirm;
  o.SkinEnabled = chosen.SkinEnabled;  // the style sheet is chosen at start only
  o.ShowPageNumber = chosen.ShowPageNumber;
  o.ShowResolution = chosen.ShowResolution;
  o.RecentFileNumber = chosen.RecentFileNumber;
  o.UndoLimit = chosen.UndoLimit;
  // Each option with a visible effect is pushed to its widget or processor right after the copy.
  editor_.PageView().SetBackgroundColor(o.BackgroundColor);
  editor_.Proc().SetUndoLimit(o.UndoLimit);
  editor_.BuildRecentMenu();
  editor_.PageListView().Repaint();
}

void TToolsCommands::sbBrowseClick() {
  OpenImageBrowser(editor_);
}

void TToolsCommands::mnQuickCountPageClick() {
  TTifQuickProcessForm form(editor_.Window());
  form.exec();
}

}  // namespace folivo
