// Folivo — multi-page TIFF editor.
// The editor's entry point.
#include <sys/resource.h>
#include <QApplication>

#include "app/mainfrm.h"
#include "formats/lzw.h"
#include "platform/widgets/translations.h"

int main(int argc, char** argv) {
  // Every parameters record takes these as its LZW routines.
  folivo::InstallDefaultLzwRoutines();
  // Every TIFF file a document's pages come from stays open while they do.
  rlimit openFiles{};
  if (getrlimit(RLIMIT_NOFILE, &openFiles) == 0 && openFiles.rlim_cur < openFiles.rlim_max) {
    openFiles.rlim_cur = openFiles.rlim_max;
    setrlimit(RLIMIT_NOFILE, &openFiles);
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Folivo");
  folivo::InstallChineseTranslations(app);
  QStringList files = QApplication::arguments().mid(1);
  folivo::TMainForm form(files);
  form.show();
  return QApplication::exec();
}
