// Folivo — multi-page TIFF editor.
#include "app/commands/imagecommands.h"

#include <QAction>
#include <QDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QString>
#include <QToolButton>
#include <exception>
#include <vector>

#include "app/commandregistry.h"
#include "app/commandtable.h"
#include "app/editor.h"
#include "dialogs/brightcontrastfrm.h"
#include "dialogs/correctfrm.h"
#include "dialogs/levelfrm.h"
#include "dialogs/resizefrm.h"
#include "formats/pagelist.h"
#include "platform/errortext.h"
#include "platform/widgets/imageview.h"
#include "processing/bwgray.h"
#include "processing/cleanup.h"
#include "processing/fitpagesize.h"
#include "processing/imageproc.h"
#include "processing/sharpen.h"
#include "processing/tone.h"
#include "processing/viewstate.h"

namespace folivo {

namespace {

QString U(const char* s) {
  return QString::fromUtf8(s);
}

const char kSelectFirst[] = "在使用本功能前，请先选定需要进行处理的页面。";

// The message of a command that failed, in the user's language.
QString FailureText(std::exception_ptr error) {
  try {
    // Rethrowing lets the catch clauses sort the stored error: any std::exception gets ErrorText,
    // anything else a fixed general message.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return ErrorText(e);
  } catch (...) {
    return U("图像处理失败。");
  }
}

// Opens a pop-up menu just below a tool button, aligned with its left edge.
void PopupBelow(QMenu* menu, QToolButton* button) {
  if (!menu || !button) return;
  // Point (0, height) mapped to global coordinates is the button's bottom-left corner.
  menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

// The hourglass for the life of the object, exceptions included.
struct TWaitCursor {
  TWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// The dialogs' way to the page view and the status bar.
TPreviewTarget PreviewTarget(TEditor& editor) {
  TPreviewTarget t;
  t.View = &editor.ViewState();
  // Both lambdas capture the editor by reference, so the target must not outlive the editor.
  t.ShowProgress = [&editor](int percent) { editor.ShowProgress(percent); };
  t.RestoreStatus = [&editor] { editor.RestoreStatus(); };
  return t;
}

}  // namespace

void TImageCommands::Register(TCommandRegistry& r) {
  // The rotate and blur commands take the tag; the popup entries pass their own tags to the same
  // methods.
  r.Add("sbRotate1Click", [this](int tag) { sbRotate1Click(tag); });
  r.Add("sbRotateDropDownClick", [this] { sbRotateDropDownClick(); });
  r.Add("sbCropPageClick", [this] { sbCropPageClick(); });
  r.Add("SpeedButton1Click", [this] { SpeedButton1Click(); });
  r.Add("mnBlur1Click", [this](int tag) { mnBlur1Click(tag); });
  r.Add("sbResizeClick", [this] { sbResizeClick(); });
  r.Add("sbCorrectClick", [this] { sbCorrectClick(); });
  r.Add("sbLevelClick", [this] { sbLevelClick(); });
  r.Add("mnBrightContrastClick", [this] { mnBrightContrastClick(); });
  r.Add("sbUndoClick", [this] { sbUndoClick(); });
  r.Add("sbRedoClick", [this] { sbRedoClick(); });
}

void TImageCommands::Guarded(const std::function<void()>& command) {
  // Every exception is caught here, not only the kinds the registry's wrapper reports.
  try {
    command();
  } catch (...) {
    editor_.ShowError(FailureText(std::current_exception()));
  }
}

void TImageCommands::Busy(const std::function<void()>& work) {
  // The error is kept and shown only after TBusyGuard's scope has closed and the status has been
  // restored.
  std::exception_ptr error;
  {
    TBusyGuard busy(editor_);
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    // The operations' progress may stop short of its end: the bar goes.
    editor_.RestoreStatus();
  }
  if (error) editor_.ShowError(FailureText(error));
}

void TImageCommands::ForEachSelectedPage(const std::function<void(int page)>& body) {
  // The selection is read once: the pages handled are those selected when
  // the command began, in the order they were selected.
  const std::vector<int> selected = editor_.Pages().Selection();
  const int n = static_cast<int>(selected.size());
  Busy([&] {
    for (int i = 0; i < n; ++i) {
      body(selected[i]);
      // Progress is shown only for more than one page; for example, 3 pages give 33, 66 and 100.
      if (n > 1) editor_.ShowProgress((i + 1) * 100 / n);
    }
  });
}

void TImageCommands::sbRotate1Click(int tag) {
  if (editor_.Loading()) return;
  // A true result from CheckSelection ends the command before any page is touched.
  if (editor_.CheckSelection(U(kSelectFirst))) return;
  ForEachSelectedPage([&](int page) {
    // Each page is shown first, so the processing works on that page's view before StorePage
    // writes it back.
    editor_.ShowPage(page);
    RunPageCommand(tag, page);
  });
}

void TImageCommands::RunPageCommand(int tag, int page) {
  TImageProc& proc = editor_.Proc();
  // Tags 1 to 12 pick the operation; for example, tag 3 rotates by -90 degrees. With any other tag
  // the page is still stored and the status refreshed.
  switch (tag) {
    case 1:
      proc.Rotate(90.0);
      break;
    case 2:
      proc.Rotate(180.0);
      break;
    case 3:
      proc.Rotate(-90.0);
      break;
    case 4:
      proc.Flip(1);
      break;
    case 5:
      proc.Flip(0);
      break;
    case 6:
      Negative(proc);
      break;
    case 7:
      AutoContrast(proc);
      break;
    case 8:
      AutoSharp(proc, 68, 0.035);
      break;
    case 9:
      CropBorders(proc, 6);
      break;
    case 10:
      WhiteBalance_AutoWhite(proc);
      break;
    case 11:
      ConvertToBW_FloyedSteinberg(proc);
      break;
    case 12:
      ConvertToGray(proc);
      break;
    default:
      break;
  }
  editor_.StorePage(page);
  editor_.RefreshStatus();
}

QMenu* TImageCommands::MakePopup(std::span<const TMenuDef> rows) {
  // The menu's parent is the editor's window, which deletes it; RotatePopup and BlurPopup build
  // each menu once and keep it.
  auto* menu = new QMenu(editor_.Window());
  for (const TMenuDef& def : rows) {
    if (def.Row == TMenuRow::Separator) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(QString::fromUtf8(def.Caption));
    a->setObjectName(QString::fromLatin1(def.Name));
    a->setProperty("tag", def.Tag);
    a->setProperty("handler", QString::fromLatin1(def.Handler));
    const int tag = def.Tag;
    const QString handler = QString::fromLatin1(def.Handler);
    // Only these two handlers are dispatched; an entry with any other handler does nothing when
    // triggered.
    QObject::connect(a, &QAction::triggered, menu, [this, handler, tag] {
      if (handler == "sbRotate1Click")
        sbRotate1Click(tag);
      else if (handler == "mnBlur1Click")
        mnBlur1Click(tag);
    });
  }
  return menu;
}

QMenu& TImageCommands::RotatePopup() {
  // Built on first use and reused afterwards.
  if (!rotatePopup_) rotatePopup_ = MakePopup(RotatePopupMenu());
  return *rotatePopup_;
}

QMenu& TImageCommands::BlurPopup() {
  if (!blurPopup_) blurPopup_ = MakePopup(BlurPopupMenu());
  return *blurPopup_;
}

void TImageCommands::sbRotateDropDownClick() {
  PopupBelow(&RotatePopup(), editor_.Button("sbRotateDropDown"));
}

void TImageCommands::sbCropPageClick() {
  TImageView& view = editor_.PageView();
  TViewState& state = editor_.ViewState();
  // The mode toggles; switching it on selects the whole bitmap, switching it off clears the
  // selection.
  const bool on = !view.SelectionMode();
  view.SetSelectionMode(on);
  if (on)
    state.Select(TRect{0, 0, state.Bitmap.Width(), state.Bitmap.Height()});
  else
    state.Deselect();
  view.viewport()->update();
  // The tool button's checked state follows the mode.
  editor_.Button("sbCropPage")->setChecked(on);
}

void TImageCommands::ImageEVDblClick() {
  if (editor_.Loading()) return;
  // With no pages a double click opens the image browser, as its command does.
  if (editor_.Pages().PageCount() == 0) {
    QAction* browse = editor_.Action("mnBrowse");
    if (browse && browse->isEnabled()) browse->trigger();
    return;
  }
  // With pages but no selection, a double click does nothing.
  if (!editor_.ViewState().HasSelection()) return;
  Busy([&] {
    editor_.Proc().CropSel();
    editor_.StorePage(editor_.Pages().CurrentPage());
  });
}

void TImageCommands::SpeedButton1Click() {
  PopupBelow(&BlurPopup(), editor_.Button("SpeedButton1"));
}

void TImageCommands::mnBlur1Click(int tag) {
  if (editor_.Loading()) return;
  const int current = editor_.Pages().CurrentPage();
  // With no current page, or a bitmap under 2 pixels wide, there is nothing to blur.
  if (current < 0 || editor_.ViewState().Bitmap.Width() < 2) return;
  // Tag 1 gives radius 1, tag 2 gives 4, tag 3 gives 20, and any other tag gives 2.
  const double radius = tag == 1 ? 1 : tag == 2 ? 4 : tag == 3 ? 20 : 2;
  Busy([&] {
    // The page shown, not reloaded: a selection drawn on it stays in force.
    Blur(editor_.Proc(), radius);
    editor_.StorePage(current);
  });
}

void TImageCommands::sbResizeClick() {
  if (editor_.Loading()) return;
  if (editor_.CheckSelection()) return;
  Guarded([&] {
    TResizeForm form(editor_.SettingsPath(), editor_.Window());
    // A cancelled dialog leaves every page as it was.
    if (form.exec() != QDialog::Accepted) return;
    const int side = form.WhichSide(), option = form.ApplyOption(), size = form.ToSize(),
              filter = form.SampleMethod();
    ForEachSelectedPage([&](int page) {
      editor_.ShowPage(page);
      {
        TWaitCursor hourglass;
        // The same size is passed for both dimensions.
        FitPageSize(editor_.Proc(), side, option, size, size, filter);
      }
      editor_.StorePage(page);
    });
  });
}

void TImageCommands::sbCorrectClick() {
  if (editor_.Loading()) return;
  if (editor_.CheckSelection()) return;
  Guarded([&] {
    TCorrectForm form(editor_.SettingsPath(), deskewSkip_, editor_.Window());
    // With deskewSkip_ set, the dialog is not shown and the form's Range and Step are used as if
    // it had been accepted.
    if (deskewSkip_)
      form.setResult(QDialog::Accepted);
    else
      form.exec();
    if (form.result() != QDialog::Accepted) return;
    const double range = form.Range(), step = form.Step();
    ForEachSelectedPage([&](int page) {
      editor_.ShowPage(page);
      DeskewPage(editor_.Proc(), range, step);
      editor_.StorePage(page);
    });
  });
}

void TImageCommands::sbLevelClick() {
  if (editor_.Loading()) return;
  if (editor_.CheckSelection()) return;
  Guarded([&] {
    TLevelForm form(PreviewTarget(editor_), editor_.Window());
    // On cancel, RestorePage is called on the form before returning, and no selected page is
    // changed.
    if (form.exec() != QDialog::Accepted) {
      form.RestorePage();
      return;
    }
    ForEachSelectedPage([&](int page) {
      editor_.ShowPage(page);
      // The form's chosen levels are applied to each selected page's bitmap in turn, not only to
      // the page previewed.
      form.ApplyLevels(editor_.ViewState().Bitmap);
      editor_.StorePage(page);
    });
  });
}

void TImageCommands::mnBrightContrastClick() {
  if (editor_.Loading()) return;
  if (editor_.CheckSelection()) return;
  Guarded([&] {
    TBrightContrastForm form(PreviewTarget(editor_), editor_.Window());
    if (form.exec() != QDialog::Accepted) {
      form.RestorePage();
      return;
    }
    ForEachSelectedPage([&](int page) {
      editor_.ShowPage(page);
      form.ApplyAdjustment(editor_.ViewState().Bitmap);
      editor_.StorePage(page);
    });
  });
}

void TImageCommands::sbUndoClick() {
  Guarded([&] {
    // When Undo returns false, nothing is stored and the status is not refreshed.
    if (!editor_.Proc().Undo()) return;
    editor_.StorePage(editor_.Pages().CurrentPage());
    editor_.RefreshStatus();
  });
}

void TImageCommands::sbRedoClick() {
  Guarded([&] {
    if (!editor_.Proc().Redo()) return;
    // A successful redo is written back to the current page, the same way as an undo.
    editor_.StorePage(editor_.Pages().CurrentPage());
    editor_.RefreshStatus();
  });
}

}  // namespace folivo
