// Folivo — multi-page TIFF editor.
#include "app/favourdirfrm.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "formats/atomicfile.h"
#include "platform/errortext.h"
#include "platform/inifile.h"
#include "platform/widgets/fontrule.h"
#include "platform/widgets/userprompts.h"

namespace folivo {

namespace {
constexpr int kClientWidth = 475;   // pixels
constexpr int kClientHeight = 257;  // pixels
constexpr int kListWidth = 361;     // pixels
constexpr int kListHeight = 201;    // pixels
}  // namespace

// Reads the whole file as bytes and converts them from GB18030 only when they are not valid UTF-8.
// For the bytes a CR LF b CR LF, the split gives "a CR", "b CR" and an empty piece; the CRs are
// dropped and the last empty piece is removed, which leaves [a, b]. Empty lines inside the file
// stay as empty entries.
QStringList ReadFavourites(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  std::string bytes = file.readAll().toStdString();
  if (!IsValidUtf8(bytes)) bytes = Gb18030ToUtf8(bytes);
  QStringList lines = QString::fromStdString(bytes).split('\n');
  QStringList folders;
  for (QString& line : lines) {
    if (line.endsWith('\r')) line.chop(1);
    folders << line;
  }
  // The final line end leaves one empty piece behind.
  if (!folders.isEmpty() && folders.back().isEmpty()) folders.removeLast();
  return folders;
}

// Every folder, the last one included, is followed by CR LF, which ReadFavourites strips again; an
// empty list writes empty text.
void WriteFavourites(const QString& path, const QStringList& folders) {
  std::string text;
  for (const QString& f : folders) text += f.toStdString() + "\r\n";
  WriteFileAtomically(path.toStdString(), text);
}

// Builds the header, the list and the button column, then fills the list. FormCreate comes last
// because it needs tlbFavourate to exist.
TFavourDirForm::TFavourDirForm(const QString& path, QWidget* parent)
    : QDialog(parent), path_(path) {
  ApplyFontRule(*this);
  setWindowTitle(QString::fromUtf8("整理收藏夹"));
  setFixedSize(kClientWidth, kClientHeight);
  auto* outer = new QVBoxLayout(this);
  auto* head = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_DirIcon).pixmap(20, 20));
  auto* title = new QLabel(QString::fromUtf8("我的收藏夹"), this);
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPixelSize(20);
  title->setFont(bold);
  head->addWidget(icon);
  head->addWidget(title, 1);
  outer->addLayout(head);
  auto* bevel = new QFrame(this);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  outer->addWidget(bevel);
  auto* body = new QHBoxLayout;
  tlbFavourate = new QListWidget(this);
  tlbFavourate->setObjectName("tlbFavourate");
  tlbFavourate->setSelectionMode(QAbstractItemView::SingleSelection);
  // The list may shrink to 120 pixels high but never grows taller than kListHeight.
  tlbFavourate->setMinimumSize(kListWidth, 120);
  tlbFavourate->setMaximumHeight(kListHeight);
  body->addWidget(tlbFavourate, 1);
  auto* buttons = new QVBoxLayout;
  auto make = [&](const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromUtf8(caption), this);
    b->setObjectName(name);
    buttons->addWidget(b);
    return b;
  };
  bbAdd = make("bbAdd", "增加目录");
  bbDelete = make("bbDelete", "删除目录");
  bbMoveUp = make("bbMoveUp", "上移");
  bbMoveDown = make("bbMoveDown", "下移");
  buttons->addStretch(1);
  auto* close = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->addWidget(close);
  body->addLayout(buttons);
  outer->addLayout(body, 1);
  connect(bbAdd, &QPushButton::clicked, this, &TFavourDirForm::bbAddClick);
  connect(bbDelete, &QPushButton::clicked, this, &TFavourDirForm::bbDeleteClick);
  connect(bbMoveUp, &QPushButton::clicked, this, &TFavourDirForm::bbMoveUpClick);
  connect(bbMoveDown, &QPushButton::clicked, this, &TFavourDirForm::bbMoveDownClick);
  // OK and Cancel only end the dialog's run. The list reaches the file through the destructor
  // either way, so Cancel does not undo adds, deletes or moves.
  connect(close, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
  FormCreate();
}

// An exception must not leave a destructor, because it would end the program. A failed write is
// therefore shown as an error message instead.
TFavourDirForm::~TFavourDirForm() {
  try {
    FormDestroy();
  } catch (const std::exception& e) {
    TUserPrompts::Current().Message(PromptOwner(), TPromptKind::Error, ErrorText(e), pbOk);
  }
}

// Adding from the main window runs without showing this dialog: its
// messages then belong over the window that asked.
QWidget* TFavourDirForm::PromptOwner() {
  return isVisible() || !parentWidget() ? this : parentWidget();
}

void TFavourDirForm::FormCreate() {
  tlbFavourate->addItems(ReadFavourites(path_));
}

void TFavourDirForm::FormDestroy() {
  WriteFavourites(path_, Folders());
}

QStringList TFavourDirForm::Folders() const {
  QStringList out;
  for (int i = 0; i < tlbFavourate->count(); ++i) out << tlbFavourate->item(i)->text();
  return out;
}

void TFavourDirForm::AddFolder(const QString& folder) {
  // The upper-case comparison makes /home/a/Pics and /HOME/A/pics count as one folder; a duplicate
  // only warns.
  const QString upper = folder.toUpper();
  for (int i = 0; i < tlbFavourate->count(); ++i) {
    if (tlbFavourate->item(i)->text().toUpper() == upper) {
      TUserPrompts::Current().Message(PromptOwner(), TPromptKind::Warning,
                                      QString::fromUtf8("信息：文件夹\n") + folder + "\n" +
                                          QString::fromUtf8("以前曾被收藏过，不必再次收藏！"),
                                      pbOk);
      return;
    }
  }
  tlbFavourate->addItem(folder);
}

void TFavourDirForm::bbAddClick() {
  QString folder =
      TUserPrompts::Current().Folder(this, QString::fromUtf8("请指定欲收藏的文件夹位置"), {});
  // An empty result, such as a cancelled folder prompt, adds nothing.
  if (!folder.isEmpty()) AddFolder(folder);
}

void TFavourDirForm::bbDeleteClick() {
  QListWidgetItem* item = tlbFavourate->currentItem();
  // Needs a current item that is also selected; a current item whose selection was cleared is not
  // deleted.
  if (!item || !item->isSelected()) return;
  if (TUserPrompts::Current().Message(this, TPromptKind::Confirmation,
                                      QString::fromUtf8("是否把选中的文件夹从收藏中删除？"),
                                      pbYes | pbNo) == pbYes)
    delete tlbFavourate->takeItem(tlbFavourate->row(item));
}

void TFavourDirForm::bbMoveUpClick() {
  QList<QListWidgetItem*> selected = tlbFavourate->selectedItems();
  if (selected.isEmpty()) return;
  const int i = tlbFavourate->row(selected.front());
  // On the top row i is 0 and to stays 0, so the item is taken and put back in the same place.
  const int to = std::max(i - 1, 0);
  QListWidgetItem* item = tlbFavourate->takeItem(i);
  tlbFavourate->insertItem(to, item);
  // The item is taken out and put back, so current and selected are set on it again; repeated
  // clicks then keep moving the same folder.
  tlbFavourate->setCurrentItem(item);
  item->setSelected(true);
}

void TFavourDirForm::bbMoveDownClick() {
  QList<QListWidgetItem*> selected = tlbFavourate->selectedItems();
  if (selected.isEmpty()) return;
  const int i = tlbFavourate->row(selected.front());
  // to is worked out from the count before the take. With 5 items and i = 2, to is 3, and after
  // the take the item lands after the former fourth item. At i = 4, to stays 4, which puts the
  // item back at the end.
  const int to = std::min(i + 1, tlbFavourate->count() - 1);
  QListWidgetItem* item = tlbFavourate->takeItem(i);
  tlbFavourate->insertItem(to, item);
  tlbFavourate->setCurrentItem(item);
  item->setSelected(true);
}

}  // namespace folivo
