// Folivo — multi-page TIFF editor.
// TAboutForm: the about box — the program's icon, name, version and date, and
// a link to the maker's home page.
#pragma once

#include <QDialog>

class QLabel;

namespace folivo {

class TAboutForm : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutForm(QWidget* parent = nullptr);

  QLabel* Image1;  // the application's icon, 32 × 32
  QLabel* lblTitle;
  QLabel* lblVersion;
  QLabel* lblDate;
  QLabel* Label4;  // the home page, a link

  void Label4Click();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
};

}  // namespace folivo
