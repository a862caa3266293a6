// Folivo — multi-page TIFF editor.
// Failures of the core in the user's language: the windows show these, the
// command line keeps the core's English.
#pragma once

#include <QString>
#include <exception>

#include "formats/params.h"

namespace folivo {

// "页面数据已损坏" … for a reason of the progress record; empty for None.
QString AbortReasonChinese(TAbortReason reason);

// The message of an exception that ended a command: file errors are worded
// from their operation, path and error number; allocation failures and the
// program's own Chinese messages as they are; anything else with a general
// prefix.
QString ErrorText(const std::exception& error);

}  // namespace folivo
