// Folivo — multi-page TIFF editor.
// TBrowserOptionForm: the image browser's options ("选项") — the custom
// thumbnail size on one page; the start folder and two display switches on
// the other. The browser opens it showing one of the two pages.
#pragma once

#include <QDialog>
#include <QImage>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSlider;
class QTabWidget;
class QToolButton;

namespace folivo {

class TBrowserForm;

class TBrowserOptionForm : public QDialog {
  Q_OBJECT

 public:
  enum TPage { ThumbnailPage = 0, InterfacePage = 1 };
  // Reads its values from browser; only page is shown.
  TBrowserOptionForm(TBrowserForm& browser, TPage page, QWidget* parent = nullptr);
  // Writes the settings when the dialog was closed with OK.
  ~TBrowserOptionForm() override;

  int SampleWidth() const;
  int SampleHeight() const;
  QRect SampleGeometry() const;
  // 0 rbLastEdit, 1 rbDesktop, 2 rbCusDirectory, 0 when none is chosen.
  int StartDirIndex() const;
  QString StartDirectory() const;
  bool ShowText() const;
  bool ShowPreview() const;

  QSlider* Slider() const { return SliderThumbSize; }
  QTabWidget* Pages() const { return OptionPages; }
  QRadioButton* Radio(int index) const;
  QLineEdit* FolderEdit() const { return deStartDirectory; }
  QToolButton* FolderButton() const { return deStartDirectoryButton; }
  QCheckBox* ShowPreviewBox() const { return cbShowPreview; }
  QCheckBox* ShowTextBox() const { return cbShowText; }
  // The 240 × 180 sample picture.
  static QImage SamplePicture(const QFont& font);

 private:
  void FormCreate(TPage page);
  void FormDestroy();
  void LayoutSample();
  void UpdateFolderEdit();
  void BrowseFolder();

  TBrowserForm& browser_;
  QTabWidget* OptionPages = nullptr;
  QWidget* sampleArea_ = nullptr;
  QLabel* imgSample = nullptr;
  QSlider* SliderThumbSize = nullptr;
  QRadioButton* rbLastEdit = nullptr;
  QRadioButton* rbDesktop = nullptr;
  QRadioButton* rbCusDirectory = nullptr;
  QLineEdit* deStartDirectory = nullptr;
  QToolButton* deStartDirectoryButton = nullptr;
  QCheckBox* cbShowPreview = nullptr;
  QCheckBox* cbShowText = nullptr;
};

// Slider position for a custom width: width ÷ 240 × 100, rounded half to
// even, brought into 20 … 100.
int SliderForThumbWidth(int widthPx);
// Sample width for a slider position: position × 240 ÷ 100, rounded half to
// even; the height is three quarters of it, truncated.
int SampleWidthForSlider(int position);

}  // namespace folivo
