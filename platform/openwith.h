// Folivo — multi-page TIFF editor.
// The open-with entry that file managers offer for image files, per user and
// the freedesktop way:
// - one desktop entry per verb, $XDG_DATA_HOME/applications/folivo-openwith-HASH.desktop,
//   whose Name is the verb and whose Exec starts the program with the file;
// - the MIME types of every registered extension listed in it and added to the
//   user's associations ("Added Associations" of $XDG_CONFIG_HOME/mimeapps.list);
// - an extension the MIME database does not know gets a type of its own,
//   image/x-folivo-EXT, in $XDG_DATA_HOME/mime/packages/folivo-openwith-HASH.xml.
// Defaults the user chose are never touched, and unregistering removes exactly
// what registering added. The caches of the file managers are refreshed with
// update-desktop-database and update-mime-database when they are installed.
#pragma once

#include <QString>
#include <QStringList>

namespace folivo {

// extension: with or without its dot, any case (".tif", "TIF"); letters,
// digits, "_", "+" and "-" only. verb: the entry's text in the menu.
// True when everything was written; false for a bad extension or a file that
// could not be written (nothing is reported to the user).
bool RegisterOpenWith(const QString& extension, const QString& verb);
// True when nothing of the verb is left for the extension, also when there was
// nothing. Associations another registered extension still needs stay.
bool UnregisterOpenWith(const QString& extension, const QString& verb);
// True when the verb's entry exists, names a program that can be started, and
// every MIME type the extension was registered with is associated with it.
bool IsOpenWithRegistered(const QString& extension, const QString& verb);

// The program the entry starts; the running program unless set (empty resets).
void SetOpenWithProgram(const QString& path);
// The entry's file name for a verb: "folivo-openwith-" and eight hex digits.
QString OpenWithDesktopId(const QString& verb);
// The MIME types an extension is associated through: the image types the MIME
// database gives its file names (the other types when there is none), or
// image/x-folivo-EXT when it gives none. Empty for a bad extension.
QStringList OpenWithMimeTypes(const QString& extension);

// An Exec value that starts program with one file: the path quoted and escaped
// as desktop entries require, then "%f".
QString DesktopExecLine(const QString& program);
// The program of such a value, or empty when it is not one.
QString DesktopExecProgram(const QString& execLine);

// Inside a batch, the file managers' caches are refreshed once, when the
// outermost batch ends, instead of after every extension.
class TOpenWithBatch {
 public:
  TOpenWithBatch();
  ~TOpenWithBatch();
  TOpenWithBatch(const TOpenWithBatch&) = delete;
  TOpenWithBatch& operator=(const TOpenWithBatch&) = delete;
};

}  // namespace folivo
