// Folivo — multi-page TIFF editor.
#include "app/commands/helpcommands.h"

#include <QAction>

#include "app/commandregistry.h"
#include "app/editor.h"
#include "dialogs/aboutfrm.h"
#include "platform/inifile.h"
#include "platform/updateclient.h"
#include "platform/version.h"
#include "platform/widgets/userprompts.h"
#include "platform/widgets/weblink.h"

namespace folivo {

namespace {
QString U(const char* s) {
  return QString::fromUtf8(s);
}
}  // namespace

THelpCommands::THelpCommands(TEditor& editor)
    : editor_(editor), auAutoUpgrader(std::make_unique<TUpdateClient>(ProgramVersion())) {
  TUpdateClient* client = auAutoUpgrader.get();
  // The client is the connection context, so these connections end when the unique_ptr destroys
  // it, before this object is gone.
  QObject::connect(client, &TUpdateClient::NoUpdateAvailable, client,
                   [this] { auAutoUpgraderNoUpdateAvailable(); });
  // A missing information file is answered the same way as no newer version.
  QObject::connect(client, &TUpdateClient::NoInformationFile, client,
                   [this] { auAutoUpgraderNoUpdateAvailable(); });
  QObject::connect(client, &TUpdateClient::ConnectionLost, client,
                   [this] { auAutoUpgraderConnLost(); });
  QObject::connect(client, &TUpdateClient::UpdateAvailable, client,
                   [this](const TUpdateInfo& info) { auAutoUpgraderUpdateAvailable(info); });
}

THelpCommands::~THelpCommands() = default;

void THelpCommands::Register(TCommandRegistry& r) {
  // Only the home-page command uses the tag; tag 1 there picks the feedback page.
  r.Add("mnHomePageClick", [this](int tag) { mnHomePageClick(tag); });
  r.Add("U1Click", [this] { U1Click(); });
  r.Add("mnCheckUpdateClick", [this] { mnCheckUpdateClick(); });
  r.Add("mnAboutClick", [this] { mnAboutClick(); });
}

void THelpCommands::SetMenuHints() {
  // A hint is set only when the window has an action of that name.
  if (QAction* home = editor_.Action("mnHomePage")) home->setStatusTip(HomePageUrl());
  if (QAction* feedback = editor_.Action("mnFeedback")) feedback->setStatusTip(FeedbackUrl());
}

void THelpCommands::mnHomePageClick(int tag) {
  // Any tag other than 1 opens the home page.
  OpenWebAddress(editor_.Window(), tag == 1 ? FeedbackUrl() : HomePageUrl());
}

void THelpCommands::U1Click() {
  TUserPrompts::Current().Message(
      editor_.Window(), TPromptKind::Information,
      U("软件版本 - %1 更新内容：").arg(ProgramVersion()) + "\n\n" + UpgradeMessage(), pbOk);
}

QUrl THelpCommands::UpdateInformationUrl() const {
  // The settings file is read on every call, so a changed UpdateUrl applies to the next check.
  const TIniFile ini(editor_.SettingsPath().toStdString());
  const QString address = QString::fromStdString(ini.ReadString("Parameter", "UpdateUrl", ""));
  // A blank or whitespace-only value falls back to the default address; a set value is used
  // trimmed.
  return QUrl(address.trimmed().isEmpty() ? DefaultUpdateInformationUrl() : address.trimmed());
}

void THelpCommands::mnCheckUpdateClick() {
  // Any running check is aborted first, so the outcomes that follow belong to this one.
  auAutoUpgrader->Abort();
  manualUpdateCheck_ = true;
  auAutoUpgrader->Start(UpdateInformationUrl());
}

void THelpCommands::OpenCommandRan() {
  // Only the first call of the run starts a check; later calls do nothing, even if that check
  // failed.
  if (silentCheckStarted_) return;
  silentCheckStarted_ = true;
  // Clearing the flag keeps the no-update and lost-connection outcomes silent.
  manualUpdateCheck_ = false;
  auAutoUpgrader->Start(UpdateInformationUrl());
}

void THelpCommands::auAutoUpgraderNoUpdateAvailable() {
  // The flag is cleared before the message, so one manual check gives at most one message.
  if (!manualUpdateCheck_) return;
  manualUpdateCheck_ = false;
  TUserPrompts::Current().Message(editor_.Window(), TPromptKind::Information,
                                  U("没有发现新版本，当前版本已经是最新版。"), pbOk);
}

void THelpCommands::auAutoUpgraderConnLost() {
  if (!manualUpdateCheck_) return;
  manualUpdateCheck_ = false;
  TUserPrompts::Current().Message(editor_.Window(), TPromptKind::Error,
                                  U("无法连接主站，请检查网络状态。"), pbOk);
}

void THelpCommands::auAutoUpgraderUpdateAvailable(const TUpdateInfo& info) {
  // Cleared for both kinds of check, since this outcome is always shown.
  manualUpdateCheck_ = false;
  QString text = U("发现新版本 %1").arg(info.Version);
  // The release date and the change notes are added only when the information gives them.
  if (!info.Date.isEmpty()) text += U("（%1）").arg(info.Date);
  text += U("，当前版本 %1。").arg(ProgramVersion());
  if (!info.Message.isEmpty()) text += U("\n\n更新内容：\n") + info.Message;
  text += U("\n\n现在打开下载页面吗？");
  // The download page opens only when the user answers Yes.
  if (TUserPrompts::Current().Message(editor_.Window(), TPromptKind::Confirmation, text,
                                      pbYes | pbNo) == pbYes)
    OpenWebAddress(editor_.Window(), info.Download.toString());
}

void THelpCommands::mnAboutClick() {
  TAboutForm form(editor_.Window());
  form.exec();
}

}  // namespace folivo
