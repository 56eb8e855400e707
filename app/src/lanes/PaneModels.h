#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "bridge/BoundaryEnums.h"
#include "bridge/BoundaryRecords.h"
#include "panes/BrowserPaneModel.h"
#include "panes/FilesPaneModel.h"

// What a lane needs of its pane's model: how a terminal was launched and whether it was
// used. Files and browser lanes own the panes' own models, made with a root or an address.

class TerminalPaneModel : public QObject {
    Q_OBJECT
public:
    // No engine: the user's login shell; else the engine's program with `args`.
    TerminalPaneModel(WorkspaceInfo workspace, std::optional<Engine> engine, std::optional<QString> cwd,
                      QStringList args, QObject* parent = nullptr)
        : QObject(parent), workspace(std::move(workspace)), engine(std::move(engine)), cwd(std::move(cwd)),
          args(std::move(args)) {}

    const WorkspaceInfo workspace;
    const std::optional<Engine> engine;
    const std::optional<QString> cwd;
    const QStringList args;
    // The user typed into the pane.
    bool hadInput = false;
    // The pane was started with the engine's resume arguments.
    bool isResumeAttempt = false;
};
