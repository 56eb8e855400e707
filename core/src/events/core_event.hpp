// What the core sends to the application's event sink.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "events/thread_event.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"
#include "types/tagged.hpp"

namespace kelvaran {

enum class DiagLevel { Info, Warn, Error };
KELVARAN_PLAIN_ENUM(DiagLevel, 3)

namespace core_events {

struct Thread {
    std::string thread_id;
    ThreadEvent event;
    KELVARAN_FIELDS(thread_id, event)
    bool operator==(const Thread&) const = default;
};
// Declared in the interface; the core never sends it.
struct PtyExited {
    std::string session_id;
    std::int32_t exit_code = 0;
    KELVARAN_FIELDS(session_id, exit_code)
    bool operator==(const PtyExited&) const = default;
};
struct WorkspaceOpened {
    WorkspaceInfo workspace;
    KELVARAN_FIELDS(workspace)
    bool operator==(const WorkspaceOpened&) const = default;
};
struct WorkspaceClosed {
    std::string workspace_id;
    KELVARAN_FIELDS(workspace_id)
    bool operator==(const WorkspaceClosed&) const = default;
};
struct WorktreeCreated {
    WorktreeInfo worktree;
    KELVARAN_FIELDS(worktree)
    bool operator==(const WorktreeCreated&) const = default;
};
struct WorktreeRemoved {
    std::string path;
    KELVARAN_FIELDS(path)
    bool operator==(const WorktreeRemoved&) const = default;
};
struct WorktreeMerged {
    std::string workspace_id;
    std::string path;
    KELVARAN_FIELDS(workspace_id, path)
    bool operator==(const WorktreeMerged&) const = default;
};
struct Diagnostic {
    DiagLevel level = DiagLevel::Info;
    std::string message;
    KELVARAN_FIELDS(level, message)
    bool operator==(const Diagnostic&) const = default;
};
// The store could not write (an event, a streamed run, a usage row, a deletion): sent at the
// first failure after writes worked, and again to a new sink while they still fail.
struct StoreWriteFailed {
    std::string message;
    KELVARAN_FIELDS(message)
    bool operator==(const StoreWriteFailed&) const = default;
};
// A write worked again after failures; `failed_writes` counts the writes lost meanwhile.
struct StoreWritesResumed {
    std::uint64_t failed_writes = 0;
    KELVARAN_FIELDS(failed_writes)
    bool operator==(const StoreWritesResumed&) const = default;
};
// A read failed and the store's file did not pass its integrity check; sent once per open store.
struct StoreDamaged {
    std::string path;
    std::string message;
    KELVARAN_FIELDS(path, message)
    bool operator==(const StoreDamaged&) const = default;
};

}  // namespace core_events

struct CoreEvent : Tagged<core_events::Thread, core_events::PtyExited, core_events::WorkspaceOpened,
                          core_events::WorkspaceClosed, core_events::WorktreeCreated, core_events::WorktreeRemoved,
                          core_events::WorktreeMerged, core_events::Diagnostic, core_events::StoreWriteFailed,
                          core_events::StoreWritesResumed, core_events::StoreDamaged> {
    using Tagged::Tagged;
    using Thread = core_events::Thread;
    using PtyExited = core_events::PtyExited;
    using WorkspaceOpened = core_events::WorkspaceOpened;
    using WorkspaceClosed = core_events::WorkspaceClosed;
    using WorktreeCreated = core_events::WorktreeCreated;
    using WorktreeRemoved = core_events::WorktreeRemoved;
    using WorktreeMerged = core_events::WorktreeMerged;
    using Diagnostic = core_events::Diagnostic;
    using StoreWriteFailed = core_events::StoreWriteFailed;
    using StoreWritesResumed = core_events::StoreWritesResumed;
    using StoreDamaged = core_events::StoreDamaged;
};

template <>
struct TypeName<CoreEvent> {
    static constexpr const char* value = "CoreEvent";
};

}  // namespace kelvaran
