#pragma once

// The lane store over a real core client whose engines are the scripted fixtures: the
// application's MCP server stood in for, the engine scripts of a folder, and the store's
// notices as a test reads them.

#include <QFile>
#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include "design/ToastCenter.h"
#include "foundation/CommandBus.h"
#include "foundation/Notifier.h"
#include "lanes/LaneStore.h"
#include "mcpinterface/MCPServer.h"
#include "support/ChatTestSupport.h"
#include "support/LaneStoreFixture.h"

// A stand-in for the application's MCP server, so a lane test decides when endpoints fail:
// endpoints on the loopback host that nothing answers, made and revoked as the server would,
// and refused while not ready.
class TestMCPServer : public MCPServer {
public:
    bool ready = true;
    QStringList made;
    QStringList revoked;

    QString endpoint(const QString& laneId) override {
        if (!ready) throw MCPServerError(notReady);
        const QString address = QStringLiteral("http://127.0.0.1:9/mcp/") + laneId;
        made.append(address);
        return address;
    }
    void revoke(const QStringList& endpoints) override { revoked += endpoints; }
};

namespace chatlanes {

using json = nlohmann::json;

inline json out(const json& line) { return {{"out", line.dump()}}; }

// A Claude engine that answers each prompt in turn with one of `answers`, then waits.
inline json claudeAnswers(const QStringList& answers) {
    json steps = json::array({out({{"type", "system"}, {"subtype", "init"}, {"session_id", "S1"}})});
    int received = 1;  // the greeting
    for (const QString& answer : answers) {
        steps.push_back({{"await", ++received}});
        steps.push_back(out({{"type", "stream_event"},
                             {"event", {{"delta", {{"type", "text_delta"}, {"text", answer.toStdString()}}}}}}));
        steps.push_back(
            out({{"type", "result"}, {"subtype", "success"}, {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}}));
    }
    steps.push_back({{"await_eof", true}});
    return steps;
}

// A Codex app server that starts a thread and waits.
inline json codexStarts() {
    return json::array({
        {{"await", 3}},
        out({{"id", 2}, {"result", {{"thread", {{"id", "th-1"}}}}}}),
        {{"await", 4}},
        out({{"id", 3}, {"result", {{"data", json::array()}}}}),
        {{"await_eof", true}},
    });
}

// The script every engine started in `folder` plays from now on.
inline void writeScript(const QString& folder, const json& steps) {
    QFile file(folder + QStringLiteral("/script.json"));
    if (!file.open(QIODevice::WriteOnly)) qFatal("no script");
    file.write(QByteArray::fromStdString(steps.dump()));
}

// The arguments the last engine started in `folder` was given; none while the engine is still
// writing them (callers poll).
inline QStringList engineArguments(const QString& folder) {
    QFile file(folder + QStringLiteral("/args.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const json written = json::parse(file.readAll().toStdString(), nullptr, false);
    if (!written.is_array()) return {};
    QStringList arguments;
    for (const json& argument : written) arguments.append(QString::fromStdString(argument));
    return arguments;
}

// The value after `option` in `arguments`, empty when absent.
inline QString argumentAfter(const QStringList& arguments, const QString& option) {
    const qsizetype at = arguments.indexOf(option);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

// The texts of the chat's user messages, in order.
inline QStringList userTexts(const ThreadState& state) {
    QStringList texts;
    for (const ThreadState::Item& item : state.items())
        if (item.kind == ThreadState::Item::user) texts.append(item.text);
    return texts;
}

// The toasts and system notifications raised while it lives, as "title | body".
class Notices {
public:
    Notices() {
        QObject::connect(&CommandBus::shared(), &CommandBus::posted, &context_,
                         [this](const QString& name, const QVariant& object) {
                             if (name != QLatin1String(CommandBus::toast) || !object.canConvert<ToastCenter::Toast>())
                                 return;
                             const ToastCenter::Toast toast = object.value<ToastCenter::Toast>();
                             toasts.append(toast.title + QStringLiteral(" | ") + toast.body);
                             kinds.append(toast.kind);
                         });
        QObject::connect(&Notifier::shared(), &Notifier::posted, &context_,
                         [this](const QString& title, const QString& body, const QString&) {
                             notifications.append(title + QStringLiteral(" | ") + body);
                         });
    }
    void clear() {
        toasts.clear();
        kinds.clear();
        notifications.clear();
    }

    QStringList toasts;
    QList<ToastCenter::Toast::Kind> kinds;
    QStringList notifications;

private:
    QObject context_;
};

// A new chat of `engine` in the workspace, moved into a new worktree named after `task`; none
// when the chat did not start or the move failed.
inline Lane* chatInWorktree(LaneStore& store, const WorkspaceInfo& workspace, const Engine& engine,
                            const QString& task) {
    Lane* lane =
        store.newBlankChat(workspace, engine, ApprovalMode::supervised, std::nullopt, std::nullopt, std::nullopt, true);
    if (!lane) return nullptr;
    std::optional<std::shared_ptr<ThreadState>> moved;
    store.moveToWorktree(*lane, task, [&](std::shared_ptr<ThreadState> state) { moved = std::move(state); });
    if (!QTest::qWaitFor([&] { return moved.has_value(); }, 30000) || !*moved) return nullptr;
    return lane;
}

}  // namespace chatlanes

// A lane store attached to a real core client, with the stand-in MCP server.
class ChatLaneSetup {
public:
    CoreChatFixture core;
    TestMCPServer server;
    std::unique_ptr<LaneStore> store;
    bool active = false;

    bool open(const QString& folder = {}) {
        if (!core.open(folder)) return false;
        core.client->setMCPServer(&server);
        store = makeStore();
        return true;
    }
    // A store over the data folder, attached, as the application makes it at launch.
    std::unique_ptr<LaneStore> makeStore() {
        auto made = std::make_unique<LaneStore>(core.dataDir.path(), std::make_unique<NoQuestions>());
        made->applicationActive = [this] { return active; };
        made->attach(core.client.get());
        return made;
    }
    // Closes every lane (stopping the engines), then the store and the core.
    void close() {
        if (store)
            for (Lane* lane : store->allLanes()) store->remove(*lane);
        store.reset();
        core.close();
    }
    // Runs what the store's observers have queued.
    void deliver() const { QCoreApplication::sendPostedEvents(store.get(), QEvent::MetaCall); }
};
