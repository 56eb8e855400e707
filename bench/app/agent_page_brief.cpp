// Agent mode offscreen at 1,280 × 800 points, switching from an agent with a short brief to one
// whose brief is a megabyte and whose memory 200 KB: the time from the selection until the page's
// first frame is drawn (the median of five switches, on the clock and as the main thread's
// processor time, which a machine busy with other work does not stretch), for each shape of the
// brief (prose paragraphs, one long line, a list, a table, code; a short brief for comparison),
// the time cutting the brief into parts takes, and the main thread's time per frame while the
// brief scrolls down 400 points per frame. Prints milliseconds against the bounds: 100 ms of the
// main thread for the switch, 50 ms per frame (95th percentile); exits non-zero on a miss.
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <ctime>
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

struct Shape {
    const char* name;
    QString brief;
};

}  // namespace

int main(int argc, char** argv) {
    useOffscreenQuick();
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
    std::printf("%-20s %10s %10s %10s %10s %10s %10s\n", "brief", "switch, ms", "of it, cpu", "split, ms", "frame mean",
                "p95", "slowest");
    bool within = true;
    QElapsedTimer timer;
    // BENCH_SHAPE names the one shape to measure (for a profiler).
    const QByteArray only = qgetenv("BENCH_SHAPE");
    for (qsizetype i = 0; i < qsizetype(shapes.size()); ++i) {
        if (!only.isEmpty() && only != shapes[i].name) continue;
        std::vector<double> switches;
        std::vector<double> processor;
        for (int repeat = 0; repeat < kSwitches; ++repeat) {
            store.setSelectedAgentId(small.id);
            view.grabWindow();
            timer.start();
            const double started = threadMs();
            store.setSelectedAgentId(agents[i + 1].id);
            view.grabWindow();
            switches.push_back(timer.nsecsElapsed() / 1e6);
            processor.push_back(threadMs() - started);
        }
        const double switchMs = spread(switches).median;
        const double switchCpuMs = spread(processor).median;
        const double splitStarted = threadMs();
        const qsizetype partCount = MarkdownParts::split(shapes[i].brief).size();
        const double splitMs = threadMs() - splitStarted;

        // A long brief scrolls in a box of its own.
        QQuickItem* flickable = itemNamed(view.rootObject(), QStringLiteral("briefView"));
        std::vector<double> frameMs;
        for (int frame = 1; flickable && frame <= kFrames; ++frame) {
            const double started = threadMs();
            flickable->setProperty("contentY", frame * 400.0);
            view.grabWindow();
            frameMs.push_back(threadMs() - started);
        }
        const Spread frames = spread(frameMs.empty() ? std::vector<double>{0} : frameMs);
        std::printf("%-20s %10.1f %10.1f %10.1f %10.2f %10.2f %10.2f  (%lld parts)\n", shapes[i].name, switchMs,
                    switchCpuMs, splitMs, frames.mean, frames.p95, frames.slowest, partCount);
        within = within && switchCpuMs <= kSwitchBoundMs && frames.p95 <= kFrameBoundMs;
    }
    std::printf("bound %.0f ms to show an agent, %.0f ms per frame (95th percentile): %s\n", kSwitchBoundMs,
                kFrameBoundMs, within ? "met" : "MISSED");
    return within ? 0 : 1;
}
