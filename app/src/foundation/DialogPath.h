#pragma once

#include <QString>
#include <QUrl>

// The absolute path a file dialog's address names, with every character of the name the user
// typed: a "#" or "?" in it stays part of the name. The toolkit's own panel builds its address
// from the typed text, so that text's "#…" reads as a fragment and "?…" as a query, which
// `QUrl::toLocalFile()` drops. An address without a scheme is a path as typed, taken in the
// local folder `folder` when it is relative. Empty for an address of another scheme, or one
// that names no absolute path.
QString dialogPath(const QUrl& url, const QUrl& folder = {});
// Where a file panel opens before the user moves it: the home folder, never the folder the
// application happened to be started from.
QUrl panelStartFolder();
// The same for the address the toolkit's panel made of the name `typed` in `folder`: the panel
// reads the typed text as part of an address, so a "%41" in it reads as an encoded "A" (and
// "x%41.md" would name "xA.md"). When the address is the one that text makes, the path is the
// folder's with the name exactly as typed; otherwise the address alone decides.
QString dialogPath(const QUrl& url, const QUrl& folder, const QString& typed);
