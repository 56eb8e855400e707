/*
 * Runs the built-in tools for a calling chat against the lane and delegation stores and shapes the
 * results as JSON. callTool finds the caller, picks a branch by tool name, and either returns an
 * answer object or throws; the helpers turn delegations, sessions, transcripts and search hits
 * into the parts of that object. Text that is shortened here is redacted before the cut, and the
 * two scrub overloads clean a finished answer. The stores are held through QPointer and can
 * vanish, so callTool checks them once before its branches rely on them.
 */
#include "localserver/LocalMCPServer.h"

#include <algorithm>

#include "chatstate/ThreadState.h"
#include "delegation/DelegationStore.h"
#include "engines/EngineBinaryName.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "localserver/MCPToolTable.h"
#include "localserver/OptionalJson.h"
#include "mcpinterface/MCPRedaction.h"
#include "panes/TerminalPaneModel.h"

namespace {

using nlohmann::json;

// Counted after splitting at newlines, so output that ends in a newline spends one of the 40 on
// the empty last piece.
constexpr int outputLines = 40;
// Limits only the finished delegations of list_delegations; active and pending ones are listed
// without a cap.
constexpr int finishedListed = 10;

std::string utf8(const QString& text) { return text.toStdString(); }

// Gives a failure of the tool kind, which answerToolsCall reports as a result with isError set
// rather than as a JSON-RPC error.
LocalMCPServer::ToolFailure toolFailure(const char* text) {
    return {MCPServer::Failure::tool(QString::fromUtf8(text))};
}

// A missing key and a value that is not a string both give an empty text, so a caller that must
// tell absent from empty tests contains() itself.
QString textArgument(const json& arguments, const char* key) {
    const auto found = arguments.find(key);
    return found != arguments.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                          : QString();
}

// The end of a command's output: redacted first, so a cut never hides what the rule would catch.
QString outputTail(const QString& output) {
    // Two limits apply in turn: 100 lines are first reduced to the last 40, and those are then
    // held to answerCharacters, which matters when single lines are very long.
    QStringList lines = MCPRedaction::redact(output).split(u'\n');
    if (lines.size() > outputLines) lines = lines.mid(lines.size() - outputLines);
    return MCPRedaction::lastCharacters(lines.join(u'\n'), LocalMCPServer::answerCharacters);
}

// exit_code is null for a command that has no code, so a reader must not take a missing code for
// success.
json verificationObject(const Delegation::VerificationRun& run) {
    json commands = json::array();
    for (const Delegation::CommandRun& command : run.commands)
        commands.push_back({{"command", utf8(command.command)},
                            {"exit_code", command.code ? json(*command.code) : json(nullptr)},
                            {"timed_out", command.timedOut},
                            {"output", utf8(outputTail(command.output))}});
    return {{"round", run.round}, {"commands", std::move(commands)}};
}

// The findings are redacted as a whole and cut afterwards, in the same order as outputTail.
json reviewObject(const Delegation::Review& review) {
    return {{"engine", utf8(review.engine)},
            {"verdict", optionalText(review.verdict)},
            {"findings", utf8(MCPRedaction::lastCharacters(MCPRedaction::redact(review.findings),
                                                           LocalMCPServer::answerCharacters))}};
}

// A pending approval outranks the chat's own state, so a chat that is running but waits for the
// user reads as "awaiting approval". A lane without a chat is judged by its terminal, and one with
// neither reports "running".
QString sessionStatus(const Lane& lane) {
    if (const std::shared_ptr<ThreadState> chat = lane.thread()) {
        if (!chat->pendingApprovals().isEmpty()) return QStringLiteral("awaiting approval");
        switch (chat->status().kind) {
            case ThreadState::Status::exited: return QStringLiteral("exited");
            case ThreadState::Status::starting: return QStringLiteral("starting");
            case ThreadState::Status::idle: return QStringLiteral("idle");
            case ThreadState::Status::running: return QStringLiteral("running");
        }
    }
    const std::shared_ptr<TerminalPaneModel> terminal = lane.terminal();
    return terminal && terminal->exitCode() ? QStringLiteral("exited") : QStringLiteral("running");
}

}  // namespace

// Throws instead of returning an error object: tool failures for refusals the model can read, the
// invalid kind for an unknown name. answerToolsCall catches both and handles ask_agent before it
// gets here.
json LocalMCPServer::callTool(const QString& name, const json& arguments, const QString& laneId) {
    Lane* caller = sessionLane(laneId);
    // The branches below dereference store_, delegations_ and caller without further tests, so
    // this check has to stay ahead of them.
    if (!store_ || !delegations_ || !caller) throw toolFailure("The calling chat is no longer available.");
    DelegationStore& delegations = *delegations_;
    if (name == QLatin1String("delegate")) {
        const Delegation::Request request = MCPToolTable::request(arguments);
        Delegation proposal;
        try {
            // Starts at once only for a chat that already runs in full access; otherwise the
            // proposal waits for the user's Start.
            proposal = delegations.delegateFromTool(request, *caller);
        } catch (const DelegationRefusal& refusal) {
            // Turned into a ToolFailure so that the refusal's text reaches the chat; any other
            // exception type would end as "Internal error" in answerToolsCall.
            throw ToolFailure{Failure::tool(QString::fromUtf8(refusal.what()))};
        }
        json answer = summary(proposal);
        // Overwrites the status from summary. "starting" needs both the request's start flag and
        // the store already counting the delegation as busy; a request to start that the store
        // holds back still reads as awaiting confirmation.
        answer["status"] =
            request.start && delegations.busy().contains(proposal.id) ? "starting" : "created, awaiting confirmation";
        return answer;
    }
    if (name == QLatin1String("delegation_status")) {
        QList<Delegation> candidates;
        const QString id = textArgument(arguments, "id");
        const QString title = textArgument(arguments, "title");
        // Decided by presence, not by content: an id that is given but unknown ends in "Delegation
        // not found." and never falls back to the title.
        if (arguments.contains("id")) {
            if (const auto found = delegations.delegation(id)) candidates.append(*found);
        } else if (arguments.contains("title")) {
            QList<Delegation> fromCaller;
            for (const Delegation& delegation : delegations.delegations()) {
                // Either the delegation's own title or the title of the request it came from may
                // match.
                if (delegation.title != title && delegation.sourceRequestTitle != title) continue;
                candidates.append(delegation);
                if (delegation.sourceLaneId == laneId) fromCaller.append(delegation);
            }
            // The caller's own matches win. If two chats each have a delegation titled "Fix
            // tests", each chat gets its own; if one chat has two, both stay candidates and the
            // answer is the ambiguity failure below.
            if (!fromCaller.isEmpty()) candidates = fromCaller;
        } else {
            // Without id and title the answer is the first delegation of this chat in the store's
            // order; the break keeps the candidates at one, so this case cannot be ambiguous.
            for (const Delegation& delegation : delegations.delegations())
                if (delegation.sourceLaneId == laneId) {
                    candidates.append(delegation);
                    break;
                }
        }
        if (candidates.isEmpty()) throw toolFailure("Delegation not found.");
        if (candidates.size() > 1) throw toolFailure("Ambiguous title; use an id.");
        const Delegation& delegation = candidates.first();
        json answer = summary(delegation);
        answer["round"] = delegation.round;
        answer["last_verification"] =
            delegation.verification.isEmpty() ? json(nullptr) : verificationObject(delegation.verification.last());
        answer["last_review"] = delegation.reviews.isEmpty() ? json(nullptr) : reviewObject(delegation.reviews.last());
        return answer;
    }
    if (name == QLatin1String("list_delegations")) {
        json listed = json::array();
        QList<Delegation> finished;
        for (const Delegation& delegation : delegations.delegations()) {
            if (delegation.status.active() || delegation.pendingRequest)
                listed.push_back(summary(delegation));
            else
                finished.append(delegation);
        }
        // Newest first, and stable so that delegations created at the same moment keep the store's
        // order. With 12 finished ones, the ten newest follow the active and pending ones.
        std::stable_sort(finished.begin(), finished.end(),
                         [](const Delegation& a, const Delegation& b) { return a.createdAt > b.createdAt; });
        // QList::first(n) requires n to be within the list, hence the minimum with the list's
        // size.
        for (const Delegation& delegation : finished.first(std::min<qsizetype>(finished.size(), finishedListed)))
            listed.push_back(summary(delegation));
        return {{"delegations", std::move(listed)}};
    }
    if (name == QLatin1String("send_back")) {
        const QString id = textArgument(arguments, "id");
        const std::optional<Delegation> delegation = delegations.delegation(id);
        if (!delegation) throw toolFailure("Delegation not found.");
        // The worker lane may be gone or have no chat; chat is then null and the test below
        // refuses before anything dereferences it.
        const Lane* worker = delegations.workerLane(*delegation);
        const std::shared_ptr<ThreadState> chat = worker ? worker->thread() : nullptr;
        const Delegation::Status::Kind status = delegation->status.kind;
        // The chat's own state is tested beside the delegation's, because a worker can be running,
        // sending or waiting for approval while the delegation's status is not active. The !chat
        // test must precede those that use it.
        if (delegation->status.active() || status == Delegation::Status::merged ||
            status == Delegation::Status::discarded || delegation->pendingRequest ||
            delegations.busy().contains(delegation->id) || !chat ||
            chat->status().kind == ThreadState::Status::running || chat->sending() ||
            !chat->pendingApprovals().isEmpty())
            throw toolFailure("Worker is unavailable or busy; wait for the current round to finish.");
        delegations.sendBack(*delegation, textArgument(arguments, "message"));
        // Read again because `delegation` is a copy taken before sendBack, and its summary would
        // show the state from before the message.
        const std::optional<Delegation> after = delegations.delegation(id);
        if (!after) throw toolFailure("Delegation disappeared.");
        return summary(*after);
    }
    if (name == QLatin1String("list_sessions")) {
        json sessions = json::array();
        for (const Lane* lane : store_->mcpSessions())
            sessions.push_back({{"id", utf8(lane->id())},
                                {"title", utf8(lane->title())},
                                {"engine", utf8(binaryName(lane->engine()))},
                                {"folder", utf8(lane->cwd())},
                                {"branch", optionalText(lane->branch())},
                                {"status", utf8(sessionStatus(*lane))},
                                {"archived", lane->archived()}});
        return {{"sessions", std::move(sessions)}};
    }
    if (name == QLatin1String("session_search")) {
        // tools/call goes through searchInBackground instead; this branch does the same search
        // synchronously, blocking its caller until the search returns.
        if (!arguments.contains("query") || !searchMessages) throw toolFailure("Session search is unavailable.");
        return scrub(
            searchPayload(searchMessages(textArgument(arguments, "query"), searchSessions(), caller->agentId)));
    }
    if (name == QLatin1String("read_session")) {
        // An absent or non-string id becomes an empty text here and is left to the lookup to
        // refuse.
        const Lane* lane = store_->mcpSession(textArgument(arguments, "id"));
        if (!lane) throw toolFailure("Session not found.");
        if (lane->kind() != Lane::Kind::thread) throw toolFailure("Terminal sessions do not have a chat transcript.");
        const auto last = arguments.find("last_n");
        // last_n is read as a double and truncated, so 5.0 and 5.9 both mean 5; without a number
        // the last 20 entries are taken.
        return transcript(*lane, last != arguments.end() && last->is_number() ? int(last->get<double>()) : 20);
    }
    // The invalid kind makes answerToolsCall send error -32602 instead of a tool result.
    throw ToolFailure{Failure::invalid(QStringLiteral("Unknown tool"))};
}

json LocalMCPServer::summary(const Delegation& delegation) const {
    const Lane* worker = delegations_ ? delegations_->workerLane(delegation) : nullptr;
    // A busy text from the store replaces the status label while it is set; an empty one means the
    // label applies.
    const QString busy = delegations_ ? delegations_->busy().value(delegation.id) : QString();
    return {{"id", utf8(delegation.id)},
            {"title", utf8(delegation.title)},
            {"status", utf8(busy.isEmpty() ? delegation.status.label() : busy)},
            {"worker_lane", delegation.workerLaneId.isEmpty() ? json(nullptr) : json(utf8(delegation.workerLaneId))},
            {"branch", worker ? optionalText(worker->branch()) : json(nullptr)},
            {"worktree", worker ? optionalText(worker->worktreePath()) : json(nullptr)}};
}

// Walks the items from the newest back and prepends, so the text still reads oldest first. Only
// items that produce a line count towards `last`: for user, thought, assistant and a `last` of 2,
// both messages are kept. A `last` of zero or less gives an empty text.
json LocalMCPServer::transcript(const Lane& lane, int last) const {
    const std::shared_ptr<ThreadState> chat = lane.thread();
    if (!chat) return json::object();
    QSet<QString> waiting;
    // Collected first so that a tool call still waiting for approval is left out below, whatever
    // status it carries.
    for (const ApprovalRequest& approval : chat->pendingApprovals()) waiting.insert(approval.toolCall.id);
    QStringList lines;
    const QList<ThreadState::Item>& items = chat->items();
    for (auto item = items.crbegin(); item != items.crend() && lines.size() < last; ++item) {
        switch (item->kind) {
            case ThreadState::Item::user: lines.prepend(QStringLiteral("User: ") + item->text); break;
            case ThreadState::Item::assistant: lines.prepend(QStringLiteral("Assistant: ") + item->text); break;
            case ThreadState::Item::tool:
                // A call still in progress has no outcome to report, so only completed and failed
                // ones appear, by title alone.
                if ((item->call.status == ToolCallStatus::completed || item->call.status == ToolCallStatus::failed) &&
                    !waiting.contains(item->call.id))
                    lines.prepend(QStringLiteral("Tool: ") + item->call.title);
                break;
            case ThreadState::Item::note:
            case ThreadState::Item::thought: break;
        }
    }
    const QString text = scrub(lines.join(QStringLiteral("\n\n")));
    // Cut after scrubbing, since a token split by the cut would no longer match. `truncated`
    // speaks of this cut only, not of older items left out by `last`.
    const QString kept = MCPRedaction::lastCharacters(text, answerCharacters);
    return {{"id", utf8(lane.id())}, {"text", utf8(kept)}, {"truncated", kept.size() != text.size()}};
}

// Terminal lanes are left out because they have no chat messages to search. The result is made of
// plain values, which lets searchInBackground hand it to another thread.
QList<SearchSession> LocalMCPServer::searchSessions() const {
    QList<SearchSession> sessions;
    if (!store_) return sessions;
    for (const Lane* lane : store_->mcpSessions())
        if (lane->kind() == Lane::Kind::thread)
            sessions.append({lane->id(), lane->title(), binaryName(lane->engine()), lane->agentId});
    return sessions;
}

json LocalMCPServer::searchPayload(const QList<MessageSearchResult>& results) {
    json matches = json::array();
    for (const MessageSearchResult& result : results)
        matches.push_back({{"session_id", utf8(result.sessionId)},
                           {"title", utf8(result.title)},
                           {"engine", utf8(result.engine)},
                           {"timestamp", result.timestamp ? json(*result.timestamp) : json(nullptr)},
                           {"snippet", utf8(result.snippet)}});
    return {{"matches", std::move(matches)}};
}

QString LocalMCPServer::scrub(const QString& text) const {
    QString scrubbed = text;
    // Live tokens are replaced by exact value first, as the general rules of redact cannot know
    // them.
    for (const Credential& credential : credentials_)
        scrubbed.replace(QString::fromLatin1(credential.token), QStringLiteral("[redacted]"));
    return MCPRedaction::redact(scrubbed);
}

// Descends through objects and arrays to reach each text. Object keys are kept as they are, and
// numbers, booleans and null come back unchanged.
json LocalMCPServer::scrub(const json& value) const {
    if (value.is_string()) return utf8(scrub(QString::fromStdString(value.get<std::string>())));
    if (value.is_object()) {
        json scrubbed = json::object();
        for (const auto& [key, member] : value.items()) scrubbed[key] = scrub(member);
        return scrubbed;
    }
    if (value.is_array()) {
        json scrubbed = json::array();
        for (const json& element : value) scrubbed.push_back(scrub(element));
        return scrubbed;
    }
    return value;
}
