// Folivo — multi-page TIFF editor.
#include "app/commands/documentcommands.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>

#include "app/commandregistry.h"
#include "app/editor.h"
#include "app/editoroptions.h"
#include "app/openfilter.h"
#include "formats/pagelist.h"
#include "platform/clipboardraw.h"
#include "platform/qtbitmap.h"
#include "platform/widgets/imageview.h"
#include "platform/widgets/pagelistview.h"
#include "platform/widgets/userprompts.h"
#include "processing/viewstate.h"

namespace folivo {

void TDocumentCommands::Register(TCommandRegistry& r) {
  // Each name is the handler name the command tables give a control; registering the same name
  // again throws from TCommandRegistry::Add.
  r.Add("mnOpenFileClick", [this] { mnOpenFileClick(); });
  r.Add("sbAddFilesClick", [this] { sbAddFilesClick(); });
  r.Add("mnOpenAgainClick", [this] { mnOpenAgainClick(); });
  r.Add("sbMoveUpClick", [this] { sbMoveUpClick(); });
  r.Add("sbMoveDownClick", [this] { sbMoveDownClick(); });
  r.Add("sbDeleteClick", [this] { sbDeleteClick(); });
  r.Add("sbEmptyAllClick", [this] { sbEmptyAllClick(); });
  r.Add("sbSelectAllClick", [this] { sbSelectAllClick(); });
  r.Add("sbInvertSelectClick", [this] { sbInvertSelectClick(); });
  r.Add("sbNextPageClick", [this] { sbNextPageClick(); });
  r.Add("sbPrevPageClick", [this] { sbPrevPageClick(); });
  r.Add("mnCopyImageClick", [this] { mnCopyImageClick(); });
  r.Add("mnPasteImageClick", [this] { mnPasteImageClick(); });
}

namespace {

TFileDialogRequest OpenRequest(TEditor& editor) {
  TFileDialogRequest request;
  const QString last = editor.Options().LastOpen;
  // The dialog starts in the folder of the last opened file; when there is none, an empty folder
  // leaves the choice to the prompts.
  request.StartFolder = last.isEmpty() ? QString() : QFileInfo(last).absolutePath();
  request.Filter = OpenFilterText();
  return request;
}

}  // namespace

void TDocumentCommands::mnOpenFileClick() {
  const QStringList files =
      TUserPrompts::Current().OpenFiles(editor_.Window(), OpenRequest(editor_), false);
  // The count and the callback come before the cancel check, so a cancelled dialog still counts as
  // an open command.
  ++openCommandCount_;
  if (AfterOpenCommand) AfterOpenCommand();
  if (files.isEmpty()) return;
  // Only the first file is opened, even if the prompt returned several.
  editor_.OpenDocumentFile(files.front());
}

void TDocumentCommands::sbAddFilesClick() {
  const QStringList files =
      TUserPrompts::Current().OpenFiles(editor_.Window(), OpenRequest(editor_), true);
  if (files.isEmpty()) return;
  for (const QString& file : files) editor_.LoadDocumentFile(file);
  editor_.ShowCurrentPage();
}

void TDocumentCommands::mnOpenAgainClick() {
  const QString name = editor_.DocumentName();
  // Nothing happens without a document name or when its file no longer exists.
  if (name.isEmpty() || !QFileInfo::exists(name)) return;
  editor_.OpenDocumentFile(name);
}

void TDocumentCommands::DropFiles(const QStringList& files) {
  // Unlike sbAddFilesClick, the current page is not shown again after the loads.
  for (const QString& file : files) editor_.LoadDocumentFile(file);
}

void TDocumentCommands::sbMoveUpClick() {
  editor_.Pages().MoveSelectionUp();
  // The moved current page is scrolled back into view before the status is updated.
  editor_.PageListView().ScrollToCurrent();
  editor_.RefreshStatus();
}

void TDocumentCommands::sbMoveDownClick() {
  editor_.Pages().MoveSelectionDown();
  editor_.PageListView().ScrollToCurrent();
  editor_.RefreshStatus();
}

void TDocumentCommands::sbDeleteClick() {
  editor_.Pages().DeleteSelected();
  // The page that is current after the deletion is shown, so the view matches the page list.
  editor_.ShowCurrentPage();
}

void TDocumentCommands::sbEmptyAllClick() {
  editor_.Pages().Clear();
  editor_.ShowCurrentPage();
}

void TDocumentCommands::sbSelectAllClick() {
  editor_.Pages().SelectAll();
}

void TDocumentCommands::sbInvertSelectClick() {
  // The current page is read before the inversion so a change of current page can be detected.
  const int before = editor_.Pages().CurrentPage();
  editor_.Pages().InvertSelection();
  // The view must show the current page, or a command would store the view
  // into a page it was not taken from.
  if (editor_.Pages().CurrentPage() != before) editor_.ShowCurrentPage();
}

void TDocumentCommands::sbNextPageClick() {
  TPageList& pages = editor_.Pages();
  const int next = pages.CurrentPage() + 1;
  // Nothing happens at the last page or with no current page (-1); for example, with current page
  // 4 of 5 the next index is 5, which is not below 5.
  if (pages.CurrentPage() < 0 || next >= pages.PageCount()) return;
  pages.Select(next);
  editor_.ShowCurrentPage();
}

void TDocumentCommands::sbPrevPageClick() {
  TPageList& pages = editor_.Pages();
  // Covers both the first page (0) and no current page (-1).
  if (pages.CurrentPage() <= 0) return;
  pages.Select(pages.CurrentPage() - 1);
  editor_.ShowCurrentPage();
}

void TDocumentCommands::ImageEMVImageSelect(int index) {
  editor_.ShowPage(index);
}

void TDocumentCommands::ImageEMVImageDeselect(int) {
  // The deselected index is not used; ResetUndo is always called with -1.
  editor_.ResetUndo(-1);
}

void TDocumentCommands::mnCopyImageClick() {
  const TIEBitmap& bitmap = editor_.ViewState().Bitmap;
  // A bitmap 0 or 1 pixel wide counts as no image: nothing is copied and no message is shown.
  if (bitmap.Width() <= 1) return;
  auto* data = new QMimeData;
  data->setImageData(BitmapToQImage(bitmap));
  // The standard image is for other programs; the serialized bitmap under kRawMimeType lets a
  // paste here rebuild the exact bitmap.
  data->setData(kRawMimeType, SerializeBitmap(bitmap));
  // QClipboard takes ownership of the QMimeData, so it is not deleted here.
  QGuiApplication::clipboard()->setMimeData(data);
  editor_.ShowStatusMessage(QString::fromUtf8("图象复制完成"));
}

void TDocumentCommands::mnPasteImageClick() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  const QString png = QStringLiteral("image/png");
  // Without at least one of the three formats, the view is left untouched and only a status
  // message is shown.
  if (!data || !(data->hasFormat(kRawMimeType) || data->hasFormat(png) || data->hasImage())) {
    editor_.ShowStatusMessage(QString::fromUtf8("剪切板内容非图像格式，无法粘贴。"));
    return;
  }
  TViewState& view = editor_.ViewState();
  // The view is blanked and deselected before decoding, so a failed decode still leaves an empty
  // view.
  view.Blank();
  view.Deselect();
  TIEBitmap pasted;
  // Formats are tried in order: the raw bitmap, then PNG bytes, then any image; each later attempt
  // runs only if the earlier ones failed.
  bool ok = data->hasFormat(kRawMimeType) && DeserializeBitmap(data->data(kRawMimeType), pasted);
  if (!ok && data->hasFormat(png)) {
    QImage image;
    if (image.loadFromData(data->data(png), "PNG")) {
      QImageToBitmap(image, pasted);
      ok = !pasted.IsEmpty();
    }
  }
  if (!ok && data->hasImage()) {
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (!image.isNull()) {
      QImageToBitmap(image, pasted);
      ok = !pasted.IsEmpty();
    }
  }
  // Nothing decodable: no blank page is added in its place.
  if (ok) view.Bitmap.Assign(pasted);
  // The page view is repainted whether or not decoding succeeded.
  editor_.PageView().Update();
  // Only a decoded bitmap at least 2 pixels wide becomes a new page, added through
  // AppendViewAsPage, which returns its index.
  if (!ok || view.Bitmap.Width() < 2) return;
  const int index = editor_.AppendViewAsPage();
  // The new page's bitmap and parameters are passed to DescribeBitmap before the status is
  // refreshed.
  DescribeBitmap(editor_.Pages().Bitmap(index), editor_.Pages().Params(index));
  editor_.RefreshStatus();
}

}  // namespace folivo
