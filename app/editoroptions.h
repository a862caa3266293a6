// Folivo — multi-page TIFF editor.
// TEditorOptions: the main window's values of the "Parameter" section of the
// settings, held for the run.
#pragma once

#include <QString>
#include <cstdint>

namespace folivo {

class TIniFile;

struct TEditorOptions {
  static constexpr uint32_t kDefaultBackground = 0xA4A0A0;  // clMedGray

  QString LastOpen, LastSaved, LastExport;
  int ExportTypeIndex = 0;
  int SaveTypeIndex = 0;
  bool QuitConfirm = true;
  bool SkinEnabled = false;
  bool ShowPageNumber = true;
  bool ShowResolution = false;
  int RecentFileNumber = 5;
  int UndoLimit = 5;
  // Memory for decoded pages, MiB ("PageMemory"); 0 or less: a quarter of
  // the physical memory, at most 1 GiB.
  int PageMemoryMiB = 0;
  uint32_t BackgroundColor = kDefaultBackground;  // 0x00BBGGRR

  // Every value from the section; missing or unreadable values take the
  // defaults above (a text that is no colour gives the default colour).
  void Load(const TIniFile& ini);
  // What the window writes when it closes: the last folders and formats.
  void SaveLast(TIniFile& ini) const;
};

}  // namespace folivo
