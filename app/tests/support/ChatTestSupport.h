#pragma once

// Helpers of the chat tests: the scripted Claude engine in a folder of its own, a
// workspace opened through the core client, a real core with one workspace open, and a
// transcript written out as text.

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "support/ScratchHome.h"
#include "test_paths.h"

// Makes the core run the scripted Claude engine; the core searches engines through a
// login shell, and the user's own may be slow to start.
inline void useScriptedClaudeEngine() {
    qputenv("QV_ENGINE_BINARY_CLAUDE", QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/claude_engine.py"));
    qputenv("SHELL", "/bin/sh");
}

// The lines a scripted engine working in `folder` received so far.
inline QString receivedLines(const QString& folder) {
    QFile file(folder + QStringLiteral("/received.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A working folder with the engine's script; the engine logs there what it receives.
class ScriptedFolder {
public:
    explicit ScriptedFolder(const QByteArray& script) {
        QFile file(dir_.filePath(QStringLiteral("script.json")));
        if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size()) qFatal("no script");
    }
    QString path() const { return dir_.path(); }
    // The lines the engine received so far.
    QString received() const { return receivedLines(dir_.path()); }

private:
    QTemporaryDir dir_;
};

// Opens a folder as a workspace and waits for the answer.
inline std::optional<WorkspaceInfo> openWorkspaceNow(CoreClient& client, const QString& path) {
    std::optional<std::optional<WorkspaceInfo>> opened;
    client.openWorkspace(path, [&](std::optional<WorkspaceInfo> info) { opened = info; });
    if (!QTest::qWaitFor([&] { return opened.has_value(); }, 30000)) return std::nullopt;
    return *opened;
}

// A real core client in a data folder of its own, with one workspace open; its engines are the
// scripted fixtures (Claude Code always, others as the test points their binaries at them).
class CoreChatFixture {
public:
    ScratchHome home;
    QTemporaryDir runtimeDir;
    QTemporaryDir dataDir;
    QTemporaryDir workspaceDir;
    std::unique_ptr<CoreClient> client;
    WorkspaceInfo workspace;

    // Opens the core and the workspace folder (`folder`, else a scratch one); false when the
    // workspace did not open.
    bool open(const QString& folder = {}) {
        qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
        useScriptedClaudeEngine();
        client = std::make_unique<CoreClient>(dataDir.path());
        const std::optional<WorkspaceInfo> opened =
            openWorkspaceNow(*client, folder.isEmpty() ? workspaceDir.path() : folder);
        if (opened) workspace = *opened;
        return opened.has_value();
    }
    void close() { client.reset(); }
};

// The transcript as kind:text per item, tool items as tool:call id.
inline QStringList transcriptShape(const ThreadState& state) {
    static const char* const kinds[] = {"user", "assistant", "note", "thought", "tool"};
    QStringList lines;
    for (const ThreadState::Item& item : state.items())
        lines.append(QLatin1String(kinds[item.kind]) + QLatin1Char(':') +
                     (item.kind == ThreadState::Item::tool ? item.id : item.text));
    return lines;
}
