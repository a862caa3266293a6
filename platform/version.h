// Folivo — multi-page TIFF editor.
// The program's version and the maker's addresses, as the build gives them.
#pragma once

#include <QString>

namespace folivo {

// The version number, dotted decimal ("0.1.0").
QString ProgramVersion();
// The version date: the date of the program file, "MM/dd/yyyy"; empty when
// the file cannot be found.
QString ProgramVersionDate();
// What this version changed, as the Help menu shows it.
QString UpgradeMessage();

// The maker's home page, its feedback page, and the default address of the
// update information file (the setting "UpdateUrl" of "Parameter" overrides it).
QString HomePageUrl();
QString FeedbackUrl();
QString DefaultUpdateInformationUrl();

}  // namespace folivo
