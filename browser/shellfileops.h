// Folivo — multi-page TIFF editor.
// Copy, move and delete of lists of files, as a file manager does them: the
// browser hands over the selected files and a target folder.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace folivo {

// The list the operations take: every full path followed by a NUL
// character, and one more NUL at the end.
QString ShellFileList(const QStringList& paths);
// The paths of such a list; false (paths empty) when the final NUL is
// missing, which makes it no list.
bool SplitShellFileList(const QString& list, QStringList& paths);

// Copies (move false) or moves (move true) every listed file into folder,
// under its own name. An existing file of that name is replaced without a
// question; a missing folder is created. Each file is copied to a temporary
// file in the folder and renamed over the target once complete, so a target
// is never left half-written; a move renames when source and folder share a
// file system, and otherwise deletes the source only after its copy has been
// flushed to disk. Every failure (missing source, target that cannot be
// written, folder that cannot be made) is collected and shown in one error
// message; the other files go ahead. A progress dialog with a cancel button
// appears when the work lasts. True when every file was done.
bool ShellCopyMove(const QString& fileList, const QString& folder, bool move,
                   QWidget* parent = nullptr);
// Moves every listed file to the trash (the freedesktop trash of its file
// system), without a question; failures are shown as above. True when every
// file went to the trash.
bool ShellDelete(const QString& fileList, QWidget* parent = nullptr);

}  // namespace folivo
