#pragma once

// The core's enumerations with payloads: one record per case, named as the case,
// in declaration order.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "boundary/BoundaryEnums.h"
#include "boundary/BoundaryRecords.h"
#include "boundary/BoundaryValue.h"

namespace thread_event_cases {
struct started {
    ORMIVA_FIELDS()
    bool operator==(const started&) const = default;
};
struct sessionModels {
    QList<SessionModel> available;
    // The session's own selection, never a catalogue default.
    std::optional<QString> current;
    ORMIVA_FIELDS(available, current)
    bool operator==(const sessionModels&) const = default;
};
struct userMessage {
    QString text;
    ORMIVA_FIELDS(text)
    bool operator==(const userMessage&) const = default;
};
struct messageDelta {
    QString text;
    ORMIVA_FIELDS(text)
    bool operator==(const messageDelta&) const = default;
};
struct thoughtDelta {
    QString text;
    ORMIVA_FIELDS(text)
    bool operator==(const thoughtDelta&) const = default;
};
struct toolCallStarted {
    ToolCall call;
    ORMIVA_FIELDS(call)
    bool operator==(const toolCallStarted&) const = default;
};
struct toolCallUpdated {
    ToolCall call;
    ORMIVA_FIELDS(call)
    bool operator==(const toolCallUpdated&) const = default;
};
struct approvalRequested {
    ApprovalRequest request;
    ORMIVA_FIELDS(request)
    bool operator==(const approvalRequested&) const = default;
};
struct planUpdated {
    QStringList entries;
    ORMIVA_FIELDS(entries)
    bool operator==(const planUpdated&) const = default;
};
struct turnCompleted {
    StopReason stopReason = StopReason::endTurn;
    Usage usage;
    ORMIVA_FIELDS(stopReason, usage)
    bool operator==(const turnCompleted&) const = default;
};
struct exited {
    std::int32_t exitCode = 0;
    QString stderrTail;
    ORMIVA_FIELDS(exitCode, stderrTail)
    bool operator==(const exited&) const = default;
};
struct error {
    QString message;
    ORMIVA_FIELDS(message)
    bool operator==(const error&) const = default;
};
}  // namespace thread_event_cases

// Everything an agent thread produces except terminal bytes.
struct ThreadEvent
    : Tagged<thread_event_cases::started, thread_event_cases::sessionModels, thread_event_cases::userMessage,
             thread_event_cases::messageDelta, thread_event_cases::thoughtDelta, thread_event_cases::toolCallStarted,
             thread_event_cases::toolCallUpdated, thread_event_cases::approvalRequested,
             thread_event_cases::planUpdated, thread_event_cases::turnCompleted, thread_event_cases::exited,
             thread_event_cases::error> {
    using Tagged::Tagged;
    using started = thread_event_cases::started;
    using sessionModels = thread_event_cases::sessionModels;
    using userMessage = thread_event_cases::userMessage;
    using messageDelta = thread_event_cases::messageDelta;
    using thoughtDelta = thread_event_cases::thoughtDelta;
    using toolCallStarted = thread_event_cases::toolCallStarted;
    using toolCallUpdated = thread_event_cases::toolCallUpdated;
    using approvalRequested = thread_event_cases::approvalRequested;
    using planUpdated = thread_event_cases::planUpdated;
    using turnCompleted = thread_event_cases::turnCompleted;
    using exited = thread_event_cases::exited;
    using error = thread_event_cases::error;
};

namespace core_event_cases {
struct thread {
    QString threadId;
    ThreadEvent event;
    ORMIVA_FIELDS(threadId, event)
    bool operator==(const thread&) const = default;
};
struct ptyExited {
    QString sessionId;
    std::int32_t exitCode = 0;
    ORMIVA_FIELDS(sessionId, exitCode)
    bool operator==(const ptyExited&) const = default;
};
struct workspaceOpened {
    WorkspaceInfo workspace;
    ORMIVA_FIELDS(workspace)
    bool operator==(const workspaceOpened&) const = default;
};
struct workspaceClosed {
    QString workspaceId;
    ORMIVA_FIELDS(workspaceId)
    bool operator==(const workspaceClosed&) const = default;
};
struct worktreeCreated {
    WorktreeInfo worktree;
    ORMIVA_FIELDS(worktree)
    bool operator==(const worktreeCreated&) const = default;
};
struct worktreeRemoved {
    QString path;
    ORMIVA_FIELDS(path)
    bool operator==(const worktreeRemoved&) const = default;
};
// The branch landed on the main checkout; the worktree itself still exists.
struct worktreeMerged {
    QString workspaceId;
    QString path;
    ORMIVA_FIELDS(workspaceId, path)
    bool operator==(const worktreeMerged&) const = default;
};
// An internal note of the core, to log or show, never to interpret.
struct diagnostic {
    DiagLevel level = DiagLevel::info;
    QString message;
    ORMIVA_FIELDS(level, message)
    bool operator==(const diagnostic&) const = default;
};
// The store could not write: sent at the first failure after writes worked, and again to a
// new sink while they still fail.
struct storeWriteFailed {
    QString message;
    ORMIVA_FIELDS(message)
    bool operator==(const storeWriteFailed&) const = default;
};
// A write worked again; the writes lost meanwhile.
struct storeWritesResumed {
    std::uint64_t failedWrites = 0;
    ORMIVA_FIELDS(failedWrites)
    bool operator==(const storeWritesResumed&) const = default;
};
// A read failed and the store's file did not pass its integrity check; sent once.
struct storeDamaged {
    QString path;
    QString message;
    ORMIVA_FIELDS(path, message)
    bool operator==(const storeDamaged&) const = default;
};
}  // namespace core_event_cases

// What the core reports through CoreEventSink::onEvent.
struct CoreEvent
    : Tagged<core_event_cases::thread, core_event_cases::ptyExited, core_event_cases::workspaceOpened,
             core_event_cases::workspaceClosed, core_event_cases::worktreeCreated, core_event_cases::worktreeRemoved,
             core_event_cases::worktreeMerged, core_event_cases::diagnostic, core_event_cases::storeWriteFailed,
             core_event_cases::storeWritesResumed, core_event_cases::storeDamaged> {
    using Tagged::Tagged;
    using thread = core_event_cases::thread;
    using ptyExited = core_event_cases::ptyExited;
    using workspaceOpened = core_event_cases::workspaceOpened;
    using workspaceClosed = core_event_cases::workspaceClosed;
    using worktreeCreated = core_event_cases::worktreeCreated;
    using worktreeRemoved = core_event_cases::worktreeRemoved;
    using worktreeMerged = core_event_cases::worktreeMerged;
    using diagnostic = core_event_cases::diagnostic;
    using storeWriteFailed = core_event_cases::storeWriteFailed;
    using storeWritesResumed = core_event_cases::storeWritesResumed;
    using storeDamaged = core_event_cases::storeDamaged;
};

namespace auth_status_cases {
struct signedIn {
    // What the tool says about the account, when it says anything.
    std::optional<QString> detail;
    ORMIVA_FIELDS(detail)
    bool operator==(const signedIn&) const = default;
};
struct signedOut {
    ORMIVA_FIELDS()
    bool operator==(const signedOut&) const = default;
};
struct unknown {
    QString reason;
    ORMIVA_FIELDS(reason)
    bool operator==(const unknown&) const = default;
};
}  // namespace auth_status_cases

// Whether an engine's tool is signed in, as far as a read-only probe can tell.
struct AuthStatus : Tagged<auth_status_cases::signedIn, auth_status_cases::signedOut, auth_status_cases::unknown> {
    using Tagged::Tagged;
    using signedIn = auth_status_cases::signedIn;
    using signedOut = auth_status_cases::signedOut;
    using unknown = auth_status_cases::unknown;
};
