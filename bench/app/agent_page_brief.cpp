// Agent mode offscreen at 1,280 × 800 points, switching from an agent with a short brief to one
// whose brief is a megabyte and whose memory 200 KB, for each shape of the brief (prose
// paragraphs, one long line, a list, a table, code; a short brief and a boxful for comparison):
// - the switch: how long the main thread is held from the selection until the page's first frame
//   is drawn (the median of five switches, on the clock and as the main thread's processor time,
//   which a machine busy with other work stretches less);
// - the longest later slice of the main thread while the rest of the brief is cut into parts;
// - the parts the brief's list made for that first frame, and the time cutting the whole brief
//   into parts takes;
// - the main thread's time per frame while the brief scrolls down 400 points per frame.
// Prints milliseconds against the bounds: 100 ms of the main thread for the switch and for any
// later slice, 50 ms per frame (95th percentile); exits non-zero on a miss.
//
// The frames are the ones the window asks its platform for, drawn by its render loop as the
// application draws them, not grabs: a grab also copies the whole window into a new image, which
// a user's switch never does.
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "OffscreenQml.h"
#include "Spread.h"
#include "agents/AgentJson.h"
#include "agents/AgentStore.h"
#include "agents/AskService.h"
#include "coreclient/CoreClient.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "lanes/LaneStore.h"
#include "markdown/MarkdownParts.h"

Q_IMPORT_QML_PLUGIN(OrmivaPlugin)

namespace {

constexpr qsizetype kBriefBytes = 1000 * 1000;
constexpr qsizetype kMemoryBytes = 200 * 1000;
constexpr int kSwitches = 5;
constexpr int kFrames = 60;
constexpr double kSwitchBoundMs = 100;
constexpr double kFrameBoundMs = 50;

class NoAsks : public AskService {
public:
    bool sendMention(const QString&, Lane&) override { return false; }
};

// `unit` repeated, numbered, up to the size.
QString repeated(const QString& unit, qsizetype bytes) {
    QString text;
    text.reserve(bytes + unit.size() + 16);
    for (int i = 0; text.size() < bytes; ++i) text += unit.arg(i);
    return text.left(bytes);
}

// The item with that object name under `item`, through the item tree (pages come from
// repeaters and loaders).
QQuickItem* itemNamed(QQuickItem* item, const QString& name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = itemNamed(child, name)) return found;
    return nullptr;
}

// The processor time the calling thread has taken: what it did, not what it waited for, on a
// machine busy with other work.
double threadMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct Slice {
    double ms = 0;
    double cpuMs = 0;
    int frames = 0;
};

// `act` run, then the event loop's passes until the frame it asked for is drawn (at most ten).
template <typename Act>
Slice untilFrame(QQuickWindow& window, Act act) {
    Slice result;
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = threadMs();
    const QMetaObject::Connection counting =
        QObject::connect(&window, &QQuickWindow::frameSwapped, [&result] { ++result.frames; });
    act();
    for (int passes = 0; passes < 10 && result.frames == 0; ++passes) QCoreApplication::processEvents();
    QObject::disconnect(counting);
    result.cpuMs = threadMs() - cpuBefore;
    result.ms = double(timer.nsecsElapsed()) / 1e6;
    return result;
}

// The event loop's passes, one slice each, until `done` holds and a pass draws no frame (at most
// 500): the longest slice's processor time.
template <typename Done>
double longestPass(QQuickWindow& window, Done done) {
    double longest = 0;
    int frames = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&window, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
    for (int passes = 0; passes < 500; ++passes) {
        const int before = frames;
        const double started = threadMs();
        QCoreApplication::processEvents();
        longest = std::max(longest, threadMs() - started);
        if (frames == before && done()) break;
    }
    QObject::disconnect(counting);
    return longest;
}

struct Shape {
    const char* name;
    QString brief;
};

}  // namespace

int main(int argc, char** argv) {
    useOffscreenQuick();
    // The platform delivers a window's update request at once rather than after 5 ms idle, so a
    // slice's frame is drawn within the slice.
    qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    QGuiApplication app(argc, argv);
    QTemporaryDir dataDir;
    AppSettings settings(dataDir.filePath(QStringLiteral("settings")));
    Theme theme(&settings, nullptr);
    CoreClient client(dataDir.filePath(QStringLiteral("core")));
    LaneStore lanes(dataDir.filePath(QStringLiteral("lanes")), std::make_unique<NoAsks>());
    lanes.attach(&client);

    const QString sentence = QStringLiteral("Reviews pull request %1 for tests, naming and error paths. ");
    const std::vector<Shape> shapes = {
        {"a short brief", QStringLiteral("Reads the news.")},
        // As much as the brief's box shows: what a brief of any length should cost.
        {"a boxful of prose", repeated(sentence.repeated(6) + QStringLiteral("\n\n"), 4000)},
        {"prose paragraphs", repeated(sentence.repeated(6) + QStringLiteral("\n\n"), kBriefBytes)},
        {"one long line", repeated(sentence, kBriefBytes)},
        {"a list", repeated(QStringLiteral("- check item %1 of the release list\n"), kBriefBytes)},
        {"a table", QStringLiteral("| step | what |\n|---|---|\n") +
                        repeated(QStringLiteral("| %1 | run the suite and read the log |\n"), kBriefBytes)},
        {"code", QStringLiteral("```\n") + repeated(QStringLiteral("run_step(%1);  // one step\n"), kBriefBytes) +
                     QStringLiteral("```\n")},
    };
    QList<Agent> agents;
    // The page shown before each switch.
    Agent small = Agent::create(QStringLiteral("Scout"), QStringLiteral("Reads the news."), QStringLiteral("claude"),
                                std::nullopt, std::nullopt);
    agents.append(small);
    for (const Shape& shape : shapes)
        agents.append(Agent::create(QString::fromLatin1(shape.name), shape.brief, QStringLiteral("claude"),
                                    std::nullopt, std::nullopt));
    {
        QDir().mkpath(dataDir.filePath(QStringLiteral("agents")));
        QFile file(dataDir.filePath(QStringLiteral("agents/agents.json")));
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write(AgentJson::encode(agents));
    }
    AgentStore store(dataDir.path());
    if (store.agents().size() != agents.size()) {
        std::fprintf(stderr, "the agents did not load: %s\n", qPrintable(store.error()));
        return 1;
    }
    // BENCH_MEMORY_BYTES sets another size of MEMORY.md, to tell the brief's share from the memory's.
    const qsizetype memoryBytes = qEnvironmentVariableIsSet("BENCH_MEMORY_BYTES")
                                      ? qEnvironmentVariableIntValue("BENCH_MEMORY_BYTES")
                                      : kMemoryBytes;
    for (const Agent& agent : agents)
        if (const auto failure =
                store.setMemory(agent, repeated(QStringLiteral("- learned fact %1 about the project\n"), memoryBytes)))
            return 1;
    store.setSelectedAgentId(small.id);

    QQuickView view;
    if (!showQml(view, QStringLiteral("AgentsView.qml"),
                 {{QStringLiteral("agents"), QVariant::fromValue(static_cast<QObject*>(&store))},
                  {QStringLiteral("store"), QVariant::fromValue(&lanes)},
                  {QStringLiteral("client"), QVariant::fromValue(&client)}},
                 {1280, 800}))
        return 1;

    std::printf("agent mode: a %lld-byte brief and a %lld-byte memory, offscreen (%s)\n", kBriefBytes, memoryBytes,
                qgetenv("QT_QUICK_BACKEND").constData());
    std::printf("%-20s %10s %10s %10s %6s %6s %10s %10s %10s %10s\n", "brief", "switch, ms", "of it, cpu", "later, cpu",
                "parts", "split, ms", "frame mean", "p95", "slowest");
    bool within = true;
    // BENCH_SHAPE names the one shape to measure and BENCH_SWITCHES how often to switch (for a
    // profiler).
    const QByteArray only = qgetenv("BENCH_SHAPE");
    const int switchCount =
        qEnvironmentVariableIsSet("BENCH_SWITCHES") ? qEnvironmentVariableIntValue("BENCH_SWITCHES") : kSwitches;
    for (qsizetype i = 0; i < qsizetype(shapes.size()); ++i) {
        if (!only.isEmpty() && only != shapes[i].name) continue;
        const qsizetype partCount = MarkdownParts::split(shapes[i].brief).size();
        const auto briefView = [&] { return itemNamed(view.rootObject(), QStringLiteral("briefView")); };
        // The parts the brief's list holds as items, and the blocks laid out in them.
        const auto made = [&] {
            QQuickItem* list = briefView();
            QQuickItem* content = list ? list->property("contentItem").value<QQuickItem*>() : nullptr;
            qsizetype count = 0;
            for (QQuickItem* part : content ? content->childItems() : QList<QQuickItem*>())
                count += part->property("text").isValid();
            return count;
        };
        const auto laidOut = [&] {
            qsizetype count = 0;
            std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
                if (item->inherits("QQuickLoader") && item->property("item").value<QQuickItem*>()) ++count;
                for (QQuickItem* child : item->childItems()) visit(child);
            };
            if (QQuickItem* list = briefView()) visit(list);
            return count;
        };
        const auto allCut = [&] {
            QQuickItem* list = briefView();
            return list && list->property("count").toInt() == partCount;
        };
        std::vector<double> switches;
        std::vector<double> processor;
        double later = 0;
        qsizetype parts = 0;
        qsizetype blocks = 0;
        for (int repeat = 0; repeat < switchCount; ++repeat) {
            untilFrame(view, [&] { store.setSelectedAgentId(small.id); });
            longestPass(view, [] { return true; });
            const Slice shown = untilFrame(view, [&] { store.setSelectedAgentId(agents[i + 1].id); });
            if (shown.frames == 0) {
                std::fprintf(stderr, "a switch to %s drew no frame\n", shapes[i].name);
                return 1;
            }
            switches.push_back(shown.ms);
            processor.push_back(shown.cpuMs);
            parts = std::max(parts, made());
            blocks = std::max(blocks, laidOut());
            later = std::max(later, longestPass(view, allCut));
            if (!allCut()) {
                std::fprintf(stderr, "the brief of %s was not cut into all its parts\n", shapes[i].name);
                return 1;
            }
        }
        const double switchMs = spread(switches).median;
        const double switchCpuMs = spread(processor).median;
        const double splitStarted = threadMs();
        MarkdownParts::split(shapes[i].brief);
        const double splitMs = threadMs() - splitStarted;

        // A long brief scrolls in a box of its own.
        QQuickItem* flickable = briefView();
        std::vector<double> frameMs;
        for (int frame = 1; flickable && flickable->property("interactive").toBool() && frame <= kFrames; ++frame) {
            frameMs.push_back(untilFrame(view, [&] { flickable->setProperty("contentY", frame * 400.0); }).cpuMs);
            longestPass(view, [] { return true; });
        }
        const Spread frames = spread(frameMs.empty() ? std::vector<double>{0} : frameMs);
        std::printf("%-20s %10.1f %10.1f %10.1f %6lld %6lld %10.1f %10.2f %10.2f %10.2f  (%lld parts)\n",
                    shapes[i].name, switchMs, switchCpuMs, later, parts, blocks, splitMs, frames.mean, frames.p95,
                    frames.slowest, partCount);
        within = within && switchCpuMs <= kSwitchBoundMs && later <= kSwitchBoundMs && frames.p95 <= kFrameBoundMs;
    }
    std::printf("bound %.0f ms to show an agent, %.0f ms per frame (95th percentile): %s\n", kSwitchBoundMs,
                kFrameBoundMs, within ? "met" : "MISSED");
    return within ? 0 : 1;
}
