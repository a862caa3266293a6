// Folivo — multi-page TIFF editor.
// The editor's ways into the image browser and the batch window: the browse
// command, the favourite folders of its menu, a double click on an empty page
// view, files handed back from the browser, and the quick count command.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/browserlink.h"
#include "app/commands/historycommands.h"
#include "app/commands/imagecommands.h"
#include "app/favourdirfrm.h"
#include "app/mainfrm.h"
#include "app/openfilter.h"
#include "browser/browserfrm.h"
#include "browser/foldertree.h"
#include "browser/thumbgrid.h"
#include "browser/tifquickprocessfrm.h"
#include "formats/bitmap.h"
#include "formats/pagelist.h"
#include "formats/tiffwriter.h"
#include "platform/widgets/userprompts.h"

using namespace folivo;

namespace {

QString U(const char* s) {
  return QString::fromUtf8(s);
}

// A TIFF of pages pages of w × 20 pixels, bilevel.
void WriteTiff(const QString& path, int pages, int w) {
  TPageList list;
  for (int k = 0; k < pages; ++k) {
    const int i = list.Append();
    list.Bitmap(i).Allocate(w, 20, ie1g);
    list.Bitmap(i).Fill(1);
    list.Params(i).BitsPerSample = 1;
    list.Params(i).SamplesPerPixel = 1;
    list.Params(i).TiffCompression = tcG4Fax;
  }
  TIOProgress progress;
  SaveTiffPages(list, path.toStdString(), progress);
}

// Once a modal window is up and ready(window) holds, runs act(window); a
// window that never gets ready is closed after five seconds.
void WhenModal(std::function<bool(QWidget*)> ready, std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  auto* waited = new int(0);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [=] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return;
    if (!ready(w) && ++*waited < 500) return;
    timer->stop();
    timer->deleteLater();
    delete waited;
    act(w);
  });
  timer->start();
}

}  // namespace

class TestBrowserLink : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  TScriptedPrompts prompts_;
  QString Ini() const { return dir_.filePath("folivo.ini"); }
  QString P(const QString& name) const { return dir_.filePath(name); }
  QString Dir(const QString& name) const {
    QDir().mkpath(P(name));
    return P(name);
  }

 private slots:
  void init() {
    QFile::remove(Ini());
    QFile::remove(P("MyFavourateDir.txt"));
    prompts_ = TScriptedPrompts();
    TUserPrompts::Install(&prompts_);
  }
  void cleanup() { TUserPrompts::Install(nullptr); }

  void browsingHandsFilesToTheEditor() {
    const QString folder = Dir("docs");
    WriteTiff(folder + "/a.tif", 2, 40);
    WriteTiff(folder + "/b.tif", 3, 64);
    TMainForm form({}, Ini());
    form.show();
    bool editorHidden = false;
    WhenModal([](QWidget* w) { return qobject_cast<TBrowserForm*>(w) != nullptr; },
              [&](QWidget* w) {
                auto* browser = qobject_cast<TBrowserForm*>(w);
                editorHidden = !form.isVisible();
                browser->OpenFolder(folder);
                // b.tif first, then a.tif.
                browser->Grid().SelectRows({1}, true);
                browser->Grid().SelectRows({0}, false);
                browser->sbEditClick();
              });
    QVERIFY(form.RunCommand("sbBrowseClick"));
    QVERIFY(editorHidden);
    QVERIFY(form.isVisible());
    // Both files' pages, each file loaded at the current position.
    QCOMPARE(form.Pages().PageCount(), 5);
    QList<int> widths;
    for (int i = 0; i < 5; ++i) widths << form.Pages().Bitmap(i).Width();
    std::sort(widths.begin(), widths.end());
    QCOMPARE(widths, QList<int>({40, 40, 64, 64, 64}));
    QCOMPARE(form.ViewState().Bitmap.Width(),
             form.Pages().Bitmap(form.Pages().CurrentPage()).Width());
    // The browser stays for the run: the next opening is the same window.
    TBrowserForm* first = BrowserLinkOf(form).Browser();
    WhenModal([](QWidget* w) { return qobject_cast<TBrowserForm*>(w) != nullptr; },
              [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    form.RunCommand("sbBrowseClick");
    QCOMPARE(BrowserLinkOf(form).Browser(), first);
    // And camera raw has left the open dialogs.
    QVERIFY(!OpenFilterText().contains("Camera RAW"));
    QVERIFY(!OpenFilterText().contains("*.crw"));
  }

  void favouritesOfTheMenuOpenTheBrowserThere() {
    const QString folder = Dir("fav");
    WriteFavourites(P("MyFavourateDir.txt"), {Dir("other"), folder});
    TMainForm form({}, Ini());
    QMenu* menu = form.Menu("mnFavourites");
    QAction* entry = menu->actions().at(1);
    QCOMPARE(entry->text(), "&2 " + folder);
    QVERIFY(entry->isEnabled());
    QString opened;
    WhenModal(
        [&](QWidget* w) {
          auto* b = qobject_cast<TBrowserForm*>(w);
          return b && b->Tree().SelectedPath() == folder;
        },
        [&](QWidget* w) {
          auto* browser = qobject_cast<TBrowserForm*>(w);
          opened = browser->Tree().SelectedPath();
          // Its own "收藏当前文件夹" reaches the editor's menu too.
          browser->OpenFolder(Dir("third"));
          prompts_.MessageAnswers.push_back(pbYes);
          browser->mnFavCurrentClick();
          browser->reject();
        });
    entry->trigger();
    QCOMPARE(opened, folder);
    QCOMPARE(ReadFavourites(P("MyFavourateDir.txt")),
             QStringList({P("other"), folder, P("third")}));
    QCOMPARE(menu->actions().at(2)->text(), "&3 " + P("third"));
    QCOMPARE(menu->actions().size(), 6);
  }

  void doubleClickOnTheEmptyViewBrowses() {
    TMainForm form({}, Ini());
    bool shown = false;
    WhenModal([](QWidget* w) { return qobject_cast<TBrowserForm*>(w) != nullptr; },
              [&](QWidget* w) {
                shown = true;
                qobject_cast<QDialog*>(w)->reject();
              });
    form.ImageCommands().ImageEVDblClick();
    QVERIFY(shown);
  }

  void quickCountOpensTheBatchWindow() {
    TMainForm form({}, Ini());
    form.showMaximized();
    QString title;
    QSize size, editor;
    WhenModal([](QWidget* w) { return qobject_cast<TTifQuickProcessForm*>(w) != nullptr; },
              [&](QWidget* w) {
                title = w->windowTitle();
                size = w->size();
                editor = form.isMaximized() ? form.size() : QSize();
                qobject_cast<QDialog*>(w)->reject();
              });
    QVERIFY(form.RunCommand("mnQuickCountPageClick"));
    QCOMPARE(title, U("Folivo - 快速统计和拆分TIF页面"));
    // A maximised editor gives it four fifths of its size (as the editor was when it opened).
    QVERIFY(editor.isValid());
    QVERIFY2(std::abs(size.width() - editor.width() * 0.8) < 8 &&
                 std::abs(size.height() - editor.height() * 0.8) < 8,
             qPrintable(QString("%1x%2 of %3x%4")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(editor.width())
                            .arg(editor.height())));
    QCOMPARE(form.Action("mnQuickCountPage")->shortcut(), QKeySequence(Qt::Key_F3));
  }
};

QTEST_MAIN(TestBrowserLink)
#include "tst_browserlink.moc"
