// Whether a fleet seat's lane worked: the fleet record declares it, the lanes answer it.
#include "chatstate/ThreadState.h"
#include "lanes/Lane.h"
#include "panes/TerminalPaneModel.h"
#include "sessionrecords/FleetSession.h"

// Judges a lane by its thread if it has one, otherwise by its terminal; with neither, the answer
// is false. A thread still starting or running, or a terminal without an exit code, has not
// worked, even when merged. After that a merge is enough; without one, exit code 0 and a diff are
// both needed.
bool FleetSession::worked(const Lane& lane, bool hasDiff, bool previouslyMerged) {
    const bool merged = lane.worktreeMerged() || previouslyMerged;
    if (const std::shared_ptr<ThreadState> state = lane.thread()) {
        const ThreadState::Status status = state->status();
        if (status.kind == ThreadState::Status::starting || status.kind == ThreadState::Status::running) return false;
        if (merged) return true;
        return status.kind == ThreadState::Status::exited && status.exitCode == 0 && hasDiff;
    }
    if (const std::shared_ptr<TerminalPaneModel> terminal = lane.terminal()) {
        const std::optional<qint32> code = terminal->agentExitCode() ? terminal->agentExitCode() : terminal->exitCode();
        if (!code) return false;
        if (merged) return true;
        return *code == 0 && hasDiff;
    }
    return false;
}
