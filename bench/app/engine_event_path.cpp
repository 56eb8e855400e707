// The engine event path end to end. The scripted Claude engine writes N text-delta lines
// as fast as it can, twice in one run: once into a bare loop that reads its pipe and
// parses each line with the same JSON library, nothing else; once through the core
// library (adapter, routing sink, store) and its C interface into the application's
// event sink, counted where the main thread drains the events. Prints both rates and
// their ratio (goal: at least 2/3, or it exits 1), and the peak memory of the process.
//
// Usage: bench_engine_event_path [events (default 1000000)]
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "PeakMemory.h"
#include "bridge/BindingCheck.h"
#include "bridge/CoreProxies.h"
#include "coreclient/CoreClientSink.h"
#include "coreclient/CoreEventReceiver.h"
#include "test_paths.h"

using Clock = std::chrono::steady_clock;

namespace {

const std::string kLine = R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,)"
                          R"("delta":{"type":"text_delta","text":"The quick brown fox jumps over the lazy dog. "}}})";

struct Rate {
    long events = 0;
    Clock::time_point first;
    Clock::time_point last;

    void count() {
        last = Clock::now();
        if (events++ == 0) first = last;
    }
    double seconds() const { return std::chrono::duration<double>(last - first).count(); }
    double perSecond() const { return double(events) / seconds(); }
};

void writeScript(const QString& folder, long events) {
    const nlohmann::json script =
        nlohmann::json::array({{{"await", 1}}, {{"flood", events}, {"lines", {kLine}}}, {{"exit", 0}}});
    std::ofstream(QDir(folder).filePath("script.json").toStdString()) << script.dump();
}

// The engine's standard output read in 64 KiB blocks and cut into lines, each parsed.
Rate bareParse(const QString& folder, const std::string& engine) {
    int input[2];
    int output[2];
    if (pipe(input) != 0 || pipe(output) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
        if (chdir(folder.toLocal8Bit().constData()) != 0) _exit(126);
        execl(engine.c_str(), engine.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    if (write(input[1], "{}\n", 3) != 3) std::exit(1);

    Rate rate;
    std::string pending;
    char block[65536];
    for (ssize_t n; (n = read(output[0], block, sizeof block)) > 0;) {
        pending.append(block, std::size_t(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            if (nlohmann::json::parse(std::string_view(pending).substr(start, end - start)).is_object()) rate.count();
        pending.erase(0, start);
    }
    close(input[1]);
    close(output[0]);
    waitpid(pid, nullptr, 0);
    return rate;
}

class DeltaCounter : public CoreEventReceiver {
public:
    void receiveCoreEvents(const QList<CoreEvent>& events) override {
        ++drains;
        for (const CoreEvent& event : events) {
            const auto* thread = event.get_if<CoreEvent::thread>();
            if (thread == nullptr) continue;
            if (thread->event.get_if<ThreadEvent::messageDelta>() != nullptr)
                rate.count();
            else if (thread->event.get_if<ThreadEvent::exited>() != nullptr)
                QCoreApplication::quit();
        }
    }
    void reportCoreEventFailure(const QString& message) override {
        std::fprintf(stderr, "failure: %s\n", qPrintable(message));
        QCoreApplication::exit(1);
    }
    Rate rate;
    long drains = 0;
};

struct Routed {
    Rate rate;
    long drains = 0;
};

Routed throughTheCore(const QString& scratch, const QString& folder) {
    DeltaCounter counter;
    auto sink = std::make_shared<CoreClient::Sink>(&counter);
    const auto core = Core::open(QDir(scratch).filePath("data"));
    core->subscribe(sink);
    const WorkspaceInfo workspace = core->openWorkspace(folder);
    ThreadConfig config;
    config.workspaceId = workspace.id;
    config.engine = Engine(Engine::claudeCode);
    config.cwd = folder;
    config.persistKey = QStringLiteral("bench-lane");
    const auto thread = core->startThread(config);
    QCoreApplication::exec();
    thread->close();
    return {counter.rate, counter.drains};
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const long events = argc > 1 ? std::stol(argv[1]) : 1000000;
    const std::string engine = KELVARAN_FIXTURES_DIR + "/claude_engine.py";
    qputenv("QV_ENGINE_BINARY_CLAUDE", QByteArray::fromStdString(engine));
    BindingCheck::ensureCoreInitialized();

    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("work"));
    QDir().mkpath(folder);
    writeScript(folder, events);

    const Rate bare = bareParse(folder, engine);
    const auto [routed, drains] = throughTheCore(scratch.path(), folder);

    std::printf("bare pipe + parse loop:     %ld lines in %.2f s = %.0f lines/s\n", bare.events, bare.seconds(),
                bare.perSecond());
    std::printf("core -> application sink:   %ld events in %.2f s = %.0f events/s\n", routed.events, routed.seconds(),
                routed.perSecond());
    std::printf("main-thread drains:         %ld (%.1f events each)\n", drains, double(routed.events) / double(drains));
    const double ratio = routed.perSecond() / bare.perSecond();
    std::printf("ratio application / bare:   %.2f (goal >= 0.67)\n", ratio);
    std::printf("peak memory (VmHWM):        %lld KiB\n", static_cast<long long>(peakResidentKiB()));
    return bare.events == events && routed.events == events && ratio >= 2.0 / 3.0 ? 0 : 1;
}
