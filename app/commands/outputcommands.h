// Folivo — multi-page TIFF editor.
// The output commands: save as, export pages, print, scan.
#pragma once

#include <QString>
#include <functional>

class QDialog;

namespace folivo {

class TCommandRegistry;
class TEditor;

// The Save As filter (type 1 TIFF, type 2 PDF) and the fifteen export types.
extern const char* const kSaveAsFilter;
extern const char* const kExportFilter;

// The file page (0-based) of a multi-page export goes to: the chosen name's
// folder and base name, "_", the page number from 1 in at least four
// digits, and its extension ("/out/scan.png", 2 → "/out/scan_0003.png").
QString ExportPageFileName(const QString& chosen, int page);

class TOutputCommands {
 public:
  explicit TOutputCommands(TEditor& editor);
  void Register(TCommandRegistry& registry);

  // The whole document as one multi-page TIFF or one PDF. A name typed
  // without an extension gets the chosen type's.
  void sbSaveAsClick();
  // Makes a written file the document: its name, "LastSaved", a recent file
  // with the current time, and the recent-files menu.
  void RecordSavedFile(const QString& fileName);
  // The selected pages, one file each (after the selection guard).
  void sbExportPageClick();
  // Selects every page, then exports.
  void mnExportAllClick();
  void ExportPages();
  // The print preview for the page view's image, and for all pages (the job
  // named by the document name, a space and "Folivo").
  void mnPrintCurrentPageClick();
  void mnPrintAllPageClick();
  // A page from a scanner, appended at the end and made current.
  void mnAcquireClick();

  // Shows one of the commands' modal dialogs (the PDF options, the print
  // preview, the scanner choice) and returns its result; tests answer the
  // dialogs by replacing it.
  std::function<int(QDialog&)> RunDialog;

 private:
  // The document written to fileName (as PDF, or by its extension), with
  // progress in the status bar, and recorded as saved when the file was
  // written; false otherwise. Errors are shown, never thrown.
  bool SaveDocument(const QString& fileName, bool asPdf);
  void ReportError(const QString& action, const std::exception& e);

  TEditor& editor_;
};

}  // namespace folivo
