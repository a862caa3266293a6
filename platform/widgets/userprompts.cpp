// Folivo — multi-page TIFF editor.
#include "platform/widgets/userprompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace folivo {

namespace {
// The real dialogs, which Current returns while nothing is installed; being a namespace-scope
// object, the reference Current hands out stays valid for the whole run.
TDialogPrompts gDialogs;
// Installed prompts, stored but not owned, so whoever installs an object must keep it alive until
// Install(nullptr) or another Install replaces it.
TUserPrompts* gCurrent = nullptr;

// Each TPromptButton bit becomes its Qt button, with pbAll shown as YesToAll; a set with none of
// these bits, pbNone for one, still gets an Ok button so the box can be closed.
QMessageBox::StandardButtons ToQt(int buttons) {
  QMessageBox::StandardButtons b;
  if (buttons & pbOk) b |= QMessageBox::Ok;
  if (buttons & pbCancel) b |= QMessageBox::Cancel;
  if (buttons & pbYes) b |= QMessageBox::Yes;
  if (buttons & pbNo) b |= QMessageBox::No;
  if (buttons & pbAbort) b |= QMessageBox::Abort;
  if (buttons & pbAll) b |= QMessageBox::YesToAll;
  return b ? b : QMessageBox::Ok;
}

// Maps the pressed Qt button back to its TPromptButton value; any other result, Cancel included,
// comes back as pbCancel.
int FromQt(int pressed) {
  switch (pressed) {
    case QMessageBox::Ok:
      return pbOk;
    case QMessageBox::Yes:
      return pbYes;
    case QMessageBox::No:
      return pbNo;
    case QMessageBox::Abort:
      return pbAbort;
    case QMessageBox::YesToAll:
      return pbAll;
    default:
      return pbCancel;
  }
}
}  // namespace

TUserPrompts& TUserPrompts::Current() {
  return gCurrent ? *gCurrent : gDialogs;
}

void TUserPrompts::Install(TUserPrompts* prompts) {
  gCurrent = prompts;
}

// Pairs are read two parts at a time, so a trailing description without patterns is dropped;
// "TIFF|*.tif;*.tiff" gives "TIFF (*.tif *.tiff)", while "TIFF (*.tif *.tiff)|*.tif;*.tiff" keeps
// its description as it is.
QStringList FilterToQt(const QString& filter) {
  QStringList parts = filter.split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString patterns = QString(parts[i + 1]).replace(';', ' ');
    // A description that already ends in its patterns is shown once.
    if (parts[i].endsWith("(" + patterns + ")"))
      out << parts[i];
    else
      out << parts[i] + " (" + patterns + ")";
  }
  return out;
}

QString FilterExtension(const QString& filter, int index) {
  const QStringList parts = filter.split('|');
  // Type index points at its patterns part: index 2 gives at = 3. For "TIFF|*.tif;*.tiff|All|*.*",
  // index 1 reads "*.tif" and yields "tif", and index 2 reads "*.*" and yields nothing.
  const int at = 2 * (index - 1) + 1;
  if (index < 1 || at >= parts.size()) return {};
  const QString first = parts[at].split(';').value(0).trimmed();
  if (!first.startsWith("*.")) return {};
  const QString ext = first.mid(2);
  return ext.contains('*') || ext.contains('?') ? QString() : ext;
}

// The titles table is indexed by the enum value, so it must keep the order Warning, Confirmation,
// Information, Error.
int TDialogPrompts::Message(QWidget* parent, TPromptKind kind, const QString& text, int buttons) {
  QMessageBox::Icon icon = kind == TPromptKind::Warning        ? QMessageBox::Warning
                           : kind == TPromptKind::Confirmation ? QMessageBox::Question
                           : kind == TPromptKind::Error        ? QMessageBox::Critical
                                                               : QMessageBox::Information;
  static const char* const kTitles[] = {"警告", "确认", "信息", "错误"};
  QMessageBox box(icon, QString::fromUtf8(kTitles[static_cast<int>(kind)]), text, ToQt(buttons),
                  parent);
  return FromQt(box.exec());
}

QStringList TDialogPrompts::OpenFiles(QWidget* parent, const TFileDialogRequest& request,
                                      bool multiple) {
  QFileDialog dialog(parent, request.Title, request.StartFolder);
  QStringList filters = FilterToQt(request.Filter);
  dialog.setNameFilters(filters);
  // An index outside 1..number of types leaves the dialog's own default type selected.
  if (request.FilterIndex >= 1 && request.FilterIndex <= filters.size())
    dialog.selectNameFilter(filters[request.FilterIndex - 1]);
  dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  if (!request.FileName.isEmpty()) dialog.selectFile(request.FileName);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

QString TDialogPrompts::SaveFile(QWidget* parent, const TFileDialogRequest& request,
                                 int& filterIndex) {
  QFileDialog dialog(parent, request.Title, request.StartFolder);
  QStringList filters = FilterToQt(request.Filter);
  dialog.setNameFilters(filters);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  if (!request.ConfirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  // The dialog adds the default suffix to a bare name before it asks about
  // overwriting; it follows the chosen type.
  auto follow = [&dialog, &filters, &request](const QString& chosen) {
    dialog.setDefaultSuffix(
        FilterExtension(request.Filter, static_cast<int>(filters.indexOf(chosen)) + 1));
  };
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, follow);
  if (request.FilterIndex >= 1 && request.FilterIndex <= filters.size())
    dialog.selectNameFilter(filters[request.FilterIndex - 1]);
  // Called once by hand so the starting type sets the suffix without waiting for a filterSelected
  // signal.
  follow(dialog.selectedNameFilter());
  if (!request.FileName.isEmpty()) dialog.selectFile(request.FileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  // Written only after acceptance; on cancel the caller's filterIndex is left as it was.
  filterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
  return dialog.selectedFiles().first();
}

QString TDialogPrompts::Folder(QWidget* parent, const QString& title, const QString& startFolder) {
  return QFileDialog::getExistingDirectory(parent, title, startFolder);
}

// Every question is recorded, answered or not. Unscripted: Cancel if offered, else No if offered,
// else Ok even when Ok was not offered, so pbYes | pbNo answers pbNo. Scripted answers are
// returned unchecked against the buttons.
int TScriptedPrompts::Message(QWidget*, TPromptKind kind, const QString& text, int buttons) {
  Asked.push_back({kind, text, buttons});
  if (MessageAnswers.empty())
    return (buttons & pbCancel) ? pbCancel : (buttons & pbNo) ? pbNo : pbOk;
  int answer = MessageAnswers.front();
  MessageAnswers.pop_front();
  return answer;
}

// OpenFiles and SaveFile draw from the one FileAnswers queue, so a script lists file answers in
// the order the dialogs come, whichever kind they are.
QStringList TScriptedPrompts::OpenFiles(QWidget*, const TFileDialogRequest& request, bool) {
  FileRequests.push_back(request);
  if (FileAnswers.empty()) return {};
  QStringList answer = FileAnswers.front();
  FileAnswers.pop_front();
  return answer;
}

// A filter answer is taken only together with a file answer; without one, filterIndex is left
// unchanged. A scripted empty list gives an empty name, as a cancelled dialog does.
QString TScriptedPrompts::SaveFile(QWidget*, const TFileDialogRequest& request, int& filterIndex) {
  FileRequests.push_back(request);
  if (FileAnswers.empty()) return {};
  QStringList answer = FileAnswers.front();
  FileAnswers.pop_front();
  if (!FilterAnswers.empty()) {
    filterIndex = FilterAnswers.front();
    FilterAnswers.pop_front();
  }
  return answer.value(0);
}

// Folder questions are answered but, unlike the others, not recorded.
QString TScriptedPrompts::Folder(QWidget*, const QString&, const QString&) {
  if (FolderAnswers.empty()) return {};
  QString answer = FolderAnswers.front();
  FolderAnswers.pop_front();
  return answer;
}

}  // namespace folivo
