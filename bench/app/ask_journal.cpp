// The question service with 1,000 questions over 100 chats of 200 items each: the main-thread
// time of showing every question again after a change of the lanes (each question item and note
// already in place) and of one new question (its note, and the whole journal handed to its
// writer). Prints milliseconds against the bound of 16 ms each (95th percentile), beside the load
// average, and fails when a bound is missed or the journal misses a question.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Spread.h"
#include "agents/AskJournal.h"
#include "agents/AskService.h"
#include "chatstate/ThreadState.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "support/MemoryAgents.h"

namespace {

constexpr int kChats = 100;
constexpr int kItems = 200;
constexpr int kQuestionsPerChat = 10;
constexpr int kRuns = 30;
constexpr double kBoundMs = 16;

double loadAverage() {
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : -1;
}

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

std::unique_ptr<Lane> chatOf(const WorkspaceInfo& workspace) {
    ThreadConfig config;
    config.workspaceId = workspace.id;
    config.engine = Engine(Engine::claudeCode);
    config.cwd = workspace.path;
    auto state = std::make_shared<ThreadState>(config, workspace);
    for (int i = 0; i < kItems; ++i)
        state->appendItem(ThreadState::Item::make(i % 2 ? ThreadState::Item::assistant : ThreadState::Item::user,
                                                  newId(), QStringLiteral("Message %1 of the conversation").arg(i)));
    return std::make_unique<Lane>(newId(), workspace, state, Engine(Engine::claudeCode), workspace.path, std::nullopt,
                                  std::nullopt, QStringLiteral("Chat"));
}

// Whether the 95th percentile is within the bound.
bool report(const char* what, const std::vector<double>& ms) {
    const Spread s = spread(ms);
    std::printf("%-40s median %7.3f ms  p95 %7.3f ms  slowest %7.3f ms  (bound %.0f ms: %s)\n", what, s.median, s.p95,
                s.slowest, kBoundMs, s.p95 <= kBoundMs ? "within" : "OVER");
    return s.p95 <= kBoundMs;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dataDir;
    const WorkspaceInfo workspace{QStringLiteral("W1"), dataDir.path(), QStringLiteral("w"), std::nullopt};
    LaneStore store(dataDir.path(), std::make_unique<AskService>(dataDir.path()));
    QList<Lane*> chats;
    for (int i = 0; i < kChats; ++i) {
        std::unique_ptr<Lane> lane = chatOf(workspace);
        chats.append(lane.get());
        store.add(std::move(lane));
    }

    MemoryAgents agents;
    Agent agent = Agent::create(QStringLiteral("Alice Brown"), QStringLiteral("Knows the plan."),
                                QStringLiteral("claude"), std::nullopt, std::nullopt);
    // Refused at once: each new question is a note and a journal write, and starts no chat.
    agent.grants.canBeAsked = false;
    agents.list = {agent};

    QList<AskService::Record> records;
    for (Lane* chat : chats)
        for (int q = 0; q < kQuestionsPerChat; ++q) {
            AskService::Record record;
            record.id = QStringLiteral("ask-") + newId();
            record.sourceId = chat->id();
            record.userMessage = QStringLiteral("@Alice Brown question %1?").arg(q);
            record.afterItemCount = q * (kItems / kQuestionsPerChat);
            record.note = {agent, AskNote::State::answered, QStringLiteral("An answer of a few words."), newId()};
            records.append(record);
        }
    QFile journal(dataDir.filePath(QStringLiteral("asks.json")));
    if (!journal.open(QIODevice::WriteOnly) || journal.write(AskJournal::encode(records)) < 0) return 1;
    journal.close();

    AskService& asks = store.asks();
    asks.attach(&agents, &store, nullptr);
    if (asks.records().size() != records.size()) {
        std::fprintf(stderr, "the journal did not load\n");
        return 1;
    }
    std::printf("load average %.2f; %d questions over %d chats of %d items\n", loadAverage(), int(records.size()),
                kChats, kItems);

    std::vector<double> reapply;
    std::vector<double> ask;
    QElapsedTimer timer;
    for (int run = 0; run < kRuns; ++run) {
        chats[run % kChats]->setTitle(QStringLiteral("Renamed %1").arg(run));
        emit store.lanesChanged();
        timer.start();
        QCoreApplication::sendPostedEvents(&asks, QEvent::MetaCall);
        reapply.push_back(double(timer.nsecsElapsed()) / 1e6);

        timer.start();
        asks.ask(
            agent.id, QStringLiteral("One more?"), *chats[run % kChats], QStringLiteral("@Alice Brown one more?"), {},
            [] { return true; }, [](AgentQuestions::Reply) {});
        ask.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const bool reapplyWithin = report("re-apply after a change of the lanes", reapply);
    const bool askWithin = report("one question and its journal write", ask);
    std::printf("load average %.2f\n", loadAverage());
    asks.flushJournal();
    if (!journal.open(QIODevice::ReadOnly) || AskJournal::decode(journal.readAll()) != asks.records()) {
        std::fprintf(stderr, "the journal does not hold every question\n");
        return 1;
    }
    return reapplyWithin && askWithin ? 0 : 1;
}
