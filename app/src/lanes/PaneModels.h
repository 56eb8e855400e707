#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "bridge/BoundaryEnums.h"
#include "bridge/BoundaryRecords.h"
#include "panes/TerminalPaneModel.h"

// What a lane needs of its pane's model: a files pane's root, a browser pane's address. The
// panes draw and run them; a terminal's model is the panes' own (panes/TerminalPaneModel.h).

class FilesPaneModel : public QObject {
    Q_OBJECT
public:
    explicit FilesPaneModel(QString root, QObject* parent = nullptr) : QObject(parent), root(std::move(root)) {}
    const QString root;
};

class BrowserPaneModel : public QObject {
    Q_OBJECT
public:
    explicit BrowserPaneModel(QString url, QObject* parent = nullptr) : QObject(parent), currentURL(std::move(url)) {}
    // The address now shown.
    QString currentURL;
};
