// The long-polling wait of the local API, and a terminal session's screen and input.
#include <QTimer>

#include "chatstate/ThreadState.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "localserver/LocalAPI.h"
#include "panes/TerminalPaneModel.h"

namespace {

using Failure = LocalAPI::Failure;
using json = nlohmann::json;

Failure notTerminal() {
    return Failure(404, QStringLiteral("not_found"), QStringLiteral("Session is not a terminal."));
}

Failure inputFailure(const char* message) { return Failure(400, QStringLiteral("input"), QString::fromUtf8(message)); }

// The terminal model chooses the status and slug of its refusal, and both pass through unchanged,
// so a new kind of refusal needs no case here.
Failure terminalFailure(const TerminalAPIFailure& refusal) {
    return Failure(refusal.status, refusal.slug, refusal.message);
}

}  // namespace

// One wait in progress: holds its slot of the limit and gives it back however the wait ends,
// also when the API goes first.
class LocalAPIWait : public QObject {
public:
    // The wait is a child of the API. If the API is destroyed while the wait is pending, the wait
    // is deleted with it and its completion is not called.
    LocalAPIWait(LocalAPI& api, std::shared_ptr<int> waits, Lane& lane, QString until, qint64 timeoutMs,
                 LocalAPI::Completion completion)
        : QObject(&api), api_(api), waits_(std::move(waits)), lane_(&lane), laneId_(lane.id()),
          until_(std::move(until)), timeoutMs_(timeoutMs), completion_(std::move(completion)) {
        ++*waits_;
        elapsed_.start();
        timer_.setInterval(LocalAPI::waitIntervalMs);
        connect(&timer_, &QTimer::timeout, this, &LocalAPIWait::check);
    }
    // This can run while the API is being destroyed: its members go before QObject deletes the
    // children. The wait's own share of the counter is still valid then, but nothing may be
    // reached through api_ here.
    ~LocalAPIWait() override { --*waits_; }

    // Both callbacks must be set before this call, because the first check runs at once and
    // calling an empty std::function throws. A state that already holds, or a timeout of 0, is
    // answered before start() returns.
    void start() {
        check();
        // When the first check has already answered, starting the timer could bring another check,
        // and a second answer, before the deferred delete takes place.
        if (!done_) timer_.start();
    }

    // The one check of a poll: the API still serves, the session is still this lane, and the
    // state or the time is up.
    std::function<bool()> stillServing;
    std::function<Lane*(const QString&)> session;

private:
    // The try block covers the callbacks, the state test and the building of the answer, so a
    // failure in any of them ends the wait with an error reply instead of leaving the client
    // without one.
    void check() {
        try {
            if (!stillServing())
                throw Failure(403, QStringLiteral("disabled"),
                              QStringLiteral("The local API was disabled while waiting."));
            // The pointer clears itself when the lane is deleted, and the stored id may by then
            // lead to nothing or to another object. This test must come before lane_ is
            // dereferenced below.
            if (!lane_ || session(laneId_) != lane_)
                throw Failure(404, QStringLiteral("not_found"),
                              QStringLiteral("The session was removed while waiting."));
            const bool reached = LocalAPI::reached(*lane_, until_);
            // The state is read before the clock, so a state reached on the last tick still
            // counts. With a timeout of 2000 ms, an unreached state returns here at 1999 and is
            // answered at 2000 or later. Running out of time is a normal 200 with "reached" false,
            // not an error.
            if (!reached && elapsed_.elapsed() < timeoutMs_) return;
            json answer = api_.session(*lane_, true);
            answer["reached"] = reached;
            finish({200, std::move(answer), std::nullopt});
        } catch (...) { finish(LocalAPI::reply(std::current_exception())); }
    }

    void finish(const MCPHTTPReply& reply) {
        done_ = true;
        timer_.stop();
        completion_(reply);
        // Deletion is deferred because check() is still on the stack, called by the timer or by
        // start(), which reads done_ afterwards. The slot is given back in the destructor, so
        // shortly after the answer.
        deleteLater();
    }

    LocalAPI& api_;
    std::shared_ptr<int> waits_;
    QPointer<Lane> lane_;
    const QString laneId_;
    const QString until_;
    const qint64 timeoutMs_;
    LocalAPI::Completion completion_;
    QElapsedTimer elapsed_;
    QTimer timer_;
    bool done_ = false;
};

// Both parameters are checked before a wait is created, so a malformed request takes no slot. The
// failures thrown here reach the caller directly and not through the completion.
void LocalAPI::wait(const Request& request, Lane& lane, const Completion& completion) {
    const QString until = request.item("until").value_or(QStringLiteral("idle"));
    if (until != QLatin1String("idle") && until != QLatin1String("needs-you") && until != QLatin1String("exited"))
        throw Failure(400, QStringLiteral("until"), QStringLiteral("Until must be idle, needs-you or exited."));
    const std::int64_t timeout = integer(request.item("timeout"), 300, 0, 300);
    // The constructor raises the count, so this test has to come before it.
    if (*waits_ >= waitLimit)
        throw Failure(409, QStringLiteral("wait_limit"), QStringLiteral("Too many pending waits."));
    // The request gives seconds and the wait counts milliseconds: 300 becomes 300000. No pointer
    // is kept, since the wait deletes itself after answering.
    auto* wait = new LocalAPIWait(*this, waits_, lane, until, timeout * 1000, completion);
    wait->stillServing = [this] { return serving(); };
    wait->session = [this](const QString& id) { return store_ ? store_->mcpSession(id) : nullptr; };
    wait->start();
}

// Any name other than the first two falls through to the idle test, so callers must validate the
// name first, as wait() does. A lane without a thread can't reach "needs-you", and such a wait
// runs until its timeout.
bool LocalAPI::reached(const Lane& lane, const QString& until) {
    const std::shared_ptr<ThreadState> chat = lane.thread();
    if (until == QLatin1String("needs-you")) return chat && !chat->pendingApprovals().isEmpty();
    if (until == QLatin1String("exited"))
        return (chat && chat->process().kind == ThreadState::ProcessState::exited) ||
               status(lane) == QLatin1String("exited");
    return status(lane) == QLatin1String("idle");
}

// The table is built on the first call and shared afterwards, which lets input() compare iterators
// from separate calls. Names match exactly, including case.
const QHash<QString, QByteArray>& LocalAPI::keys() {
    static const QHash<QString, QByteArray> table{
        {QStringLiteral("ctrl-c"), QByteArray("\x03")},
        {QStringLiteral("ctrl-d"), QByteArray("\x04")},
        {QStringLiteral("ctrl-z"), QByteArray("\x1a")},
        {QStringLiteral("ctrl-l"), QByteArray("\x0c")},
        {QStringLiteral("escape"), QByteArray("\x1b")},
        {QStringLiteral("enter"), QByteArray("\n")},
        {QStringLiteral("tab"), QByteArray("\t")},
        {QStringLiteral("backspace"), QByteArray("\x7f")},
        {QStringLiteral("up"), QByteArray("\x1b[A")},
        {QStringLiteral("down"), QByteArray("\x1b[B")},
        {QStringLiteral("right"), QByteArray("\x1b[C")},
        {QStringLiteral("left"), QByteArray("\x1b[D")},
        {QStringLiteral("home"), QByteArray("\x1b[H")},
        {QStringLiteral("end"), QByteArray("\x1b[F")},
        {QStringLiteral("delete"), QByteArray("\x1b[3~")},
        {QStringLiteral("page-up"), QByteArray("\x1b[5~")},
        {QStringLiteral("page-down"), QByteArray("\x1b[6~")},
    };
    return table;
}

// Builds the whole byte sequence before anything is sent, so one unknown key rejects the request
// and the terminal gets none of it. The keys "up" and "enter" give the escape sequence for up
// followed by a newline, in the order listed.
QByteArray LocalAPI::input(const Body& body) {
    const bool text = body.contains("text");
    // The two flags are equal when both fields are present or both are absent, so one comparison
    // refuses both cases.
    if (text == body.contains("keys")) throw inputFailure("Provide exactly one of text or keys.");
    if (text) return optionalString(body, "text", true).value_or(QString()).toUtf8();
    const QStringList names = strings(body, "keys").value_or(QStringList());
    if (names.isEmpty()) throw inputFailure("Provide at least one key.");
    QByteArray bytes;
    for (const QString& name : names) {
        const auto found = keys().constFind(name);
        if (found == keys().cend())
            throw Failure(400, QStringLiteral("key"), QStringLiteral("Unknown terminal key: %1.").arg(name));
        bytes += *found;
    }
    return bytes;
}

MCPHTTPReply LocalAPI::screen(Lane& lane) {
    const std::shared_ptr<TerminalPaneModel> terminal = lane.terminal();
    if (!terminal) throw notTerminal();
    // The answer is either the screen or a refusal. The refusal has to be ruled out first, because
    // std::get below throws on the wrong alternative.
    const std::variant<QVariantMap, TerminalAPIFailure> answer = terminal->apiScreen();
    if (const auto* refusal = std::get_if<TerminalAPIFailure>(&answer)) throw terminalFailure(*refusal);
    const QVariantMap& screen = std::get<QVariantMap>(answer);
    json lines = json::array();
    for (const QString& line : screen.value(QStringLiteral("lines")).toStringList())
        lines.push_back(line.toStdString());
    return {200,
            json{{"cols", screen.value(QStringLiteral("cols")).toInt()},
                 {"rows", screen.value(QStringLiteral("rows")).toInt()},
                 {"lines", std::move(lines)}},
            std::nullopt};
}

// The terminal is looked up before the body is read, so a session without one gets 404 even when
// its input is malformed too.
MCPHTTPReply LocalAPI::type(const Request& request, Lane& lane) {
    const std::shared_ptr<TerminalPaneModel> terminal = lane.terminal();
    if (!terminal) throw notTerminal();
    const QByteArray bytes = input(request.body());
    if (const std::optional<TerminalAPIFailure> refusal = terminal->apiInput(bytes)) throw terminalFailure(*refusal);
    return {202, json{{"id", lane.id().toStdString()}}, std::nullopt};
}
