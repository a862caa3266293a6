// Folivo — multi-page TIFF editor.
// A grid of image files with thumbnails: TThumbModel holds the files and
// makes their thumbnails in the background, cells on screen first, then the
// rest in list order; TThumbView draws the cells and keeps the selection in
// the order the user made it.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "browser/imagefiles.h"

namespace folivo {

struct TThumbEntry {
  quint64 Id = 0;  // unique for the model's life
  QString Path;
  qint64 Size = 0;     // bytes, when listed
  QDateTime Modified;  // when listed
  QImage Thumb;        // null until made, and for files no reader takes
  TImageFacts Facts;   // of the first image, recorded when the thumbnail was made
  enum class TState : uint8_t { Pending, Loading, Done, Failed };
  TState State = TState::Pending;
};

class TThumbModel : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int ThumbnailRole = Qt::UserRole + 1;  // QImage
  static constexpr int InfoTextRole = Qt::UserRole + 2;   // caption inside the cell
  static constexpr int StateRole = Qt::UserRole + 3;      // TThumbEntry::TState as int

  explicit TThumbModel(QObject* parent = nullptr);
  // Stops the thumbnails being made and waits for them.
  ~TThumbModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  int Count() const { return static_cast<int>(entries_.size()); }
  const TThumbEntry& Entry(int row) const { return entries_.at(row); }
  int RowOfId(quint64 id) const;

  // The list becomes these files (size and time read now); thumbnails follow.
  void SetFiles(const QStringList& paths);
  void AppendFiles(const QStringList& paths);
  void Clear();
  // Removes the rows (any order, duplicates ignored).
  void RemoveRows(std::vector<int> rows);
  // compare returns <0, 0, >0; entries with equal keys keep their order.
  void Sort(const std::function<int(const TThumbEntry&, const TThumbEntry&)>& compare);

  // The box a thumbnail is reduced to fit, in pixels; a change makes every
  // thumbnail again.
  QSize ThumbBox() const { return box_; }
  void SetThumbBox(QSize box);

  // Whether thumbnails are still being made.
  bool Loading() const;
  int FinishedCount() const { return finished_; }
  // Waits until every thumbnail is made (tests, benchmarks).
  void WaitForThumbnails();

  // Called for an entry whose thumbnail cannot be made: true takes it out
  // of the list. Unset, such entries stay with a file icon.
  std::function<bool(const TThumbEntry&)> DropWhenFailed;
  // Sets a cell's caption below the thumbnail and its text inside the cell,
  // each time the cell is drawn.
  std::function<void(int row, QString& bottomText, QString& infoText)> BeforeImageDraw;

 signals:
  void ThumbnailMade(int row);
  // A file whose thumbnail could not be made was taken out (DropWhenFailed).
  void EntryDropped(const QString& path);
  void Progress(int finished, int total);

 private:
  void Restart();
  void Request(int row) const;
  void Dispatch() const;
  void Finished(quint64 id, int generation, const QImage& thumb, const TImageFacts& facts);
  std::vector<TThumbEntry> MakeEntries(const QStringList& paths);

  std::vector<TThumbEntry> entries_;
  mutable QHash<quint64, int> rows_;
  mutable bool rowsDirty_ = true;
  quint64 nextId_ = 1;
  QSize box_{140, 140};
  int generation_ = 0;
  int finished_ = 0;
  std::shared_ptr<std::atomic<bool>> cancel_;
  mutable std::vector<quint64> wanted_;  // asked for by drawing, newest last
  mutable int sweep_ = 0;                // next row the background fill looks at
  mutable int running_ = 0;
  mutable int inFlightLimit_ = 2;
  mutable bool dispatchQueued_ = false;
  mutable QThreadPool pool_;
};

// How the cells look.
struct TThumbLook {
  QColor Background = Qt::white;
  QColor Cell = QColor(223, 223, 223);
  QColor Border = Qt::gray;       // 1 pixel around the cell
  QColor InnerBorder = Qt::gray;  // 1 pixel around the thumbnail's area
  QColor Frame = QColor(0, 0, 128);
  int FrameWidth = 2;  // pixels, of the selection frame
  int Margin = 6;      // pixels between cell edge and thumbnail area
  int Spacing = 4;     // pixels between cells
  int TopGap = 0;      // pixels above the thumbnail
  bool BottomCaption = true;
  bool InfoText = false;
};

class TThumbView : public QListView {
  Q_OBJECT

 public:
  TThumbView(TThumbModel& model, const TThumbLook& look, QWidget* parent = nullptr);

  TThumbModel& Model() { return model_; }
  const TThumbLook& Look() const { return look_; }
  void SetShowBottomCaption(bool on);
  // Cell size from the thumbnail box and the captions; call after a change.
  void ApplyLayout();

  // Selected rows in the order they were selected.
  std::vector<int> SelectedRows() const;
  int SelectedCount() const;
  bool IsSelected(int row) const;
  // Selects the rows in one step, after clearing the selection when asked.
  void SelectRows(const std::vector<int>& rows, bool clearFirst);
  void ClearSelection();
  // The current entry (the one last clicked), -1 for none; setting it leaves
  // the selection alone.
  int CurrentRow() const;
  void SetCurrentRow(int row);
  // Scrolls so that the row is in the middle of the view.
  void CenterOn(int row);
  int RowAt(QPoint viewportPos) const;

 signals:
  // The mouse was released over the grid; row -1 when not over an entry.
  void MouseUp(int row);
  // A double click on an entry, or Enter with an entry current.
  void EntryDoubleClicked(int row);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SelectionChangedInView(const QItemSelection& selected, const QItemSelection& deselected);

  TThumbModel& model_;
  TThumbLook look_;
  std::vector<quint64> order_;  // ids of selected entries, oldest first
};

}  // namespace folivo
