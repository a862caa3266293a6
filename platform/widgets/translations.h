// Folivo — multi-page TIFF editor.
// Qt's own texts (file dialogs, standard buttons, print preview) in Chinese.
#pragma once

class QCoreApplication;

namespace folivo {

// Installs Qt's Simplified Chinese translations from Qt's translation
// folder; false when they are not installed (Qt then speaks English).
bool InstallChineseTranslations(QCoreApplication& app);

}  // namespace folivo
