// Folivo — multi-page TIFF editor.
// The thumbnail grid: thumbnails made in the background, cells asked for
// first, sorting and removal keeping the selection and its order.
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "browser/thumbgrid.h"
#include "browserfixtures.h"
#include "formats/lzw.h"

using namespace folivo;
using namespace folivo::test;

class TestThumbGrid : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  // Names are f000.tif, f001.tif and on, padded to three digits so name order is index order; file
  // i has 1 + i % 3 pages and is 60 + i by 40 pixels, and a file already present is reused, not
  // rewritten.
  QStringList MakeFiles(int n) {
    QStringList files;
    for (int i = 0; i < n; ++i) {
      files << dir_.filePath(QString("f%1.tif").arg(i, 3, 10, QChar('0')));
      if (!QFileInfo::exists(files.back())) WriteTiff(files.back(), 1 + i % 3, 60 + i, 40);
    }
    return files;
  }

 private slots:
  // The LZW routines are installed once, before any thumbnail is decoded.
  void initTestCase() { InstallDefaultLzwRoutines(); }

  void entriesComeAtOnceThumbnailsLater() {
    TThumbModel model;
    const QStringList files = MakeFiles(40);
    model.SetFiles(files);
    // The list is there before any thumbnail: they are made on other threads.
    QCOMPARE(model.Count(), 40);
    QVERIFY(model.Loading());
    // The last file is checked right after SetFiles, when its thumbnail cannot yet be done.
    QVERIFY(model.Entry(39).Thumb.isNull());
    model.WaitForThumbnails();
    QVERIFY(!model.Loading());
    QCOMPARE(model.FinishedCount(), 40);
    for (int i = 0; i < 40; ++i) {
      QCOMPARE(model.Entry(i).State, TThumbEntry::TState::Done);
      // Facts follow MakeFiles: for i = 4 the width is 64 and the page count 1 + 4 % 3 = 2.
      QCOMPARE(model.Entry(i).Facts.Width, 60 + i);
      QCOMPARE(model.Entry(i).Facts.Pages, 1 + i % 3);
      QVERIFY(model.Entry(i).Thumb.width() <= 140);
    }
  }

  void cellsAskedForComeFirst() {
    TThumbModel model;
    QSignalSpy made(&model, &TThumbModel::ThumbnailMade);
    model.SetFiles(MakeFiles(60));
    // Asking for row 59's thumbnail moves that file ahead of the queued ones.
    model.data(model.index(59), TThumbModel::ThumbnailRole);
    model.WaitForThumbnails();
    QStringList order;
    for (const QList<QVariant>& args : made) order << model.Entry(args.at(0).toInt()).Path;
    // Files already started before the request can finish first: one per worker thread
    // (idealThreadCount - 1, at least 1) plus one; with 8 threads that is 7 + 1 = 8, so row 59
    // must be among the first nine made.
    const int inFlight = std::max(1, QThread::idealThreadCount() - 1) + 1;
    const int at = static_cast<int>(order.indexOf(model.Entry(59).Path));
    QVERIFY2(at >= 0 && at <= inFlight, qPrintable(QString::number(at)));
  }

  void aNewBoxRemakesTheThumbnails() {
    TThumbModel model;
    model.SetFiles(MakeFiles(5));
    model.WaitForThumbnails();
    // A new box makes every thumbnail stale, so loading starts again; the files are wider than
    // tall, so each is scaled to the box's 30-pixel width.
    model.SetThumbBox(QSize(30, 30));
    QVERIFY(model.Loading());
    model.WaitForThumbnails();
    for (int i = 0; i < 5; ++i) QCOMPARE(model.Entry(i).Thumb.width(), 30);
  }

  void failuresStayOrLeaveAsAsked() {
    QStringList files = MakeFiles(3);
    const QString bad = dir_.filePath("bad.tif");
    WriteFile(bad, "not an image");
    files.insert(1, bad);
    TThumbModel keep;
    keep.SetFiles(files);
    keep.WaitForThumbnails();
    QCOMPARE(keep.Count(), 4);
    QCOMPARE(keep.Entry(1).State, TThumbEntry::TState::Failed);
    TThumbModel drop;
    QSignalSpy dropped(&drop, &TThumbModel::EntryDropped);
    // Returning true drops every failed entry, and EntryDropped carries the dropped path as its
    // first argument.
    drop.DropWhenFailed = [](const TThumbEntry&) { return true; };
    drop.SetFiles(files);
    drop.WaitForThumbnails();
    QCOMPARE(drop.Count(), 3);
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(dropped.at(0).at(0).toString(), bad);
  }

  void sortingAndRemovalKeepTheSelectionOrder() {
    TThumbModel model;
    TThumbView view(model, TThumbLook());
    const QStringList files = MakeFiles(6);
    model.SetFiles(files);
    // With true the given rows replace the selection; with false they are added after it, so the
    // selection order here is 4, 1, 3.
    view.SelectRows({4}, true);
    view.SelectRows({1}, false);
    view.SelectRows({3}, false);
    // Reversed: rows 4, 1, 3 become 1, 4, 2.
    model.Sort([](const TThumbEntry& a, const TThumbEntry& b) { return b.Path.compare(a.Path); });
    // Reversing six rows sends row r to 5 - r, so 4, 1, 3 become 1, 4, 2 and keep the order they
    // were selected in.
    QCOMPARE(view.SelectedRows(), (std::vector<int>{1, 4, 2}));
    QCOMPARE(model.Entry(1).Path, files[4]);
    // Row 4 now holds files[1] and row 0 files[5]; both go, in whatever order the rows are given.
    model.RemoveRows({4, 0});
    // files[1] left; files[4] and files[3] keep their order, now rows 0 and 1.
    QCOMPARE(view.SelectedRows(), (std::vector<int>{0, 1}));
    QCOMPARE(model.Entry(0).Path, files[4]);
    QCOMPARE(model.Entry(1).Path, files[3]);
    view.SelectRows({3}, false);
    // True replaces the selection, so rows 0 and 3 give way to row 0 alone.
    view.SelectRows({0}, true);
    QCOMPARE(view.SelectedRows(), (std::vector<int>{0}));
    // Setting the files again clears the selection; the final wait keeps background work from
    // outliving the model.
    model.SetFiles(files);
    QCOMPARE(view.SelectedCount(), 0);
    model.WaitForThumbnails();
  }
};

QTEST_MAIN(TestThumbGrid)
#include "tst_thumbgrid.moc"
