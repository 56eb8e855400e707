#pragma once

// A real core with a workspace and the theme the views read, for transcript view tests:
// each chat gets a folder of its own with the scripted Claude engine's script.

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "support/ChatTestSupport.h"
#include "support/ScratchHome.h"

class TranscriptCoreFixture {
public:
    // Call from initTestCase; false when the workspace did not open.
    bool start() {
        qputenv("XDG_RUNTIME_DIR", runtimeDir_.path().toLocal8Bit());
        useScriptedClaudeEngine();
        settings = std::make_unique<AppSettings>(home_.filePath(QStringLiteral("settings")));
        theme = std::make_unique<Theme>(settings.get(), nullptr);
        client = std::make_unique<CoreClient>(dataDir_.path());
        const std::optional<WorkspaceInfo> opened = openWorkspaceNow(*client, workspaceDir_.path());
        if (opened) workspace = *opened;
        return opened.has_value();
    }

    // A chat's configuration in a new folder holding the engine's script.
    ThreadConfig config(const QJsonArray& script, const std::optional<QString>& persistKey = {}) {
        auto& folder = folders.emplace_back(std::make_unique<ScriptedFolder>(QJsonDocument(script).toJson()));
        ThreadConfig config;
        config.workspaceId = workspace.id;
        config.engine = Engine(Engine::claudeCode);
        config.cwd = folder->path();
        config.persistKey = persistKey;
        return config;
    }

    // A chat registered with the client, its engine not yet started.
    std::shared_ptr<ThreadState> chat(const QJsonArray& script, const std::optional<QString>& persistKey = {}) {
        auto state = std::make_shared<ThreadState>(config(script, persistKey), workspace);
        client->registerThread(state);
        return state;
    }

    // Switches the appearance and waits for the theme to follow.
    bool appearance(const QString& name) {
        settings->setAppearance(name);
        return QTest::qWaitFor([&] { return theme->dark() == (name == QLatin1String("dark")); });
    }

    static void send(ThreadState& chat, const QString& text) {
        chat.setDraft(text);
        chat.send();
    }

private:
    ScratchHome home_;
    QTemporaryDir runtimeDir_;
    QTemporaryDir dataDir_;
    QTemporaryDir workspaceDir_;

public:
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<Theme> theme;
    std::unique_ptr<CoreClient> client;
    WorkspaceInfo workspace;
    std::vector<std::unique_ptr<ScriptedFolder>> folders;
};
