/*
 * Takes each event of one agent thread through a single gate lock, so the work for one event ends
 * before the next begins or the gate shuts. Events that are not thread events go straight to the
 * application, and approval requests get a new id and skip both counting and storing. For the
 * rest, the turn state is updated first, then the transcript, and the application hears of it
 * last. A user message starts the turn state and a completed turn takes it away as a usage row.
 * History's persist lock is taken after the gate, and new code must keep that order.
 */
#include "core/routing_sink.hpp"

namespace kelvaran {
namespace {

// An event type left out of this list still reaches the application but leaves no row in the
// transcript.
bool is_stored(const ThreadEvent& event) {
    return event.is<ThreadEvent::UserMessage>() || event.is<ThreadEvent::MessageDelta>() ||
           event.is<ThreadEvent::ThoughtDelta>() || event.is<ThreadEvent::ToolCallStarted>() ||
           event.is<ThreadEvent::ToolCallUpdated>() || event.is<ThreadEvent::PlanUpdated>() ||
           event.is<ThreadEvent::TurnCompleted>() || event.is<ThreadEvent::Error>();
}

// Wall-clock time for the usage row's stamp; a clock set before 1970 gives 0. Turn lengths use the
// steady clock instead, which a clock change cannot bend.
std::int64_t unix_seconds_now() {
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? 0 : seconds;
}

}  // namespace

RoutingSink::RoutingSink(std::string engine, std::string workspace, std::optional<std::string> persist_key,
                         std::shared_ptr<CoreEventSink> sink, std::shared_ptr<Approvals> approvals,
                         std::shared_ptr<History> history)
    : engine_(std::move(engine)), workspace_(std::move(workspace)), persist_key_(std::move(persist_key)),
      sink_(std::move(sink)), approvals_(std::move(approvals)), history_(std::move(history)) {}

void RoutingSink::close_gate() {
    std::lock_guard gate(gate_);
    open_ = false;
    // Without a key nothing was stored, so there is no text to flush.
    if (!persist_key_) return;
    // A later thread on the same key starts a run of its own, and a crash loses nothing.
    std::lock_guard persist(history_->persist_lock);
    history_->flush(*persist_key_);
}

void RoutingSink::on_event(const CoreEvent& event) {
    std::lock_guard gate(gate_);
    if (!open_) return;
    const auto* thread = event.get_if<CoreEvent::Thread>();
    if (thread == nullptr) {
        sink_->on_event(event);
        return;
    }

    if (const auto* requested = thread->event.get_if<ThreadEvent::ApprovalRequested>()) {
        // The application answers by approval id; the engine knows only its own request id.
        std::string approval_id = thread->thread_id + ":" + requested->request.id;
        {
            // The route must be in place before the application sees the request, because it may
            // answer at once and Core::decide looks the id up here. Thread "t1" with request "7"
            // gives "t1:7", so equal request ids from two threads stay apart.
            std::lock_guard lock(approvals_->mutex);
            approvals_->routes.insert_or_assign(approval_id, ApprovalRoute{thread->thread_id, requested->request.id});
        }
        ThreadEvent::ApprovalRequested rewritten = *requested;
        rewritten.request.id = std::move(approval_id);
        sink_->on_event(CoreEvent::Thread{thread->thread_id, std::move(rewritten)});
        return;
    }

    const ThreadEvent& thread_event = thread->event;
    if (thread_event.is<ThreadEvent::UserMessage>()) {
        {
            std::lock_guard lock(turn_started_mutex_);
            turn_started_ = std::chrono::steady_clock::now();
        }
        // Tool calls seen before this message are dropped, so they do not count towards the new
        // turn.
        std::lock_guard lock(turn_tools_mutex_);
        turn_tools_ = {};
    } else if (const auto* started = thread_event.get_if<ThreadEvent::ToolCallStarted>()) {
        count_tool_call(started->call);
    } else if (const auto* updated = thread_event.get_if<ThreadEvent::ToolCallUpdated>()) {
        count_tool_call(updated->call);
    } else if (const auto* completed = thread_event.get_if<ThreadEvent::TurnCompleted>()) {
        // Runs before the event is passed on, so the usage row has been handed to the store by the
        // time the application learns of the completed turn.
        complete_turn(*completed);
    }
    if (persist_key_ && is_stored(thread_event)) store(thread_event);
    sink_->on_event(event);
}

// Sets of ids make a call count once however many updates it gets. A call that starts, updates
// twice and then fails adds one to started and one to failed; an update without a start event
// still counts as started.
void RoutingSink::count_tool_call(const ToolCall& call) {
    std::lock_guard lock(turn_tools_mutex_);
    turn_tools_.started.insert(call.id);
    if (call.status == ToolCallStatus::Failed) turn_tools_.failed.insert(call.id);
}

void RoutingSink::complete_turn(const ThreadEvent::TurnCompleted& completed) {
    std::optional<std::chrono::steady_clock::time_point> started;
    {
        std::lock_guard lock(turn_started_mutex_);
        // Swapping with an empty optional reads and clears the start in one step. A completion
        // with no user message before it therefore records 0 seconds.
        started.swap(turn_started_);
    }
    TurnTools tools;
    {
        std::lock_guard lock(turn_tools_mutex_);
        std::swap(tools, turn_tools_);
    }
    std::uint64_t seconds = 0;
    if (started) {
        // Whole seconds, cut off: a turn of 2.9 s is recorded as 2.
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *started);
        seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
    }
    history_->insert_usage(UsageRow{unix_seconds_now(), persist_key_, engine_, workspace_, completed.usage.input_tokens,
                                    completed.usage.output_tokens, seconds, tools.started.size(), tools.failed.size()});
}

void RoutingSink::store(const ThreadEvent& event) {
    std::lock_guard persist(history_->persist_lock);
    if (const auto* delta = event.get_if<ThreadEvent::MessageDelta>()) {
        history_->add_delta(*persist_key_, DeltaKind::Message, delta->text);
        return;
    }
    if (const auto* thought = event.get_if<ThreadEvent::ThoughtDelta>()) {
        history_->add_delta(*persist_key_, DeltaKind::Thought, thought->text);
        return;
    }
    // Text gathered by add_delta is written out before this event's own row, so the transcript
    // keeps the order in which things happened.
    history_->flush(*persist_key_);
    std::string json;
    try {
        json = event.to_json();
    } catch (const std::exception&) {
        return;  // an event that cannot be serialised is delivered, not stored
    }
    history_->write_row(*persist_key_, json);
}

}  // namespace kelvaran
