// Folivo — multi-page TIFF editor.
// The help commands: home and feedback pages, what this version changed, the
// update check (by hand, and silently after the first open command), and the
// about box.
#pragma once

#include <QUrl>
#include <memory>

namespace folivo {

class TCommandRegistry;
class TEditor;
class TUpdateClient;
struct TUpdateInfo;

class THelpCommands {
 public:
  explicit THelpCommands(TEditor& editor);
  ~THelpCommands();
  THelpCommands(const THelpCommands&) = delete;
  THelpCommands& operator=(const THelpCommands&) = delete;
  void Register(TCommandRegistry& registry);
  // The two web entries show their addresses in the status bar.
  void SetMenuHints();

  // tag 0: the home page; tag 1: the feedback page.
  void mnHomePageClick(int tag);
  void U1Click();
  // A running check is aborted; this one reports every outcome.
  void mnCheckUpdateClick();
  void mnAboutClick();
  // Called after every open command: the first of the run starts a check
  // that speaks only when a newer version exists.
  void OpenCommandRan();

  // The update component's outcomes. No update (or no information file) and
  // a lost connection are said only for a check asked for by hand; a newer
  // version is always offered, with its download page.
  void auAutoUpgraderNoUpdateAvailable();
  void auAutoUpgraderConnLost();
  void auAutoUpgraderUpdateAvailable(const TUpdateInfo& info);

  TUpdateClient& AutoUpgrader() { return *auAutoUpgrader; }
  bool ManualUpdateCheck() const { return manualUpdateCheck_; }
  // The information file: "UpdateUrl" of "Parameter", else the maker's address.
  QUrl UpdateInformationUrl() const;

 private:
  TEditor& editor_;
  std::unique_ptr<TUpdateClient> auAutoUpgrader;
  bool manualUpdateCheck_ = false;
  bool silentCheckStarted_ = false;
};

}  // namespace folivo
