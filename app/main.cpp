// Folivo — multi-page TIFF editor.
// The editor's entry point.
#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/mainfrm.h"
#include "formats/lzw.h"

int main(int argc, char** argv) {
  // Every parameters record takes these as its LZW routines.
  folivo::InstallDefaultLzwRoutines();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Folivo");
  // Qt's own texts (standard buttons, file dialogs) in Chinese, as the rest of the window.
  QTranslator qtTexts;
  if (qtTexts.load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtTexts);
  QStringList files = QApplication::arguments().mid(1);
  folivo::TMainForm form(files);
  form.show();
  return QApplication::exec();
}
