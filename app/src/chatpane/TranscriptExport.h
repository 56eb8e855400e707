#pragma once

// A chat's two exports: the whole conversation as Markdown on the clipboard, or saved to
// a file the user chose; each tells the user how it went with a toast (a save says where
// the file went, or why it did not). Terminal, files and browser lanes export nothing.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "lanes/Lane.h"

class QJSEngine;
class QQmlEngine;

namespace TranscriptExport {

// The suggested file name: "/" and ":" as "-", trimmed, at most 80 characters, "Chat"
// when nothing is left, then ".md".
QString fileName(const QString& title);

void copy(const Lane& lane);
// Writes the Markdown to `path` in one piece (a failed write leaves no partial file).
void save(const Lane& lane, const QString& path);

}  // namespace TranscriptExport

// The exports as the views call them.
class TranscriptExporter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    static TranscriptExporter* create(QQmlEngine*, QJSEngine*) { return new TranscriptExporter; }

    Q_INVOKABLE QString fileName(const QString& title) const { return TranscriptExport::fileName(title); }
    Q_INVOKABLE void copy(Lane* lane) const;
    // Where the save panel opens: the user's home folder.
    Q_INVOKABLE QUrl folder() const;
    // The chat's file name in `folder`, as the save panel first suggests it.
    Q_INVOKABLE QUrl suggestion(const QUrl& folder, const QString& title) const;
    // After the save panel closed with a chosen location: a location the panel gives relative
    // to the folder it showed is taken there, with ".md" after a name without a suffix; one
    // that is no file on this computer is refused with the error toast. The name `typed` into the
    // panel's name field is kept as typed (see dialogPath).
    Q_INVOKABLE void save(Lane* lane, const QUrl& location, const QUrl& folder, const QString& typed = {}) const;
    // The name field of the toolkit's save panel `panel`, once it is open; none for a panel of the
    // platform.
    Q_INVOKABLE QObject* nameField(QObject* panel) const;
};
