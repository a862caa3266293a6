// Folivo — multi-page TIFF editor.
#include "app/commands/outputcommands.h"

#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "app/commandregistry.h"
#include "app/editor.h"
#include "app/editoroptions.h"
#include "app/recentfiles.h"
#include "dialogs/pdfoutputfrm.h"
#include "formats/bitmap.h"
#include "formats/pagelist.h"
#include "formats/pdfoptions.h"
#include "platform/errortext.h"
#include "platform/export/imagefiles.h"
#include "platform/imageio.h"
#include "platform/scanner.h"
#include "platform/widgets/imageview.h"
#include "platform/widgets/pageprint.h"
#include "platform/widgets/scansourcefrm.h"
#include "platform/widgets/userprompts.h"
#include "processing/viewstate.h"

namespace folivo {

// Filter pairs are label then pattern, and the type index counts the pairs from 1, so
// "…(*.tif)|*.tif" is type 1 and the PDF pair is type 2 (kSaveTypePdf).
const char* const kSaveAsFilter = "多页面TIFF文件 (*.tif)|*.tif|Adobe PDF文档 (*.pdf)|*.pdf";
// Fifteen label and pattern pairs counted from 1. Types 6 and 7 both use *.bmp, so the extension
// alone cannot tell a Windows bitmap from an OS/2 one (see kExportTypeOs2Bitmap).
const char* const kExportFilter =
    "JPEG Bitmap (JPG)|*.jpg|CompuServe Bitmap (GIF)|*.gif|TIFF Bitmap (TIF)|*.tif|PaintBrush "
    "(PCX)|*.pcx|Portable Network Graphics (PNG)|*.png|Windows Bitmap (BMP)|*.bmp|OS/2 Bitmap "
    "(BMP)|*.bmp|Targa Bitmap (TGA)|*.tga|Portable PixMap (PXM)|*.pxm|Portable PixMap "
    "(PPM)|*.ppm|Portable GreyMap (PGM)|*.pgm|Portable Bitmap (PBM)|*.pbm|JPEG2000 "
    "(JP2)|*.jp2|JPEG2000 Code Stream (J2K)|*.j2k|Multipage PCX (DCX)|*.dcx";

namespace {

// The Save As filter's second pair; SaveDocument is then told to write PDF whatever the extension.
constexpr int kSaveTypePdf = 2;
// The seventh pair of kExportFilter, the OS/2 bitmap, which ImageFileTypeOf reports as Bmp from
// its ".bmp" name.
constexpr int kExportTypeOs2Bitmap = 7;

QString U(const char* s) {
  return QString::fromUtf8(s);
}

QString FolderOf(const QString& file) {
  // An empty LastSaved or LastExport gives an empty folder instead of a path made from nothing.
  return file.isEmpty() ? QString() : QFileInfo(file).absolutePath();
}

// The chosen type's extension for a name typed without one.
QString WithExtension(const QString& name, const char* filter, int type) {
  // Any suffix counts, so "a.txt" stays as typed even under the PDF type. Only a bare "scan" gets
  // "." and FilterExtension's extension for that type, and stays bare if that is empty.
  if (!QFileInfo(name).suffix().isEmpty()) return name;
  const QString ext = FilterExtension(U(filter), type);
  return ext.isEmpty() ? name : name + "." + ext;
}

}  // namespace

QString ExportPageFileName(const QString& chosen, int page) {
  const QFileInfo info(chosen);
  const QString suffix = info.suffix();
  // completeBaseName drops only the last suffix ("a.b.png" gives "a.b"). The width of 4 is a
  // minimum, so page index 12345 gives "12346" unpadded.
  return QString("%1/%2_%3%4")
      .arg(info.path(), info.completeBaseName())
      .arg(page + 1, 4, 10, QChar('0'))
      .arg(suffix.isEmpty() ? QString() : "." + suffix);
}

// By default each dialog runs modally and its exec result is returned.
TOutputCommands::TOutputCommands(TEditor& editor)
    : RunDialog([](QDialog& dialog) { return dialog.exec(); }), editor_(editor) {}

// The keys are the command names that the rows of the command table refer to.
void TOutputCommands::Register(TCommandRegistry& r) {
  r.Add("sbSaveAsClick", [this] { sbSaveAsClick(); });
  r.Add("sbExportPageClick", [this] { sbExportPageClick(); });
  r.Add("mnExportAllClick", [this] { mnExportAllClick(); });
  r.Add("mnPrintCurrentPageClick", [this] { mnPrintCurrentPageClick(); });
  r.Add("mnPrintAllPageClick", [this] { mnPrintAllPageClick(); });
  r.Add("mnAcquireClick", [this] { mnAcquireClick(); });
}

void TOutputCommands::ReportError(const QString& action, const std::exception& e) {
  editor_.ShowError(action + "\n\n" + ErrorText(e));
}

bool TOutputCommands::SaveDocument(const QString& fileName, bool asPdf) {
  TPageList& pages = editor_.Pages();
  TIOProgress progress;
  // Called with a percent during the write. Above 98 the status bar is restored before
  // SaveDocumentFile returns.
  progress.OnProgress = [this](void*, int percent) {
    editor_.ShowProgress(percent);
    if (percent > 98) editor_.RestoreStatus();
  };
  bool written = false;
  try {
    TBusyGuard busy(editor_);
    const TDocumentFileType type = asPdf ? TDocumentFileType::Pdf : DocumentFileTypeOf(fileName);
    // A false result without an exception means the write stopped. The reason is then read from
    // progress below.
    written = SaveDocumentFile(pages, fileName, type, progress);
    editor_.RestoreStatus();
    // Named while still busy: the end of the busy state shows the new name.
    if (written) RecordSavedFile(fileName);
  } catch (const std::exception& e) {
    // The status is restored here as well, since the exception skipped the restore inside the try.
    editor_.RestoreStatus();
    ReportError(U("无法保存文件：") + fileName, e);
    return false;
  }
  // Errors are shown once the busy window is gone, never under it.
  if (!written) {
    // AbortReasonChinese may give an empty text, and then only the file name is shown.
    const QString reason = AbortReasonChinese(progress.AbortReason());
    editor_.ShowError(U("文件没有保存：") + fileName +
                      (reason.isEmpty() ? QString() : "\n\n" + reason));
  }
  return written;
}

void TOutputCommands::sbSaveAsClick() {
  TPageList& pages = editor_.Pages();
  // An empty document has nothing to write, so no dialog opens.
  if (pages.PageCount() == 0) return;
  TEditorOptions& options = editor_.Options();
  TFileDialogRequest request;
  request.Title = U("另存");
  request.Filter = U(kSaveAsFilter);
  request.FilterIndex = options.SaveTypeIndex;
  request.StartFolder = FolderOf(options.LastSaved);
  // A stored index below 1, as on a first run, starts the dialog on type 1.
  int type = request.FilterIndex >= 1 ? request.FilterIndex : 1;
  QString name = TUserPrompts::Current().SaveFile(editor_.Window(), request, type);
  if (name.isEmpty()) return;
  // Stored before the PDF options dialog, so cancelling that dialog still keeps type 2 for next
  // time.
  options.SaveTypeIndex = type;
  name = WithExtension(name, kSaveAsFilter, type);

  if (type == kSaveTypePdf) {
    TPDFOutputForm form(editor_.SettingsPath(), editor_.Window());
    form.edFileName->setText(name);
    if (RunDialog(form) != QDialog::Accepted) return;
    // The form's options are applied to the pages before the write, so the PDF is made with them.
    ApplyPdfOptions(form.Options(), pages);
    SaveDocument(name, true);
    return;
  }
  SaveDocument(name, false);
}

void TOutputCommands::RecordSavedFile(const QString& fileName) {
  editor_.SetDocumentName(fileName);
  editor_.Options().LastSaved = fileName;
  // The recent-files entry carries the current time as days, and the menu is rebuilt from the list
  // right after.
  editor_.RecentFiles().Add(fileName, DateTimeToDays(QDateTime::currentDateTime()));
  editor_.BuildRecentMenu();
}

void TOutputCommands::sbExportPageClick() {
  // A true result ends the command before any file dialog opens.
  if (editor_.CheckSelection(U("请选定需要导出的页面。\n\n注：可同时导出多个页面"))) return;
  ExportPages();
}

void TOutputCommands::mnExportAllClick() {
  // Selects first, so the selection guard in sbExportPageClick passes whenever the document has
  // pages.
  editor_.Pages().SelectAll();
  sbExportPageClick();
}

void TOutputCommands::ExportPages() {
  TPageList& pages = editor_.Pages();
  const int count = pages.SelectedCount();
  // Also guards callers that skip the selection check.
  if (pages.PageCount() == 0 || count == 0) return;
  TEditorOptions& options = editor_.Options();
  TFileDialogRequest request;
  request.Title = U("导出页面");
  request.Filter = U(kExportFilter);
  request.FilterIndex = options.ExportTypeIndex;
  request.StartFolder = FolderOf(options.LastExport);
  // One page: the dialog asks before replacing; several: each name is asked below.
  request.ConfirmOverwrite = count == 1;
  int type = request.FilterIndex >= 1 ? request.FilterIndex : 1;
  QString name = TUserPrompts::Current().SaveFile(editor_.Window(), request, type);
  if (name.isEmpty()) return;
  name = WithExtension(name, kExportFilter, type);
  // Stored before the format check, so a name of an unsupported type is still remembered for the
  // next export.
  options.LastExport = name;
  options.ExportTypeIndex = type;

  // Example: "p.bmp" chosen under type 7 becomes an OS/2 bitmap, while under type 6 it stays a
  // Windows one.
  TImageFileType format = ImageFileTypeOf(name);
  if (format == TImageFileType::Bmp && type == kExportTypeOs2Bitmap)
    format = TImageFileType::Os2Bmp;
  if (format == TImageFileType::None) {
    editor_.ShowError(U("不支持导出为此文件类型：") + name);
    return;
  }
  // Kept up to date so an error names the file being written when the exception came.
  QString current = name;
  try {
    TBusyGuard busy(editor_);
    if (count == 1) {
      // The page view's image as it is, with its page's parameters.
      const int shown = pages.CurrentPage() >= 0 ? pages.CurrentPage() : pages.SelectedPage(0);
      WriteImageFile(name, format, editor_.ViewState().Bitmap, pages.Params(shown));
      return;
    }
    bool all = false;
    // A copy: the selection must not change under the loop.
    const std::vector<int> selected = pages.Selection();
    for (size_t i = 0; i < selected.size(); ++i) {
      const int p = selected[i];
      // The share before page i is written. With four pages it shows 0, 25, 50 and 75, never 100.
      editor_.ShowProgress(static_cast<int>(i * 100 / selected.size()));
      current = ExportPageFileName(name, p);
      // Once the user answers All, existing files are replaced without asking again.
      if (!all && QFileInfo::exists(current)) {
        // Asked without the busy window, which stays on top of it.
        editor_.EndBusy();
        const int answer = TUserPrompts::Current().Message(
            editor_.Window(), TPromptKind::Confirmation,
            U("输出图象文件已经存在：\n") + current + "\n" + U("是否覆盖该文件？"),
            pbYes | pbNo | pbAbort | pbAll);
        editor_.BeginBusy();
        // Abort stops the loop; files already written stay on disk.
        if (answer == pbAbort) break;
        if (answer == pbAll) all = true;
        // No skips this page only and moves on to the next one.
        if (answer != pbYes && answer != pbAll) continue;
      }
      // Read, not changed: an unedited page stays as it was read.
      WriteImageFile(current, format, std::as_const(pages).Bitmap(p), pages.Params(p));
    }
    editor_.RestoreStatus();
  } catch (const std::exception& e) {
    editor_.RestoreStatus();
    ReportError(U("无法导出页面：") + current, e);
  }
}

void TOutputCommands::mnPrintCurrentPageClick() {
  TPageList& pages = editor_.Pages();
  const int current = pages.CurrentPage();
  const TIEBitmap& image = editor_.ViewState().Bitmap;
  // Without a current page, or with a view image under 2 pixels wide, nothing is printed.
  if (current < 0 || image.Width() < 2) return;
  const TIOParamsVals& params = pages.Params(current);
  TPrintPreviewForm form(
      1,
      [&image, &params](int) {
        return TPrintPage{&image, params.DpiX(), params.DpiY()};
      },
      QString(), editor_.Window());
  RunDialog(form);
}

void TOutputCommands::mnPrintAllPageClick() {
  TPageList& pages = editor_.Pages();
  const int count = pages.PageCount();
  if (count == 0) return;
  TPrintPreviewForm form(
      count,
      [&pages](int i) {
        // One page at a time, decoded when it is painted; the list stays unedited.
        return TPrintPage{&std::as_const(pages).Bitmap(i), pages.Params(i).DpiX(),
                          pages.Params(i).DpiY()};
      },
      editor_.DocumentName() + " Folivo", editor_.Window());
  // Progress over the page count, e.g. page 3 of 4 shows 75. Returning true lets printing go on.
  form.PrintProgress = [this, count](int i) {
    editor_.ShowProgress(i * 100 / count);
    return true;
  };
  RunDialog(form);
  // Clears the progress the print left in the status bar.
  editor_.RestoreStatus();
}

void TOutputCommands::mnAcquireClick() {
  try {
    TScanner scanner;
    std::vector<TScanDevice> devices;
    {
      // The busy state covers only the device listing, so the choice dialog is not shown under the
      // busy window.
      TBusyGuard busy(editor_);
      devices = scanner.Devices();
    }
    if (devices.empty()) {
      TUserPrompts::Current().Message(editor_.Window(), TPromptKind::Information,
                                      U("没有找到扫描仪。"), pbOk);
      return;
    }
    TScanSourceForm form(scanner, devices, editor_.Window());
    if (RunDialog(form) != QDialog::Accepted) return;
    TIEBitmap page;
    int dpi = 0;
    bool scanned = false;
    {
      TBusyGuard busy(editor_);
      // The progress callback always returns true, so the scan is never stopped from here.
      scanned = scanner.Scan(form.Request(), page, dpi, [this](int percent) {
        editor_.ShowProgress(percent);
        return true;
      });
    }
    editor_.RestoreStatus();
    // A declined or empty scan ends without a page or a message.
    if (!scanned || page.IsEmpty()) return;
    TViewState& view = editor_.ViewState();
    // The selection is dropped before the view's bitmap is replaced by the scan.
    view.Deselect();
    // The scanned image moves into the view, which is then appended as a new page.
    view.Bitmap.MoveFrom(page);
    editor_.PageView().Update();
    const int index = editor_.AppendViewAsPage();
    TIOParamsVals& params = editor_.Pages().Params(index);
    // The parameters are described from the stored page's bitmap. The scanner's dpi replaces them
    // only when it is above 1, so a reported 0 or 1 keeps the described values.
    DescribeBitmap(std::as_const(editor_.Pages()).Bitmap(index), params);
    if (dpi > 1) {
      params.SetDpiX(dpi);
      params.SetDpiY(dpi);
    }
    // The new page and count belong in the status bar at once.
    editor_.RefreshStatus();
  } catch (const std::exception& e) {
    editor_.RestoreStatus();
    ReportError(U("扫描失败。"), e);
  }
}

}  // namespace folivo
