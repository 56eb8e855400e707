#pragma once

// One whole chat pane (header, transcript, banners, composer, footer) over a chat whose
// engine, the scripted Claude fixture on a real core, was sent a prompt and then stays
// silent: the turn runs, and the bench applies the turn's events itself, as the core client
// does, one batch per pass of the event loop. Offscreen, drawn by the software renderer.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <cstdio>
#include <ctime>
#include <memory>

#include "agents/AgentStore.h"
#include "agents/AskService.h"
#include "chatpane/ChatPane.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "test_paths.h"

class ChatPaneScene {
public:
    ChatPaneScene() {
        // The platform delivers a window's update request at once rather than after 5 ms idle,
        // so a slice's frame is drawn within the slice.
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
        qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit());
        qputenv("QV_ENGINE_BINARY_CLAUDE", QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/claude_engine.py"));
        qputenv("SHELL", "/bin/sh");
        // The scripted engine writes its records into the folder it runs in, and an engine's sign-in
        // check runs in this process's folder: keep them out of wherever the bench was started.
        QDir::setCurrent(dir_.path());
        settings_ = std::make_unique<AppSettings>(dir_.filePath(QStringLiteral("settings")));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
        client_ = std::make_unique<CoreClient>(dir_.filePath(QStringLiteral("core")));
        lanes_ = std::make_unique<LaneStore>(dir_.filePath(QStringLiteral("lanes")), std::make_unique<NoAsks>());
    }

    ~ChatPaneScene() {
        if (state) client_->closeThread(state->id(), std::nullopt);
    }

    // Opens the workspace, starts the chat's engine with a first prompt and loads the pane into
    // a window of the main window's smallest size; false when any of it failed.
    bool show() {
        std::optional<std::optional<WorkspaceInfo>> opened;
        client_->openWorkspace(dir_.path(), [&](std::optional<WorkspaceInfo> info) { opened = info; });
        if (!waitFor([&] { return opened.has_value(); }) || !*opened) {
            std::fprintf(stderr, "the workspace did not open\n");
            return false;
        }
        QDir(dir_.path()).mkdir(QStringLiteral("chat"));
        QFile script(dir_.filePath(QStringLiteral("chat/script.json")));
        const QJsonObject greeting{{QStringLiteral("type"), QStringLiteral("system")},
                                   {QStringLiteral("subtype"), QStringLiteral("init")},
                                   {QStringLiteral("session_id"), QStringLiteral("S1")}};
        const QJsonArray lines{QJsonObject{{QStringLiteral("out"),
                                            QString::fromUtf8(QJsonDocument(greeting).toJson(QJsonDocument::Compact))}},
                               QJsonObject{{QStringLiteral("await_eof"), true}}};
        if (!script.open(QIODevice::WriteOnly) || script.write(QJsonDocument(lines).toJson()) <= 0) return false;
        script.close();
        ThreadConfig config;
        config.workspaceId = (*opened)->id;
        config.engine = Engine(Engine::claudeCode);
        config.cwd = dir_.filePath(QStringLiteral("chat"));
        state = std::make_shared<ThreadState>(config, **opened);
        client_->registerThread(state);
        lane_ =
            std::make_unique<Lane>(QStringLiteral("7A4E1D2C-0B3F-4C5D-8E9F-A0B1C2D3E4F5"), state->workspace(), state,
                                   config.engine, config.cwd, std::nullopt, std::nullopt, QStringLiteral("Long turn"));
        pane_ = std::make_unique<ChatPane>(*lane_, state, *lanes_, *client_, agents_, nullptr, nullptr, true);

        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setInitialProperties({{QStringLiteral("pane"), QVariant::fromValue(pane_.get())}});
        view.resize(1100, 760);
        view.setSource(QUrl(QStringLiteral("data:text/plain,") +
                            QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral(
                                "import QtQuick\nimport Ormiva\n"
                                "DropdownHost { id: host; required property ChatPane pane\n"
                                "  ThreadView { objectName: \"pane\"; anchors.fill: parent; pane: host.pane } }")))));
        if (view.status() != QQuickView::Ready) {
            for (const QQmlError& error : view.errors()) std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
            return false;
        }
        view.show();
        view.grabWindow();
        return prompt(QStringLiteral("Go through every file"));
    }

    // Sends a prompt and waits for its turn to run; says why when it does not.
    bool prompt(const QString& text) {
        state->setDraft(text);
        state->send();
        // The prompt's echo ends whatever answer streams before it: the bench's deltas go after it.
        if (waitFor([&] {
                return state->status().kind == ThreadState::Status::running && state->awaitingEcho().isEmpty();
            }))
            return true;
        std::fprintf(stderr, "the turn did not start: process state %d, %s\n", int(state->process().kind),
                     qPrintable(state->lastTurnError().value_or(QStringLiteral("no error reported"))));
        return false;
    }

    template <class Condition>
    static bool waitFor(Condition done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return done();
    }

    // By object name, through the object tree and then the item tree (a list's rows have only an item parent).
    QQuickItem* find(const QString& name) const {
        if (auto* found = view.rootObject()->findChild<QQuickItem*>(name)) return found;
        QList<QQuickItem*> pending{view.contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            if (item->objectName() == name) return item;
            pending += item->childItems();
        }
        return nullptr;
    }
    QQuickItem* transcript() const { return find(QStringLiteral("transcript")); }
    QQuickItem* list() const { return find(QStringLiteral("transcriptList")); }

    // One slice of the main thread: a batch of events applied, the events it caused handled,
    // and a frame drawn. Returns its length in milliseconds; `lastSliceCpu` holds the main
    // thread's processor time in it, which a loaded machine stretches less, and
    // `lastSliceFrames` the frames drawn in it.
    //
    // The frames are the ones the window asks its platform for, drawn by its render loop as
    // the application draws them (the platform delivers the request at once: see the
    // constructor), not a grab: a grab also copies the whole window into a new image, several
    // milliseconds at this size that the application never spends. A frame that the batch's
    // first frame asks for counts in the slice too; a slice that asked for no frame draws none.
    double slice(const QList<ThreadEvent>& batch) {
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = threadCpuMs();
        int frames = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&view, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
        if (!batch.isEmpty()) state->apply(batch);
        // A pass may only ask for a frame, the next draws it, and a frame may ask for one more:
        // the slice ends with the first pass after the first that draws nothing (at most six).
        int passes = 0;
        int before = 0;
        do {
            before = frames;
            QCoreApplication::processEvents();
        } while (++passes < 6 && (passes == 1 || frames != before));
        QObject::disconnect(counting);
        lastSliceCpu = threadCpuMs() - cpuBefore;
        lastSliceFrames = frames;
        return double(timer.nsecsElapsed()) / 1e6;
    }
    double lastSliceCpu = 0;
    int lastSliceFrames = 0;

    static double threadCpuMs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    // Turns the mouse wheel over the transcript by whole notches: positive up.
    void wheel(int notches) {
        QQuickItem* over = list();
        const QPointF at = over->mapToScene(QPointF(over->width() / 2, over->height() / 2));
        QWheelEvent event(at, view.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        static ulong clock = 1ul << 40;
        clock += 100;
        event.setTimestamp(clock);
        QCoreApplication::sendEvent(&view, &event);
    }

    static qint64 residentKiB() {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly)) return 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        return 0;
    }

    static double loadAverage() {
        QFile file(QStringLiteral("/proc/loadavg"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : 0;
    }

    std::shared_ptr<ThreadState> state;

private:
    class NoAsks : public AskService {
    public:
        bool sendMention(const QString&, Lane&) override { return false; }
    };
    class NoAgents : public AgentStore {
    public:
        QList<Agent> agents() const override { return {}; }
    };

    QTemporaryDir dir_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<CoreClient> client_;
    std::unique_ptr<LaneStore> lanes_;
    NoAgents agents_;
    std::unique_ptr<Lane> lane_;
    std::unique_ptr<ChatPane> pane_;

public:
    // Last, so the window goes before the pane it shows.
    QQuickView view;
};
