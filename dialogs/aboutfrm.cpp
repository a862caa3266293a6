// Folivo — multi-page TIFF editor.
#include "dialogs/aboutfrm.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/version.h"
#include "platform/widgets/weblink.h"

namespace folivo {

namespace {
// Builds the about dialog at a fixed size, with the program icon on the left and, on the right,
// the bold title, version, date and an underlined home-page address. The constructor creates and
// lays out the labels, then FormCreate fills them and centres the dialog on the primary screen. A
// left-click on the address reaches Label4Click through eventFilter, which passes the text to
// OpenWebAddress.
constexpr int kClientWidth = 272;   // pixels
constexpr int kClientHeight = 115;  // pixels
constexpr int kIconSize = 32;       // pixels
constexpr int kTitlePixels = 24;
}  // namespace

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8("关于"));
  Image1 = new QLabel(this);
  Image1->setFixedSize(kIconSize, kIconSize);
  lblTitle = new QLabel(this);
  lblVersion = new QLabel(this);
  lblDate = new QLabel(this);
  Label4 = new QLabel(this);
  Label4->setCursor(Qt::PointingHandCursor);
  Label4->setForegroundRole(QPalette::Link);
  // Without this registration eventFilter never sees the label's mouse events, and clicking the
  // link does nothing.
  Label4->installEventFilter(this);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(lblTitle);
  texts->addWidget(lblVersion);
  texts->addWidget(lblDate);
  texts->addWidget(Label4);
  texts->addStretch(1);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(14);
  layout->addWidget(Image1, 0, Qt::AlignTop);
  layout->addLayout(texts, 1);
  // The size is fixed before FormCreate so that the centring there uses the final rect.
  setFixedSize(kClientWidth, kClientHeight);
  // A fixed dialog border: no minimise or maximise buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  FormCreate();
}

void TAboutForm::FormCreate() {
  // The family falls back to Tahoma when the other is not installed, and the title and link fonts
  // below derive from this one.
  QFont f = font();
  f.setFamily(QFontDatabase::families().contains(QString::fromUtf8("微软雅黑"))
                  ? QString::fromUtf8("微软雅黑")
                  : QString::fromUtf8("Tahoma"));
  setFont(f);
  QIcon icon = QApplication::windowIcon();
  // An application with no window icon shows the style's desktop icon instead.
  if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_DesktopIcon);
  QPixmap pixmap = icon.pixmap(kIconSize, kIconSize);
  if (pixmap.size() != QSize(kIconSize, kIconSize))  // themes without a 32-pixel size
    pixmap = pixmap.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  Image1->setPixmap(pixmap);
  QFont title = f;
  title.setBold(true);
  title.setPixelSize(kTitlePixels);
  lblTitle->setFont(title);
  lblTitle->setText(QStringLiteral("Folivo"));
  lblVersion->setText("ver " + ProgramVersion());
  lblDate->setText(ProgramVersionDate());
  QFont link = f;
  link.setUnderline(true);
  Label4->setFont(link);
  Label4->setText(HomePageUrl());
  // Centred on the desktop, not on the window that opened it.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TAboutForm::Label4Click() {
  OpenWebAddress(this, Label4->text());
}

bool TAboutForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Label4 && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    Label4Click();
    // Returning true consumes the release, so the label handles it no further.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace folivo
