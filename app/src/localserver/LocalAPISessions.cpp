// Sessions of the local API: a chat or terminal lane as one JSON object, its status word, and
// the creation of a new session.
#include <algorithm>

#include "agents/AgentStore.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "engines/ApprovalModeKey.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineTables.h"
#include "lanes/AgentChatStart.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "localserver/LocalAPI.h"
#include "localserver/OptionalJson.h"
#include "mcpinterface/MCPRedaction.h"
#include "panes/TerminalPaneModel.h"
#include "sessions/EngineCards.h"

namespace {

using Failure = LocalAPI::Failure;
using json = nlohmann::json;

json text(const QString& value) { return value.toStdString(); }
// Converted to UTC first, so 10:00 at +02:00 is written as 08:00 with a Z. This format has whole
// seconds only.
json date(const QDateTime& at) { return text(at.toUTC().toString(Qt::ISODate)); }

// The key tool carries the tool call's id. The reason may quote sensitive text, so it is redacted,
// and an absent reason becomes an empty summary.
json approvalObject(const ApprovalRequest& approval) {
    return {{"id", text(approval.id)},
            {"title", text(approval.toolCall.title)},
            {"tool", text(approval.toolCall.id)},
            {"summary", text(MCPRedaction::redact(approval.reason.value_or(QString())))}};
}

// The mode words a request may use, matched with case. The chosen word is later handed to
// approvalModeFromStorageKey, so each entry has to be a key that function knows.
const QStringList modeTexts{QStringLiteral("supervised"), QStringLiteral("acceptEdits"), QStringLiteral("auto"),
                            QStringLiteral("fullAccess")};

// Codex takes whatever effort is named, without a check here. For other engines the effort must be
// the id of a listed row, so an engine with no rows accepts none.
bool acceptsEffort(const Engine& engine, const QString& effort) {
    if (engine.kind == Engine::codex) return true;
    const QList<EngineEffortRow>& rows = engineEfforts(engine);
    return std::any_of(rows.begin(), rows.end(), [&](const EngineEffortRow& row) { return row.id == effort; });
}

Failure missing(const char* key) {
    return Failure(400, QStringLiteral("malformed"), QStringLiteral("Missing %1.").arg(QLatin1String(key)));
}

Failure worktreeFailure() {
    return Failure(500, QStringLiteral("worktree"), QStringLiteral("Could not create the worktree."));
}

// Watches the client's lastError while a session is made, so a failure reports its own error
// and never one left from earlier.
class ErrorWatch {
public:
    explicit ErrorWatch(CoreClient* client) : client_(client) {
        // The slot holds its own share of the flag instead of a pointer to this object. With the
        // client as context, the connection also ends when the client is destroyed.
        if (client)
            connection_ =
                QObject::connect(client, &CoreClient::lastErrorChanged, client, [set = set_] { *set = true; });
    }
    ~ErrorWatch() { QObject::disconnect(connection_); }
    // A copy would share the connection, and the first one destroyed would cut it for the other.
    ErrorWatch(const ErrorWatch&) = delete;
    ErrorWatch& operator=(const ErrorWatch&) = delete;

    // The client's error is used only if it changed during the watch and is not empty; otherwise a
    // general message stands in.
    Failure failure() const {
        const std::optional<QString> error = client_ && *set_ ? client_->lastError() : std::nullopt;
        return Failure(500, QStringLiteral("session_start"),
                       error && !error->isEmpty() ? MCPRedaction::redact(*error)
                                                  : QStringLiteral("Could not start the session."));
    }

private:
    QPointer<CoreClient> client_;
    std::shared_ptr<bool> set_ = std::make_shared<bool>(false);
    QMetaObject::Connection connection_;
};

}  // namespace

// The order of the tests is the ranking of the states: the first that holds gives the word.
QString LocalAPI::status(const Lane& lane) {
    if (const std::shared_ptr<ThreadState> chat = lane.thread()) {
        // A waiting approval outranks everything else, even a process that has exited.
        if (!chat->pendingApprovals().isEmpty()) return QStringLiteral("needs-you");
        if (chat->process().kind == ThreadState::ProcessState::exited) return QStringLiteral("exited");
        // A message on its way counts as starting although the chat's own status may still say
        // idle, so a caller polling right after a send does not take the old idle for a finished
        // turn.
        if (chat->sending() || chat->process().kind == ThreadState::ProcessState::starting)
            return QStringLiteral("starting");
        switch (chat->status().kind) {
            case ThreadState::Status::exited: return QStringLiteral("exited");
            case ThreadState::Status::starting: return QStringLiteral("starting");
            case ThreadState::Status::idle: return QStringLiteral("idle");
            case ThreadState::Status::running: return QStringLiteral("running");
        }
    }
    if (const std::shared_ptr<TerminalPaneModel> terminal = lane.terminal()) {
        // The exit code is tested first, as a terminal that has ended may still hold its session.
        if (terminal->exitCode()) return QStringLiteral("exited");
        if (terminal->session()) return QStringLiteral("running");
    }
    // Also the answer for a terminal that has neither an exit code nor a session yet.
    return QStringLiteral("starting");
}

// Builds the short form used in lists, and with details adds the counts, last text, approvals,
// error and exit. It only reads the lane, so a caller that changes it must do so first.
json LocalAPI::session(const Lane& lane, bool details) const {
    const std::shared_ptr<ThreadState> chat = lane.thread();
    const std::shared_ptr<TerminalPaneModel> terminal = lane.terminal();
    std::optional<QString> model = lane.model();
    // The model the chat is really using wins over the one stored on the lane.
    if (chat && chat->currentModel()) model = chat->currentModel();
    json agent = nullptr;
    // The lane keeps only the agent's id. The name stays null when there is no agent store or the
    // agent is no longer in it.
    if (lane.agentId && agents_)
        for (const Agent& candidate : agents_->agents())
            if (candidate.id == *lane.agentId) {
                agent = text(candidate.name);
                break;
            }
    QDateTime updated = lane.lastActivity();
    // The later of the last activity and the start of the latest turn. With activity at 10:00 and
    // a turn begun at 10:05 the result is 10:05; without a turn the creation time takes its place.
    if (chat) updated = std::max(updated, chat->turnStartedAt().value_or(lane.createdAt));
    // Whether a lane is a chat is decided by its having a thread object. A terminal reports its
    // creation time as updatedAt.
    json object = {{"id", text(lane.id())},
                   {"kind", chat ? "chat" : "terminal"},
                   {"title", text(lane.title())},
                   {"engine", text(binaryName(lane.engine()))},
                   {"model", optionalText(model)},
                   {"status", text(status(lane))},
                   {"workspace", text(lane.workspace().id)},
                   {"cwd", text(lane.cwd())},
                   {"branch", optionalText(lane.branch())},
                   {"worktree", optionalText(lane.worktreePath())},
                   {"agent", agent},
                   {"createdAt", date(lane.createdAt)},
                   {"updatedAt", date(chat ? updated : lane.createdAt)},
                   {"needsYou", chat && !chat->pendingApprovals().isEmpty()},
                   {"archived", lane.archived()}};
    if (!details) return object;
    json approvals = json::array();
    json error = nullptr;
    json exit = nullptr;
    if (chat) {
        for (const ApprovalRequest& approval : chat->pendingApprovals()) approvals.push_back(approvalObject(approval));
        if (chat->lastTurnError()) error = text(MCPRedaction::redact(*chat->lastTurnError()));
        // The process is asked before the thread status, so when both have ended the process's
        // exit code is shown.
        if (chat->process().kind == ThreadState::ProcessState::exited)
            exit = {{"code", chat->process().exitCode}, {"reason", text(chat->exitDetails())}};
        else if (chat->status().kind == ThreadState::Status::exited)
            exit = {{"code", chat->status().exitCode}, {"reason", text(chat->exitDetails())}};
    } else if (terminal) {
        // A start error hides a handback error, as only one can be reported.
        if (const std::optional<QString> failure =
                terminal->startError() ? terminal->startError() : terminal->handbackError())
            error = text(MCPRedaction::redact(*failure));
        if (terminal->exitCode()) exit = {{"code", *terminal->exitCode()}, {"reason", "Terminal exited"}};
    }
    // Terminals get the same keys with 0 and an empty text, so callers need not test the kind
    // before reading them.
    object["turnCount"] = chat ? chat->turnCount() : 0;
    // Redaction comes before the cut: cutting first could split a secret so that its remaining
    // part is no longer recognised. The end of the text is what is kept.
    object["lastAssistantText"] =
        chat ? text(MCPRedaction::lastCharacters(MCPRedaction::redact(chat->lastAssistantText()), textLimit)) : "";
    object["pendingApprovals"] = std::move(approvals);
    object["error"] = std::move(error);
    object["exit"] = std::move(exit);
    return object;
}

// Checks the whole request before anything is made, throwing on the first problem. Once the making
// has begun, failures arrive through completion instead, so a caller has to handle both ways.
void LocalAPI::create(const Body& body, Created completion) {
    if (!store_ || !client_)
        throw Failure(500, QStringLiteral("starting"), QStringLiteral("Session stores are not ready."));
    const std::optional<QString> workspaceText = optionalString(body, "workspace", false);
    if (!workspaceText) throw missing("workspace");
    // Spelled with this because the new local variable already hides the member function in its
    // own initialiser.
    const WorkspaceInfo workspace = this->workspace(*workspaceText);
    const std::optional<QString> kind = optionalString(body, "kind", false);
    if (!kind) throw missing("kind");
    if (*kind != QLatin1String("chat") && *kind != QLatin1String("terminal"))
        throw Failure(400, QStringLiteral("kind"), QStringLiteral("Kind must be chat or terminal."));
    const bool chat = *kind == QLatin1String("chat");
    const std::optional<QString> engineText = optionalString(body, "engine", false);
    if (!engineText) throw missing("engine");
    // The word shell means a plain terminal without an engine, and only for terminals; it skips
    // the installation check below.
    const bool shell = !chat && *engineText == QLatin1String("shell");
    const Engine engine = engineFromBinaryName(*engineText);
    std::optional<EngineInfo> installed;
    for (const EngineInfo& info : client_->engines())
        if (info.engine == engine) installed = info;
    if (!shell && !installed)
        throw Failure(422, QStringLiteral("engine_unavailable"),
                      QStringLiteral("Install: ") + EngineCards::install(engine));
    // A chat is never a shell, so the check above has made sure that installed holds a value here.
    if (chat && installed->threadProtocol == LaneProtocol::none)
        throw Failure(422, QStringLiteral("chat_unavailable"),
                      QStringLiteral("This engine supports terminal sessions only."));
    const QString modeText = optionalString(body, "mode", false).value_or(QStringLiteral("supervised"));
    if (!modeTexts.contains(modeText))
        throw Failure(400, QStringLiteral("mode"), QStringLiteral("Unknown approval mode."));
    const std::optional<QString> model = optionalString(body, "model", false);
    const std::optional<QString> effort = optionalString(body, "effort", false);
    const std::optional<QString> agentName = optionalString(body, "agent", false);
    const std::optional<QString> title = optionalString(body, "title", false);
    const QString prompt = optionalString(body, "prompt", true).value_or(QString());
    const bool worktree = boolean(body, "worktree").value_or(false);
    // A worktree can only be made from a Git repository, so this is refused before any lane
    // exists.
    if (worktree && !workspace.gitRoot)
        throw Failure(422, QStringLiteral("worktree"), QStringLiteral("This workspace is not a Git repository."));
    // The body is asked for the mode key itself, because modeText already holds the default and
    // cannot tell whether the caller gave one.
    if (!chat && (model || effort || agentName || body.contains("mode")))
        throw Failure(422, QStringLiteral("terminal_options"),
                      QStringLiteral("Mode, model, effort and agent are chat options."));
    if (chat && effort && !acceptsEffort(engine, *effort))
        throw Failure(422, QStringLiteral("effort"), QStringLiteral("Unsupported reasoning effort for this engine."));
    std::optional<Agent> agent;
    if (agentName) {
        QList<Agent> named;
        if (agents_)
            for (const Agent& candidate : agents_->agents())
                if (candidate.name == *agentName) named.append(candidate);
        // Agent names need not be unique, so two matches are refused just like none rather than
        // picking one.
        if (named.size() != 1)
            throw Failure(404, QStringLiteral("agent_not_found"), QStringLiteral("Expected one agent with that name."));
        if (named.first().engine != *engineText)
            throw Failure(422, QStringLiteral("agent_engine"),
                          QStringLiteral("The engine must match the named agent."));
        agent = named.first();
    }

    // Set up before any lane is started, so that an error raised during the start is seen. The
    // callback below shares it, which keeps it listening until the callback itself is gone.
    auto watch = std::make_shared<ErrorWatch>(client_);
    // The common end of every way to make a lane: a null lane becomes the watched error, a real
    // one goes on to finishCreate. Nothing is done when the API has gone meanwhile.
    const auto made = [api = QPointer<LocalAPI>(this), watch, shell, chat, title, prompt, completion](Lane* lane) {
        if (!api) return;
        if (!lane) return completion(nullptr, std::make_exception_ptr(watch->failure()));
        api->finishCreate(*lane, title, prompt, shell, chat, completion);
    };
    const ApprovalMode mode = approvalModeFromStorageKey(modeText);
    // An agent is accepted only for chats, so this branch needs no test of the kind.
    if (agent)
        return createAgentChat(*agent, workspace, worktree, mode, model, effort, prompt, title, made, completion);
    // The prompt goes along with the new lane, and finishCreate then only has to trigger the send.
    if (chat) return store_->newThreadLane(workspace, engine, prompt, worktree, mode, QString(), model, effort, made);
    if (!shell)
        return store_->newEngineTerminalLane(workspace, engine, prompt, worktree, QString(), std::nullopt, made);
    if (!worktree) {
        // A plain shell opens in the workspace folder itself. Branch and worktree path are cleared
        // so that the session reports neither.
        Lane* lane = store_->newTerminalLane(workspace, std::nullopt, workspace.path, std::nullopt);
        if (lane) {
            lane->setBranch(std::nullopt);
            lane->setWorktreePath(std::nullopt);
        }
        return made(lane);
    }
    // The worktree has to exist before the terminal, as its path is the folder the terminal opens
    // in. Without a title the worktree is named after the word terminal.
    withWorktree(workspace, title.value_or(QStringLiteral("terminal")), engine, completion,
                 [api = QPointer<LocalAPI>(this), workspace, made](const WorktreeInfo& info) {
                     if (!api || !api->store_) return;
                     Lane* lane = api->store_->newTerminalLane(workspace, std::nullopt, info.path, std::nullopt);
                     if (lane) {
                         // Recorded on the lane so that the session object shows the branch and
                         // path of the new worktree.
                         lane->setBranch(info.branch);
                         lane->setWorktreePath(info.path);
                     }
                     made(lane);
                 });
}

// Continues with then only if the worktree was made. A failure goes straight to the creation
// callback with its own worktree error and so bypasses the watched client error.
void LocalAPI::withWorktree(const WorkspaceInfo& workspace, const QString& name, const Engine& engine,
                            const Created& failed, std::function<void(const WorktreeInfo&)> then) {
    // Named by the core's own rule, so the folder and branch are the lane store's kind.
    client_->createWorktree(workspace, LaneStore::worktreeName(name, engine, QString(), workspace),
                            [failed, then = std::move(then)](std::optional<WorktreeInfo> info) {
                                if (!info) return failed(nullptr, std::make_exception_ptr(worktreeFailure()));
                                then(*info);
                            });
}

// Turns a new lane into a usable session: focus, agent, title, start, first input, save. It may
// run long after the request, so every failure in these steps is caught and handed to completion.
void LocalAPI::finishCreate(Lane& lane, const std::optional<QString>& title, const QString& prompt, bool shell,
                            bool chat, const Created& completion) {
    try {
        store_->focus(lane, LaneStore::FocusSource::pointer);
        if (lane.agentId && agents_) agents_->setSelectedAgentId(lane.agentId);
        if (title) store_->rename(lane, *title);
        if (const std::shared_ptr<TerminalPaneModel> terminal = lane.terminal()) {
            if (!client_)
                throw Failure(500, QStringLiteral("starting"), QStringLiteral("Session stores are not ready."));
            // The terminal has to be running before the prompt can be typed into it, so the start
            // comes first and a refusal ends the creation.
            if (const std::optional<TerminalAPIFailure> refusal = terminal->startForAPI(client_->core()))
                throw Failure(refusal->status, refusal->slug, refusal->message);
            // Only a shell gets its prompt typed here, with a newline so that it runs: the prompt
            // ls is sent as ls and Enter. An engine terminal was given its prompt when the lane
            // was made.
            if (shell && !prompt.isEmpty())
                if (const std::optional<TerminalAPIFailure> refusal = terminal->apiInput(prompt.toUtf8() + '\n'))
                    throw Failure(refusal->status, refusal->slug, refusal->message);
        }
        // A prompt of blanks only is not sent, and the chat then opens without a first turn.
        if (chat && !prompt.trimmed().isEmpty()) {
            const std::shared_ptr<ThreadState> state = lane.thread();
            state->send();
            if (state->lastTurnError())
                throw Failure(500, QStringLiteral("send_failed"), MCPRedaction::redact(*state->lastTurnError()));
        }
        // Saved before success is reported, so the caller gets an id only after the store was
        // asked to write the lane.
        store_->saveNow();
    } catch (...) { return completion(nullptr, std::current_exception()); }
    // Kept outside the try block: an exception from completion would otherwise be caught above and
    // completion called a second time.
    completion(&lane, nullptr);
}

// Starts a chat for a named agent, in the workspace itself or in a worktree made first. The two
// callbacks differ: made takes the lane or null, failed takes only the worktree's failure.
void LocalAPI::createAgentChat(const Agent& agent, const WorkspaceInfo& workspace, bool worktree, ApprovalMode mode,
                               const std::optional<QString>& model, const std::optional<QString>& effort,
                               const QString& prompt, const std::optional<QString>& title,
                               const std::function<void(Lane*)>& made, const Created& failed) {
    // Shared by both ways. It copies all it needs, since with a worktree it runs after this
    // function has returned.
    const auto start = [api = QPointer<LocalAPI>(this), agent, workspace, mode, model, effort, prompt,
                        made](const std::optional<WorktreeInfo>& worktree) {
        // The stores are tested again for the same reason; a null lane is then reported as a
        // failed start.
        if (!api || !api->store_ || !api->agents_) return made(nullptr);
        AgentChatStart::Options options;
        options.workspace = workspace;
        options.worktree = worktree;
        options.mode = mode;
        options.model = model;
        options.effort = effort;
        // The prompt becomes the chat's draft here and is sent later by finishCreate. A title from
        // the request is also applied there, over the one derived from the prompt.
        options.draft = prompt;
        // An empty title is the agent's default one.
        options.title = Lane::promptTitle(prompt);
        made(AgentChatStart::start(*api->store_, *api->agents_, agent, options));
    };
    if (!worktree) return start(std::nullopt);
    // Without a title the worktree takes the agent's name.
    withWorktree(workspace, title.value_or(agent.name), engineFromBinaryName(agent.engine), failed,
                 [start](const WorktreeInfo& info) { start(info); });
}
