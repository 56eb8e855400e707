// The delegations page over 500 delegations, offscreen at 1,040 × 800 points: the main-thread
// time the page's models take to apply one busy-table change (a verification run starting)
// and one status change (a delegation sent back leaves the ready group), each to a delegation
// whose card is on screen, and the time per frame while the list scrolls 160 points per
// frame. Prints microseconds and milliseconds against the bounds: 2 ms per change, 16 ms per
// frame.
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "OffscreenQml.h"
#include "Spread.h"
#include "agents/AskService.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationCoding.h"
#include "delegation/DelegationPageModel.h"
#include "delegation/DelegationStore.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

// Registers the statically linked QML plugin with the program; without it the engine could not
// find the module's types.
Q_IMPORT_QML_PLUGIN(OrmivaPlugin)

namespace {

constexpr int kDelegations = 500;
// Change i uses delegation 5 * i + 1, so 50 changes reach up to D-246. Raising this needs
// kDelegations to stay above 5 * (kChanges - 1) + 1.
constexpr int kChanges = 50;
constexpr int kFrames = 400;
constexpr double kChangeBoundUs = 2000;
constexpr double kFrameBoundMs = 16;

// Fills the ask service that LaneStore's constructor takes; it sends nothing and reports that by
// returning false.
class NoAsks : public AskService {
public:
    bool sendMention(const QString&, Lane&) override { return false; }
};

// Builds the list that main writes to disk before the store exists. All records share one worker
// lane and carry one verification run and one review each.
QList<Delegation> records(const QString& workerLaneId) {
    using S = Delegation::Status;
    // The order matters to main: the ready status sits at index 1, so D-1, D-6, D-11 and so on are
    // the ready delegations it picks for its changes.
    const S statuses[] = {S::working, S::readyWith(QStringLiteral("approve")), S::merged,
                          S::failedFor(QStringLiteral("x")), S::reviewing};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<Delegation> list;
    for (int i = 0; i < kDelegations; ++i) {
        Delegation d;
        d.id = QStringLiteral("D-%1").arg(i);
        d.title = QStringLiteral("Delegated task number %1").arg(i);
        d.workerEngine = QStringLiteral("claude");
        d.reviewerEngine = QStringLiteral("codex");
        d.workerLaneId = workerLaneId;
        d.ownedPaths = {QStringLiteral("src/")};
        d.status = statuses[i % 5];
        // Each record is a minute older than the one before, which makes D-0 the newest and gives
        // no two the same creation time.
        d.createdAt = now.addSecs(-60 * i);
        d.seen = true;
        d.verification = {{QStringLiteral("R-%1").arg(i),
                           1,
                           now.addSecs(-30 * i),
                           {{QStringLiteral("C"), QStringLiteral("make test"), 0, QStringLiteral("ok"), false}}}};
        d.reviews = {{QStringLiteral("V-%1").arg(i), 1, QStringLiteral("codex"), QStringLiteral("approve"),
                      QStringLiteral("- fine"), now.addSecs(-20 * i)}};
        list.append(d);
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the application object, because Qt chooses its platform plugin while
    // constructing it.
    useOffscreenQuick();
    QGuiApplication app(argc, argv);
    // Declared before the stores so that it is destroyed after them, and its folder outlives
    // everything that uses it.
    QTemporaryDir dataDir;
    AppSettings settings(dataDir.filePath(QStringLiteral("settings")));
    Theme theme(&settings, nullptr);
    CoreClient client(dataDir.filePath(QStringLiteral("core")));
    LaneStore lanes(dataDir.filePath(QStringLiteral("lanes")), std::make_unique<NoAsks>());
    lanes.attach(&client);
    const WorkspaceInfo workspace{QStringLiteral("W"), dataDir.path(), QStringLiteral("bench"), std::nullopt};
    // Created before the records are written, since each of them names this lane's id as its
    // worker.
    Lane* worker = lanes.newFilesLane(workspace, std::nullopt, std::nullopt);

    {
        // The enclosing block closes the file, and so flushes it, before DelegationStore is
        // constructed on the same folder.
        QFile file(dataDir.filePath(QStringLiteral("delegations.json")));
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write(DelegationCoding::encodeList(records(worker->id())));
    }
    DelegationStore delegations(dataDir.path());
    delegations.attach(&lanes, &client);
    // Stops here if records were dropped or unreadable; otherwise the figures would describe a
    // shorter list.
    if (delegations.delegations().size() != kDelegations) {
        std::fprintf(stderr, "the delegations did not load: %s\n", qPrintable(delegations.error()));
        return 1;
    }

    // Each change is timed from a slot that runs before the page's models (connected before
    // the page exists) to one connected after every live card's, just before the change.
    QElapsedTimer timer;
    double elapsedUs = 0;
    // Qt runs directly connected slots in the order they were connected, so this one starts the
    // clock ahead of the models made later. The work a call does before it emits is therefore not
    // counted.
    QObject::connect(&delegations, &DelegationStore::busyChanged, &delegations, [&] { timer.start(); });
    QObject::connect(&delegations, &DelegationStore::delegationsChanged, &delegations, [&] { timer.start(); });
    QObject stop;
    // Connects the slot that stops the clock and returns the connection, so the caller can drop it
    // after one change. It must be connected anew each time, because cards built while scrolling
    // connect later than an old one would and would run after it.
    const auto stopOn = [&](auto signal) {
        return QObject::connect(&delegations, signal, &stop, [&] { elapsedUs = timer.nsecsElapsed() / 1e3; });
    };

    QQuickView view;
    if (!showQml(view, QStringLiteral("DelegationView.qml"),
                 {{QStringLiteral("delegations"), QVariant::fromValue(&delegations)},
                  {QStringLiteral("store"), QVariant::fromValue(&lanes)}},
                 {1040, 800}))
        return 1;
    auto* list = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("delegationList"));
    auto* page = view.rootObject()->property("page").value<DelegationPageModel*>();
    if (!list || !page) return 1;
    // The card of the delegation in the middle of the page, built and drawn.
    const auto bringIntoView = [&](const QString& id) {
        // The row is looked up by id on every call, because a status change can move a delegation
        // to another place in the order. The 1 is ListView.Center.
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, int(page->order().indexOf(id))),
                                  Q_ARG(int, 1));
        // Renders at once, so the card exists and has made its connections before the caller adds
        // the stop slot.
        view.grabWindow();
    };

    std::vector<double> busyUs;
    std::vector<double> statusUs;
    for (int i = 0; i < kChanges; ++i) {
        // A ready delegation: its verification runs again, then it is sent back.
        const QString id = QStringLiteral("D-%1").arg(5 * i + 1);
        bringIntoView(id);
        QMetaObject::Connection watch = stopOn(&DelegationStore::busyChanged);
        // The signal has to be emitted before this returns, as the stop slot is removed on the
        // next line. Without an emission, elapsedUs would keep the value of the previous change.
        delegations.rerunVerification(*delegations.delegation(id));
        QObject::disconnect(watch);
        busyUs.push_back(elapsedUs);
        // Draws the change outside the measurement, so pending layout work does not run into the
        // next one.
        view.grabWindow();
        while (delegations.busy().contains(id)) app.processEvents(QEventLoop::WaitForMoreEvents);

        // Needed again: the verification has finished in the meantime, and the list may have
        // changed around the card.
        bringIntoView(id);
        watch = stopOn(&DelegationStore::delegationsChanged);
        delegations.sendBack(*delegations.delegation(id), QStringLiteral("Once more, please."));
        QObject::disconnect(watch);
        statusUs.push_back(elapsedUs);
        view.grabWindow();
    }

    std::vector<double> frameMs;
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    for (int i = 1; i <= kFrames; ++i) {
        timer.start();
        // The offset counts from originY, read afresh each frame, because a ListView can move its
        // origin as it revises its estimate of the content's size. Frame 400 lies 64,000 points
        // below it.
        list->setProperty("contentY", list->property("originY").toReal() + i * 160.0);
        view.grabWindow();
        frameMs.push_back(timer.nsecsElapsed() / 1e6);
    }

    const Spread busy = spread(busyUs);
    const Spread status = spread(statusUs);
    const Spread frames = spread(frameMs);
    std::printf("delegations page: %d delegations, offscreen (%s)\n", kDelegations,
                qgetenv("QT_QUICK_BACKEND").constData());
    std::printf("%-34s %10s %10s %10s %10s\n", "page models, us", "mean", "median", "p95", "slowest");
    std::printf("%-34s %10.1f %10.1f %10.1f %10.1f\n", "one busy-table change", busy.mean, busy.median, busy.p95,
                busy.slowest);
    std::printf("%-34s %10.1f %10.1f %10.1f %10.1f\n", "one status change", status.mean, status.median, status.p95,
                status.slowest);
    std::printf("%-34s %10.2f %10.2f %10.2f %10.2f\n", "scroll frame, ms", frames.mean, frames.median, frames.p95,
                frames.slowest);
    // The 95th percentile decides, for both kinds of change separately; mean, median and slowest
    // are printed only.
    const bool changesWithin = busy.p95 <= kChangeBoundUs && status.p95 <= kChangeBoundUs;
    const bool framesWithin = frames.p95 <= kFrameBoundMs;
    std::printf("bound %.0f us per change (95th percentile): %s\n", kChangeBoundUs, changesWithin ? "met" : "MISSED");
    std::printf("bound %.0f ms per frame (95th percentile): %s\n", kFrameBoundMs, framesWithin ? "met" : "MISSED");
    return changesWithin && framesWithin ? 0 : 1;
}
