// The route table of the local API and the routes of the status, engines, workspaces and
// sessions: list, detail, archive, messages, interrupt, focus, approvals and transcript.
#include <QFile>
#include <unistd.h>

#include "agents/AgentStore.h"
#include "bridge/CoreProxies.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "engines/EngineBinaryName.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "localserver/LocalAPI.h"
#include "localserver/LocalAPIInbox.h"
#include "localserver/LocalMCPServer.h"
#include "mcpinterface/MCPRedaction.h"
#include "panes/TerminalPaneModel.h"

namespace {

using Failure = LocalAPI::Failure;
using json = nlohmann::json;

// Observed by the main window, which comes to the front.
constexpr const char* focusNotice = "qv.localAPIFocus";

// The 404s here share the slug not_found, so a caller can tell a missing session from a missing
// endpoint by the message alone.
Failure notFound(const char* message) { return Failure(404, QStringLiteral("not_found"), QString::fromUtf8(message)); }
Failure endpointNotFound() { return notFound("Endpoint not found."); }
Failure clientNotReady() {
    return Failure(500, QStringLiteral("starting"), QStringLiteral("The core client is not ready."));
}

// A reply carries either an object or an array: the object goes in the second member with a status
// of the caller's choice, the array in the third with status 200.
MCPHTTPReply object(int status, json body) { return {status, std::move(body), std::nullopt}; }
MCPHTTPReply array(json value) { return {200, std::nullopt, std::move(value)}; }
json sessionId(const Lane& lane) { return {{"id", lane.id().toStdString()}}; }

}  // namespace

// Picks the handler from the path and method. What is wrong at once is thrown as a Failure before
// completion is called, so the caller has to catch it; work that finishes later turns its own
// failures into replies.
void LocalAPI::route(const Request& request, const Completion& completion) {
    if (!store_)
        throw Failure(500, QStringLiteral("starting"), QStringLiteral("Ormiva is still attaching its session stores."));
    // Empty parts are dropped, so /a/b/sessions/42 gives four pieces, with the resource at index 2
    // and the session id at index 3. The split would also hide a trailing slash, which is why the
    // next line looks for one in the path itself.
    const QStringList pieces = request.path.split(u'/', Qt::SkipEmptyParts);
    if (pieces.size() < 3 || request.path.endsWith(u'/')) throw endpointNotFound();
    const QString& resource = pieces[2];
    // Routines leave before the method is looked at, because they answer a method other than GET
    // with their own 405, where the other resources give a 404.
    if (resource == QLatin1String("routines")) return completion(routines(request, pieces));
    if (request.method == QLatin1String("GET") && pieces.size() == 3) {
        if (resource == QLatin1String("status")) return completion(statusObject());
        if (resource == QLatin1String("engines")) return completion(engines());
        if (resource == QLatin1String("workspaces")) return completion(workspaces());
        if (resource == QLatin1String("sessions")) return completion(sessions(request));
    }
    // What is left for the other resources is a wrong method or extra path parts, and both count
    // as an unknown endpoint.
    if (resource != QLatin1String("sessions")) throw endpointNotFound();
    // GET on the plain list has been answered above, so among three-part paths only POST is
    // accepted here, and it makes a new session.
    if (pieces.size() == 3) {
        if (request.method != QLatin1String("POST")) throw notFound("Session not found.");
        // The lane may be made long after this call returns, so the API is held weakly and looked
        // at again before it describes the lane. The error case needs no API object.
        return create(request.body(),
                      [api = QPointer<LocalAPI>(this), completion](Lane* lane, std::exception_ptr error) {
                          if (error) return completion(reply(error));
                          if (api) completion(object(201, api->session(*lane, false)));
                      });
    }
    Lane* lane = store_->mcpSession(pieces[3]);
    if (!lane) throw notFound("Session not found.");
    sessionRoute(request, pieces, *lane, completion);
}

// The number of pieces selects the level: four is the session itself, five an action on it, six an
// approval of it. The lane reference is good for this call only; handlers that finish later keep
// its id and look it up again.
void LocalAPI::sessionRoute(const Request& request, const QStringList& pieces, Lane& lane,
                            const Completion& completion) {
    const QString& method = request.method;
    const bool get = method == QLatin1String("GET");
    const bool post = method == QLatin1String("POST");
    if (pieces.size() == 4) {
        // The detailed form includes the last assistant text, so a chat whose history is still
        // unread has that answer fetched first.
        if (get)
            return afterStoredAnswer(lane, completion, [completion](LocalAPI& api, Lane& shown) {
                completion(object(200, api.session(shown, true)));
            });
        // DELETE archives the lane, and the reply is then built from that same lane, so archiving
        // has to leave the object alive.
        if (method == QLatin1String("DELETE")) {
            store_->archive(lane);
            return completion(object(200, session(lane, false)));
        }
        throw endpointNotFound();
    }
    const QString& action = pieces[4];
    if (pieces.size() == 5) {
        if (post && action == QLatin1String("messages")) return completion(sendMessage(request, lane));
        // The request is copied into the callback because the wait may begin after this call has
        // returned.
        if (get && action == QLatin1String("wait"))
            return afterStoredAnswer(lane, completion, [request, completion](LocalAPI& api, Lane& shown) {
                api.wait(request, shown, completion);
            });
        if (get && action == QLatin1String("transcript")) return transcriptOnceRead(request, lane, completion);
        if (post && action == QLatin1String("interrupt")) return completion(interrupt(lane));
        if (post && action == QLatin1String("focus")) return completion(focus(lane));
        if (post && action == QLatin1String("input")) return completion(type(request, lane));
        if (get && action == QLatin1String("screen")) return completion(screen(lane));
    }
    // The approval id is the sixth piece, as in /a/b/sessions/42/approvals/7, where pieces[5] is
    // 7.
    if (pieces.size() == 6 && post && action == QLatin1String("approvals"))
        return completion(decide(request, pieces[5], lane));
    throw endpointNotFound();
}

MCPHTTPReply LocalAPI::statusObject() const {
    if (!client_) throw clientNotReady();
    // Archived lanes stay in the store's list, so they are skipped here to count the open ones.
    int live = 0;
    for (const Lane* lane : store_->mcpSessions())
        if (!lane->archived()) ++live;
    // The uptime is elapsed nanoseconds turned into seconds, so 2500000000 gives 2.5; a negative
    // value is raised to zero.
    return object(200, {{"app", "Ormiva"},
                        {"version", version().toStdString()},
                        {"pid", ::getpid()},
                        {"uptimeSeconds", std::max(0.0, double(started_.nsecsElapsed()) / 1e9)},
                        {"workspaces", client_->workspaces().size()},
                        {"sessions", live}});
}

// Merges two lists: the engines the app knows come first in their own order, then those that only
// the client reports. An engine is installed when the client reports it.
MCPHTTPReply LocalAPI::engines() const {
    if (!client_) throw clientNotReady();
    QList<Engine> listed = knownEngines();
    for (const EngineInfo& info : client_->engines())
        if (!listed.contains(info.engine)) listed.append(info.engine);
    json answer = json::array();
    for (const Engine& engine : listed) {
        const QString name = binaryName(engine);
        // The record is copied out of the loop; if the client lists an engine twice, the later
        // record is the one used.
        std::optional<EngineInfo> installed;
        for (const EngineInfo& info : client_->engines())
            if (info.engine == engine) installed = info;
        // Three outcomes are possible: true, false, or null when the client has no record for this
        // engine or the record is in neither of the two states.
        json signedIn = nullptr;
        if (const auto auth = client_->auth().constFind(name); auth != client_->auth().cend()) {
            if (auth->is<AuthStatus::signedIn>()) signedIn = true;
            if (auth->is<AuthStatus::signedOut>()) signedIn = false;
        }
        // An engine that is not installed keeps an empty list. An installed one can always run in
        // a terminal, and offers chat only when it has a thread protocol.
        json kinds = json::array();
        if (installed)
            kinds = installed->threadProtocol == LaneProtocol::none ? json{"terminal"} : json{"chat", "terminal"};
        answer.push_back({{"id", name.toStdString()},
                          {"name", displayName(engine).toStdString()},
                          {"installed", installed.has_value()},
                          {"signedIn", signedIn},
                          {"kinds", kinds}});
    }
    return array(std::move(answer));
}

MCPHTTPReply LocalAPI::workspaces() const {
    if (!client_) throw clientNotReady();
    json answer = json::array();
    // A workspace outside Git still has the gitRoot key, with null as its value.
    for (const WorkspaceInfo& workspace : client_->workspaces())
        answer.push_back({{"id", workspace.id.toStdString()},
                          {"name", workspace.name.toStdString()},
                          {"path", workspace.path.toStdString()},
                          {"gitRoot", workspace.gitRoot ? json(workspace.gitRoot->toStdString()) : json(nullptr)}});
    return array(std::move(answer));
}

// All filters are checked before the first lane is read, so a bad value fails even when there are
// no sessions. A lane must pass every filter given.
MCPHTTPReply LocalAPI::sessions(const Request& request) const {
    const auto value = [&](const char* name) { return request.item(name); };
    const std::optional<QString> kind = value("kind");
    if (kind && *kind != QLatin1String("chat") && *kind != QLatin1String("terminal"))
        throw Failure(400, QStringLiteral("kind"), QStringLiteral("Kind must be chat or terminal."));
    // These are the words the status function returns for a lane; a new word there has to be added
    // here too, or filtering by it is refused.
    static const QStringList words{QStringLiteral("starting"), QStringLiteral("idle"), QStringLiteral("running"),
                                   QStringLiteral("needs-you"), QStringLiteral("exited")};
    const std::optional<QString> status = value("status");
    if (status && !words.contains(*status))
        throw Failure(400, QStringLiteral("status"), QStringLiteral("Unknown session status."));
    // Without this argument, or with 0, archived lanes are left out. With 1 they are added to the
    // open ones, not shown alone.
    const std::optional<QString> archived = value("archived");
    if (archived && *archived != QLatin1String("0") && *archived != QLatin1String("1"))
        throw Failure(400, QStringLiteral("archived"), QStringLiteral("Archived must be 0 or 1."));
    std::optional<QString> workspaceId;
    // The argument is resolved to a workspace id once, so the loop compares ids only.
    if (const std::optional<QString> argument = value("workspace")) workspaceId = workspace(*argument).id;
    json answer = json::array();
    for (const Lane* lane : store_->mcpSessions()) {
        if (lane->archived() && archived != QLatin1String("1")) continue;
        if (workspaceId && lane->workspace().id != *workspaceId) continue;
        // Compares two yes-or-no answers: for kind=terminal the left side is false, so a chat
        // lane, where the right side is true, is skipped and a terminal lane stays.
        if (kind && (*kind == QLatin1String("chat")) != (lane->kind() == Lane::Kind::thread)) continue;
        // The class name is needed because the local variable status hides the function.
        if (status && LocalAPI::status(*lane) != *status) continue;
        answer.push_back(session(*lane, false));
    }
    return array(std::move(answer));
}

// Sends through the chat's own composer by swapping in the request's text and files, sending, and
// putting the user's back. Every check on the request comes before the swap, so a refused request
// never touches the composer.
MCPHTTPReply LocalAPI::sendMessage(const Request& request, Lane& lane) {
    const std::shared_ptr<ThreadState> chat = lane.thread();
    if (!chat) throw notFound("Terminal sessions do not accept chat messages.");
    // A pending approval also means the turn is not over, so it blocks a new message just as a
    // running turn does.
    if (chat->sending() || chat->status().kind == ThreadState::Status::running || !chat->pendingApprovals().isEmpty())
        throw Failure(409, QStringLiteral("running"),
                      QStringLiteral("Wait for the current turn before sending another message."));
    const std::optional<QString> text = optionalString(request.body(), "text", false);
    if (!text) throw Failure(400, QStringLiteral("malformed"), QStringLiteral("Missing text."));
    const QStringList attachments = strings(request.body(), "attachments").value_or(QStringList());
    // A relative path would be resolved against the app's working directory, not the caller's, so
    // it is refused. Readability is tested for the app's own process, and one bad path refuses the
    // whole message.
    for (const QString& path : attachments)
        if (!path.startsWith(u'/') || ::access(QFile::encodeName(path).constData(), R_OK) != 0)
            throw Failure(422, QStringLiteral("attachment"),
                          QStringLiteral("Attachment paths must be absolute and readable."));
    // The message leaves through the composer's one road; what the user was writing there stays.
    const QString draft = chat->draft();
    const QStringList files = chat->attachments();
    // The item count before sending is the yardstick for whether the chat took the message.
    const qsizetype items = chat->items().size();
    chat->setDraft(*text);
    chat->setAttachments(attachments);
    chat->send();
    // The user's draft and files go back before the outcome is checked, since a throw below would
    // otherwise leave the request's text in the composer.
    chat->setDraft(draft);
    chat->setAttachments(files);
    if (const std::optional<QString> error = chat->lastTurnError())
        throw Failure(500, QStringLiteral("send_failed"), MCPRedaction::redact(*error));
    // The message counts as accepted if a send is under way or the transcript changed length. With
    // 12 items before, 12 after and nothing being sent, it was dropped without an error.
    if (!chat->sending() && chat->items().size() == items)
        throw Failure(500, QStringLiteral("send_failed"), QStringLiteral("The chat did not accept the message."));
    // 202 because the turn goes on after this reply; the caller follows it through the wait or
    // detail route.
    return object(202, sessionId(lane));
}

MCPHTTPReply LocalAPI::interrupt(Lane& lane) {
    if (const std::shared_ptr<ThreadState> chat = lane.thread()) {
        // A chat that has no engine thread has nothing to stop, and the request still succeeds.
        if (const std::shared_ptr<AgentThread> thread = chat->thread()) thread->interrupt();
    } else if (const std::shared_ptr<TerminalPaneModel> terminal = lane.terminal()) {
        // Byte 3 is what Ctrl+C sends in a terminal. A refusal from the terminal brings its own
        // status and slug, which are passed on unchanged.
        if (const std::optional<TerminalAPIFailure> refusal = terminal->apiInput(QByteArray(1, '\x03')))
            throw Failure(refusal->status, refusal->slug, refusal->message);
    }
    return object(200, sessionId(lane));
}

MCPHTTPReply LocalAPI::focus(Lane& lane) {
    store_->focus(lane, LaneStore::FocusSource::pointer);
    // A lane without an agent leaves the current agent selection as it is.
    if (lane.agentId && agents_) agents_->setSelectedAgentId(lane.agentId);
    // Posted last, so the lane and agent are already selected when the window comes forward.
    CommandBus::shared().post(QLatin1String(focusNotice));
    return object(200, session(lane, false));
}

// Only approvals still pending can be answered: an id that was already decided, an unknown id and
// a terminal session all give the same 404.
MCPHTTPReply LocalAPI::decide(const Request& request, const QString& approvalId, Lane& lane) {
    const std::shared_ptr<ThreadState> chat = lane.thread();
    std::optional<ApprovalRequest> approval;
    // The match is copied, because a delivered decision removes the approval from the list it was
    // found in.
    if (chat)
        for (const ApprovalRequest& pending : chat->pendingApprovals())
            if (pending.id == approvalId) approval = pending;
    if (!approval) throw notFound("Approval not found.");
    const std::optional<QString> text = optionalString(request.body(), "decision", false);
    if (!text) throw Failure(400, QStringLiteral("malformed"), QStringLiteral("Missing decision."));
    // The starting value stands only for the word deny; any other unlisted word throws below, so a
    // misspelt allow is reported rather than taken as a denial.
    ApprovalDecision decision = ApprovalDecision::deny;
    if (*text == QLatin1String("allow"))
        decision = ApprovalDecision::allowOnce;
    else if (*text == QLatin1String("allow_session"))
        decision = ApprovalDecision::allowForSession;
    else if (*text != QLatin1String("deny"))
        throw Failure(400, QStringLiteral("decision"),
                      QStringLiteral("Decision must be allow, allow_session or deny."));
    // Checked after the body, so a malformed decision gets its 400 even while the app is starting.
    if (!client_ || !inbox_) throw Failure(500, QStringLiteral("starting"), QStringLiteral("The Inbox is not ready."));
    if (!inbox_->decide(lane, *approval, decision, *client_, QStringLiteral("ormiva")))
        throw Failure(500, QStringLiteral("approval_failed"), QStringLiteral("Could not resolve the approval."));
    // Read after the decision, so the approval just answered is no longer among the pending ones
    // in the reply.
    return object(200, session(lane, true));
}

// Runs the callback either at once, where its exceptions reach the caller, or after the read,
// where they become replies. A callback must therefore work in both cases and use only the lane it
// is handed.
void LocalAPI::afterStoredAnswer(Lane& lane, const Completion& completion,
                                 std::function<void(LocalAPI& api, Lane& shown)> then) {
    const std::shared_ptr<ThreadState> chat = lane.thread();
    // A chat not shown since the restore has its last answer read for itself, off the main
    // thread, without applying the rest of its history in the window.
    if (!chat || !chat->historyDeferred() || chat->storedLastAnswerKnown() || !client_) return then(*this, lane);
    // The chat is held weakly and the lane by id, since both can go away while the core reads.
    client_->readLastAnswer(chat->config().persistKey.value_or(QString()),
                            [api = QPointer<LocalAPI>(this), laneId = lane.id(),
                             weak = std::weak_ptr<ThreadState>(chat), completion,
                             then = std::move(then)](const CoreResult<QString>& read) {
                                // A failed read stores nothing, and the request still goes on with
                                // what the chat already has.
                                if (const std::shared_ptr<ThreadState> chat = weak.lock(); chat && read.value)
                                    chat->setStoredLastAnswer(*read.value);
                                // The route call has returned by now, so nobody above would catch
                                // a Failure; it has to become a reply here.
                                try {
                                    if (!api || !api->store_) throw clientNotReady();
                                    Lane* shown = api->store_->mcpSession(laneId);
                                    if (!shown) throw notFound("Session not found.");
                                    then(*api, *shown);
                                } catch (...) { completion(reply(std::current_exception())); }
                            });
}

void LocalAPI::transcriptOnceRead(const Request& request, const Lane& lane, const Completion& completion) {
    const std::shared_ptr<ThreadState> chat = lane.thread();
    // A terminal has no history to read, so it goes straight to the transcript function, which
    // refuses it with a 404.
    if (!chat) return completion(transcript(request, lane));
    // A chat not shown since the restore has its stored history read off the main thread first.
    const auto removed = [completion] {
        // Serves two cases: the history read calling its second callback, and the lane no longer
        // being found once the read is done.
        completion(reply(std::make_exception_ptr(notFound("The session was removed while its history was read."))));
    };
    chat->afterHistory(
        [api = QPointer<LocalAPI>(this), request, laneId = lane.id(), completion, removed] {
            // Looked up again by id, as the lane may have been removed during the read.
            const Lane* now = api && api->store_ ? api->store_->mcpSession(laneId) : nullptr;
            if (!now) return removed();
            try {
                completion(api->transcript(request, *now));
            } catch (...) { completion(reply(std::current_exception())); }
        },
        removed);
}

MCPHTTPReply LocalAPI::transcript(const Request& request, const Lane& lane) const {
    if (lane.kind() != Lane::Kind::thread) throw notFound("Terminal sessions do not have a chat transcript.");
    if (!client_) throw clientNotReady();
    // Without the argument the last 20 entries are asked for; the bounds 1 and 1000 keep the value
    // well inside an int for the cast below.
    const std::int64_t count = integer(request.item("last"), 20, 1, 1000);
    // The transcript is built by the MCP server object, so its shape is decided there. The cast
    // gives null for a missing server as well as for one of another type, and both are answered as
    // not ready.
    const auto* server = qobject_cast<const LocalMCPServer*>(client_->mcpServer());
    if (!server) throw clientNotReady();
    return object(200, server->transcript(lane, int(count)));
}
