#pragma once

// A session as layout.json keeps it, for the tests that start the application or the lane
// store over one.

#include <QFile>
#include <QString>
#include <QStringList>

#include "sessionrecords/LayoutRecord.h"

namespace savedlayout {

// A saved lane of `kind` ("thread", "terminal", "files", …) working in its workspace's folder.
inline LayoutRecord::LaneRecord lane(const QString& kind, const QString& folder, const QString& engine,
                                     const QString& title) {
    LayoutRecord::LaneRecord lane;
    lane.id = newUuidText();
    lane.workspacePath = folder;
    lane.kind = kind;
    lane.engine = engine;
    lane.cwd = folder;
    lane.title = title;
    return lane;
}

// A session in Chat mode over one folder: a Claude chat per title, in their order.
inline LayoutRecord chats(const QString& folder, const QStringList& titles) {
    LayoutRecord saved;
    saved.workspaces = {folder};
    saved.mode = QStringLiteral("Chat");
    for (const QString& title : titles)
        saved.lanes.append(lane(QStringLiteral("thread"), folder, QStringLiteral("claude"), title));
    return saved;
}

// The layout.json at `path`; an empty record when it cannot be read.
inline LayoutRecord read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return LayoutRecord::decode(file.readAll());
}

// Writes the record as layout.json at `path`; false when it could not.
inline bool write(const QString& path, const LayoutRecord& record) {
    QFile file(path);
    const QByteArray text = record.encode();
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

}  // namespace savedlayout
