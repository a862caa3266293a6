// Folivo — multi-page TIFF editor.
#include "app/editoroptions.h"

#include "platform/colortext.h"
#include "platform/inifile.h"

namespace folivo {

namespace {
// Settings text becomes a QString through UTF-8, the same encoding SaveLast uses on the way back
// out.
const char* const kParameter = "Parameter";
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}
}  // namespace

// Each key falls back to the given default when the section lacks it. The background is stored as
// colour text, and a text that TextToColor rejects also yields kDefaultBackground.
void TEditorOptions::Load(const TIniFile& ini) {
  if (!TextToColor(ini.ReadString(kParameter, "BackgrdColor", "clMedGray"), BackgroundColor))
    BackgroundColor = kDefaultBackground;
  LastOpen = Q(ini.ReadString(kParameter, "LastOpen", ""));
  LastSaved = Q(ini.ReadString(kParameter, "LastSaved", ""));
  LastExport = Q(ini.ReadString(kParameter, "LastExport", ""));
  ExportTypeIndex = ini.ReadInteger(kParameter, "LastExportFormat", 0);
  SaveTypeIndex = 0;
  QuitConfirm = ini.ReadBool(kParameter, "QuitConfirm", true);
  SkinEnabled = ini.ReadBool(kParameter, "SkinEnable", false);
  ShowPageNumber = ini.ReadBool(kParameter, "ShowPageNumber", true);
  ShowResolution = ini.ReadBool(kParameter, "ShowResolution", false);
  RecentFileNumber = ini.ReadInteger(kParameter, "RecentFileNumber", 5);
  UndoLimit = ini.ReadInteger(kParameter, "UndoCount", 5);
  PageMemoryMiB = ini.ReadInteger(kParameter, "PageMemory", 0);
}

// Writes only the last folders and the format indices; this call leaves the other keys of the
// section as they are.
void TEditorOptions::SaveLast(TIniFile& ini) const {
  ini.WriteString(kParameter, "LastOpen", LastOpen.toStdString());
  ini.WriteString(kParameter, "LastSaved", LastSaved.toStdString());
  ini.WriteString(kParameter, "LastExport", LastExport.toStdString());
  ini.WriteInteger(kParameter, "LastExportFormat", ExportTypeIndex);
  ini.WriteInteger(kParameter, "LastSaveFormat", SaveTypeIndex);
}

}  // namespace folivo
