// Connector tools for chats: the tool list a chat is offered, shared fairly under one limit, and the
// calls it makes under each connector's write policy, with approvals, the activity log and secrets
// kept out of every failure text.
#include "connectors/ConnectorStore.h"

#include "connectors/MCPHTTPUpstream.h"
#include "lanes/Lane.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

namespace {

// Given to the chat when a check between the steps of a call finds it no longer valid, its
// connector gone, disabled or out of scope, the client missing, or the policy turned to deny.
const QString unavailable = QStringLiteral("The calling chat or connector is no longer available");
const QString unknownNamespace = QStringLiteral("Unknown connector namespace");

// A scope other than AllChats is read as a list of agent ids, so a chat without an agent id is
// admitted only by AllChats connectors.
bool admits(const Connector& connector, const std::optional<QString>& agentId) {
    if (std::holds_alternative<Connector::AllChats>(connector.scope)) return true;
    return agentId && std::get<Connector::Agents>(connector.scope).ids.contains(*agentId);
}

// The offered name must stay in the form that call() takes apart: slug "files" and tool "read"
// give "files__read". The connector's name in brackets leads the description, so that like tools
// of two connectors can be told apart.
nlohmann::json entry(const Connector& connector, const MCPToolDescriptor& tool) {
    return {{"name", (connector.slug() + QStringLiteral("__") + tool.name).toStdString()},
            {"description", (u'[' + connector.name + QStringLiteral("] ") + tool.description).toStdString()},
            {"inputSchema", tool.inputSchema},
            {"annotations", {{"readOnlyHint", tool.readOnly}}}};
}

}  // namespace

// Gives done one JSON array of at most limit tools. Candidates are fixed first, each gets a
// ready() attempt, and a failed attempt only counts as ended: whatever tools_ then holds for that
// connector is listed.
void ConnectorStore::listedTools(const std::optional<QString>& agentId, int limit,
                                 std::function<void(nlohmann::json)> done) {
    QStringList candidates;
    for (const Connector& connector : std::as_const(connectors_))
        if (connector.enabled && admits(connector, agentId)) candidates.append(connector.id);
    // One more than the attempts: two candidates start at 3. The extra count is held until the
    // loop below has started them all, so a callback that runs at once cannot finish the list
    // early, and an empty candidate list still reaches done.
    auto waiting = std::make_shared<qsizetype>(candidates.size() + 1);
    QPointer<ConnectorStore> self(this);
    const auto attemptEnded = [self, waiting, candidates, agentId, limit, done] {
        if (--*waiting > 0) return;
        nlohmann::json entries = nlohmann::json::array();
        if (!self) return done(entries);
        // Looked up again by id, since a connector may have been removed, disabled or given
        // another scope while the attempts ran.
        QList<const Connector*> kept;
        for (const QString& id : candidates)
            if (const Connector* connector = self->find(id);
                connector && connector->enabled && admits(*connector, agentId))
                kept.append(connector);
        for (qsizetype index = 0; index < kept.size(); ++index) {
            const Connector& connector = *kept[index];
            // What is left of the limit is divided among the connectors still to come, so a short
            // list passes its unused share on. With limit 10 and lists of 2, 8 and 8 tools, the
            // shares are 10/3 = 3 (2 taken), 8/2 = 4 and 4/1 = 4, which makes 10.
            const qsizetype share = (limit - qsizetype(entries.size())) / std::max<qsizetype>(1, kept.size() - index);
            const QList<MCPToolDescriptor> tools = self->tools_.value(connector.id);
            // The lower bound turns a negative limit into no tools; the upper one keeps the index
            // inside the list.
            const qsizetype taken = std::clamp<qsizetype>(share, 0, tools.size());
            for (qsizetype position = 0; position < taken; ++position)
                entries.push_back(entry(connector, tools[position]));
            // The note goes on the connector's own last entry, for instance "(4 of 8)". Without
            // taken > 0, back() would be another connector's entry or would read an empty array.
            if (taken > 0 && taken < tools.size())
                entries.back()["description"] = entries.back()["description"].get<std::string>() +
                                                QStringLiteral(" _note: Tool list truncated (%1 of %2).")
                                                    .arg(taken)
                                                    .arg(tools.size())
                                                    .toStdString();
        }
        done(entries);
    };
    // Every attempt runs at once; the list is made when the last one has ended.
    for (const QString& id : std::as_const(candidates))
        ready(id, false, false, std::nullopt,
              [attemptEnded](const MCPResult<QList<MCPToolDescriptor>>&) { attemptEnded(); });
    // Releases the extra count; with no candidates this is the call that runs done.
    attemptEnded();
}

// Only the three names are redacted here. The outcome is logged as given, so an error text must
// already be free of secrets when it is passed in.
void ConnectorStore::recordCall(const QString& connector, const QString& tool, const QString& laneTitle,
                                ConnectorCall::Outcome outcome) {
    // One keyring read for the entry's three texts.
    const QStringList texts = redactedAll({connector, tool, laneTitle});
    audit_->record(ConnectorCall::make(texts[0], texts[1], texts[2], std::move(outcome)));
}

// Runs one tool call in steps: find the connector by slug, get its tools through ready(), apply
// the write policy, wait for an approval if the policy asks for one, then send the call in run.
// Each wait may outlast the chat, the connector or the store, so the steps check again instead of
// keeping pointers.
void ConnectorStore::call(const QString& name, const nlohmann::json& args, const Lane& lane,
                          std::function<bool()> valid, CallDone done) {
    // The first separator counts, so a tool name may contain one itself: "files__read__all" is
    // tool "read__all" of "files".
    const qsizetype split = name.indexOf(QLatin1String("__"));
    if (split < 0) return done(MCPServer::Failure::invalid(unknownNamespace));
    const QString space = name.left(split);
    const QString toolName = name.mid(split + 2);
    // Taken out of the lane now because the callbacks below run later, when the reference may no
    // longer be valid.
    const QString laneId = lane.id();
    const std::optional<QString> agentId = lane.agentId;
    const QString laneTitle = lane.title();
    const Connector* found = nullptr;
    for (const Connector& connector : std::as_const(connectors_)) {
        // A disabled or out-of-scope connector gets the same answer as an unknown one, so the chat
        // does not learn that it exists.
        if (connector.slug() == space && connector.enabled && admits(connector, agentId)) {
            found = &connector;
            break;
        }
    }
    if (!found) return done(MCPServer::Failure::invalid(unknownNamespace));
    const QString id = found->id;
    const QString connectorName = found->name;
    // Started before ready(), so the time logged for a successful call includes connecting and any
    // wait for approval.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QPointer<ConnectorStore> self(this);

    // Every failure that is not already the server's answer is audited with its safe text.
    const auto fail = [self, connectorName, toolName, laneTitle, done](const MCPClientError& error) {
        // Without the store there is nothing to redact or log with, so a fixed text is the answer.
        if (!self) return done(MCPServer::Failure::tool(QStringLiteral("Connector request failed")));
        const QString text = self->safeError(error);
        self->recordCall(connectorName, toolName, laneTitle, ConnectorCall::Error{text});
        done(MCPServer::Failure::tool(text));
    };
    // The connector as stored now, if the chat may still use it.
    const auto stillAvailable = [self, id, agentId, valid]() -> const Connector* {
        if (!self || !valid()) return nullptr;
        const Connector* connector = self->find(id);
        return connector && connector->enabled && admits(*connector, agentId) ? connector : nullptr;
    };
    // The last step, entered directly for read-only or allowed tools and after approval for the
    // others. An approval can wait for long, so availability is checked again, and a policy
    // changed to deny in the meantime still stops a write.
    const auto run = [self, id, toolName, args, connectorName, laneTitle, started, stillAvailable, fail,
                      done](bool readOnly) {
        const Connector* connector = stillAvailable();
        if (!connector || (!readOnly && connector->writePolicy == Connector::WritePolicy::deny) ||
            !self->clients_.contains(id))
            return fail(MCPClientError::message(unavailable));
        // Held weakly, and compared in the callback with the client then in use, so that a late
        // failure of a replaced client does not mark the new connection as failed.
        QPointer<MCPUpstream> client = self->clients_.value(id);
        client->callTool(
            toolName, args,
            [self, id, client, connectorName, toolName, laneTitle, started, fail,
             done](MCPResult<nlohmann::json> result) {
                if (!self) return done(MCPServer::Failure::tool(QStringLiteral("Connector request failed")));
                if (!result.ok()) {
                    // A JSON-RPC error object fails this call alone: the connection itself is sound.
                    if (result.error().kind != MCPClientError::Kind::RpcError && client &&
                        self->clients_.value(id) == client) {
                        self->setStatus(id, result.error().kind == MCPClientError::Kind::NeedsSignIn
                                                ? Status::of(Status::Kind::needsSignIn)
                                                : Status::failed(self->safeError(result.error())));
                        // remove() tells whether a list was there, so the signal is sent only when
                        // the offered tools change.
                        if (self->tools_.remove(id)) emit self->toolsChanged();
                        // Once the client is out of the map, other calls failing on it no longer
                        // match the comparison above and leave the status alone.
                        if (qobject_cast<MCPHTTPUpstream*>(client.data())) {
                            self->clients_.remove(id);
                            client->retire();
                        }
                    }
                    return fail(result.error());
                }
                // The request succeeded but the tool reports a failure. The chat gets the redacted
                // result, while the log gets a fixed text without the server's words. A missing or
                // non-boolean flag counts as success.
                const auto flagged = result.value().find("isError");
                if (flagged != result.value().end() && flagged->is_boolean() && flagged->get<bool>()) {
                    self->recordCall(connectorName, toolName, laneTitle,
                                     ConnectorCall::Error{QStringLiteral("Upstream tool reported an error")});
                    return done(self->redactErrorResult(result.value()));
                }
                self->recordCall(connectorName, toolName, laneTitle, ConnectorCall::Ok{started->elapsed()});
                done(std::move(result.value()));
            });
    };

    ready(id, false, false, std::nullopt,
          [self, id, toolName, args, laneId, connectorName, laneTitle, stillAvailable, run, fail,
           done](MCPResult<QList<MCPToolDescriptor>> tools) {
              if (!self) return done(MCPServer::Failure::tool(QStringLiteral("Connector request failed")));
              if (!tools.ok()) return fail(tools.error());
              const auto tool =
                  std::find_if(tools.value().cbegin(), tools.value().cend(),
                               [&toolName](const MCPToolDescriptor& candidate) { return candidate.name == toolName; });
              // Answered directly, without an entry in the activity log, like an unknown
              // namespace.
              if (tool == tools.value().cend())
                  return done(MCPServer::Failure::invalid(QStringLiteral("Unknown connector tool")));
              const bool readOnly = tool->readOnly;
              const Connector* connector = stillAvailable();
              if (!connector) return fail(MCPClientError::message(unavailable));
              // Read-only tools pass under any policy, even deny. For the rest, allow runs at
              // once, deny refuses, and what remains waits for an approval.
              if (readOnly || connector->writePolicy == Connector::WritePolicy::allow) return run(readOnly);
              if (connector->writePolicy == Connector::WritePolicy::deny) {
                  self->recordCall(connectorName, toolName, laneTitle, ConnectorCall::Denied{});
                  return done(MCPServer::Failure::tool(QStringLiteral("Write tools are disabled for ") + connectorName +
                                                       QStringLiteral(" in Ormiva Settings \u203A Connectors")));
              }
              // The fresh id is the key that ties together the entries in pending_, decisions_,
              // timeouts_ and seenApprovals_.
              const ConnectorApproval approval{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), laneId,
                                               *connector, toolName, args};
              // Stored before pendingChanged is emitted: markApprovalSeen() and resolve() ignore
              // an id that has no decision, so a listener acting at once would otherwise be lost.
              self->decisions_.insert(
                  approval.id, [self, connectorName, toolName, laneTitle, run, fail, done](MCPResult<bool> decision) {
                      if (!self) return done(MCPServer::Failure::tool(QStringLiteral("Connector request failed")));
                      if (!decision.ok()) return fail(decision.error());
                      if (decision.value()) return run(false);
                      self->recordCall(connectorName, toolName, laneTitle, ConnectorCall::Denied{});
                      done(MCPServer::Failure::tool(QStringLiteral("Connector call denied")));
                  });
              self->pending_.append(approval);
              emit self->pendingChanged();
              // One single-shot timer per approval; resolving it cancels (deletes) the timer.
              auto* timer = new QTimer(self);
              timer->setSingleShot(true);
              const QString approvalId = approval.id;
              QObject::connect(timer, &QTimer::timeout, self, [self, approvalId] {
                  // A timeout resolves as an error, so it reaches fail and is logged as an error,
                  // not as a denial.
                  self->resolve(approvalId, MCPClientError::message(QStringLiteral("Approval timed out")));
              });
              QPointer<QTimer> watched(timer);
              self->timeouts_.insert(approvalId, std::make_shared<ConnectorTask>([watched] {
                                         if (!watched) return;
                                         watched->stop();
                                         // Deleted later because the cancel may come from the
                                         // timer's own timeout signal, through resolve(); deleting
                                         // it there would destroy the sender while it is still
                                         // emitting.
                                         watched->deleteLater();
                                     }));
              // Integer division to whole milliseconds: 90,000,000,000 ns become 90,000 ms.
              timer->start(std::chrono::milliseconds(self->approvalTimeoutNanoseconds_ / 1'000'000));
          });
}

// Both the user's decision and the timeout end here. Whichever comes first takes the decision out,
// and a later one finds nothing and returns, so the waiting call is answered once.
void ConnectorStore::resolve(const QString& approvalId, const MCPResult<bool>& result) {
    const auto decision = decisions_.constFind(approvalId);
    if (decision == decisions_.constEnd()) return;
    // Copied first, since the erase destroys the stored callback.
    const MCPDone<bool> waiting = *decision;
    decisions_.erase(decision);
    if (const std::shared_ptr<ConnectorTask> timeout = timeouts_.take(approvalId)) timeout->cancel();
    pending_.removeIf([&approvalId](const ConnectorApproval& approval) { return approval.id == approvalId; });
    seenApprovals_.remove(approvalId);
    emit pendingChanged();
    // Called last, when the approval is gone from all four collections, because it may start the
    // tool call or answer the chat at once.
    waiting(result);
}

// Repeats and ids already resolved are ignored, so the set holds only waiting approvals and the
// signal marks a real change.
void ConnectorStore::markApprovalSeen(const QString& approvalId) {
    if (seenApprovals_.contains(approvalId) || !decisions_.contains(approvalId)) return;
    seenApprovals_.insert(approvalId);
    emit approvalSeenChanged();
}

void ConnectorStore::decide(const QString& approvalId, bool allow, bool always) {
    // Allowing needs an approval that was marked as seen; denying works at any time.
    if (allow && !approvalSeen(approvalId)) return;
    if (allow && always) {
        const auto approval =
            std::find_if(pending_.cbegin(), pending_.cend(),
                         [&approvalId](const ConnectorApproval& waiting) { return waiting.id == approvalId; });
        // If the connector was removed meanwhile, no policy is saved; the approval still resolves,
        // and run then answers that the connector is unavailable.
        if (approval != pending_.cend() && find(approval->connector.id)) {
            // The new policy is set on a copy and saved before the call is released, so a failed
            // save does not let the call through.
            QList<Connector> edited = connectors_;
            for (Connector& connector : edited)
                if (connector.id == approval->connector.id) connector.writePolicy = Connector::WritePolicy::allow;
            try {
                persist(edited);
            } catch (const MCPClientError&) {
                // The approval keeps waiting; persist left its failure in error().
                return;
            }
        }
    }
    resolve(approvalId, allow);
}

// Walks the result recursively and redacts string values at any depth, keeping its shape: with
// "abc" as a known secret, {"text": "bad key abc"} becomes {"text": "bad key [redacted]"}. Member
// names stay as they are.
nlohmann::json ConnectorStore::redactErrorResult(const nlohmann::json& value) {
    if (value.is_string()) return redacted(QString::fromStdString(value.get<std::string>())).toStdString();
    if (value.is_object()) {
        nlohmann::json object = nlohmann::json::object();
        for (auto member = value.begin(); member != value.end(); ++member)
            object[member.key()] = redactErrorResult(*member);
        return object;
    }
    if (value.is_array()) {
        nlohmann::json list = nlohmann::json::array();
        for (const nlohmann::json& element : value) list.push_back(redactErrorResult(element));
        return list;
    }
    // Numbers, booleans and null pass unchanged.
    return value;
}
