/* The exported C interface of libkelvaran_core.
 *
 * Ownership, in short: every CoreBuffer argument passes to the core, which releases
 * it whether the call succeeds or fails; every CoreBuffer result and error buffer
 * passes to the caller, who frees it with kelvaran_core_buffer_free. Object handles
 * (even) are counted references: an argument hands one reference to the core, a
 * result is a new reference for the caller. Callback handles (odd) are issued by
 * the application and released by the core through the table's `free`, once. */
#ifndef KELVARAN_CORE_H
#define KELVARAN_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KELVARAN_CORE_EXPORT __attribute__((visibility("default")))
#else
#define KELVARAN_CORE_EXPORT
#endif

/* An owned byte buffer; length never exceeds capacity; absent data means 0 and 0. */
typedef struct CoreBuffer {
    uint64_t capacity;
    uint64_t length;
    uint8_t* data;
} CoreBuffer;

/* A borrowed view of the caller's bytes, used only to make a CoreBuffer. */
typedef struct ByteView {
    int32_t length;
    const uint8_t* data;
} ByteView;

/* Filled by the core only on failure: code 1 carries a serialised CoreError,
 * code 2 a bare UTF-8 message; the caller frees `error` in both cases. */
typedef struct CoreCallStatus {
    int8_t code;
    CoreBuffer error;
} CoreCallStatus;

enum { KELVARAN_CORE_CALL_OK = 0, KELVARAN_CORE_CALL_ERROR = 1, KELVARAN_CORE_CALL_INTERNAL_FAILURE = 2 };

typedef void (*KelvaranCallbackFree)(uint64_t handle);
typedef uint64_t (*KelvaranCallbackClone)(uint64_t handle);
typedef void (*CoreEventSinkOnEvent)(uint64_t handle, CoreBuffer event, void* return_slot, CoreCallStatus* status);
typedef void (*PtyOutputSinkOnOutput)(uint64_t handle, CoreBuffer data, void* return_slot, CoreCallStatus* status);
typedef void (*PtyOutputSinkOnExit)(uint64_t handle, int32_t exit_code, void* return_slot, CoreCallStatus* status);

/* The application's CoreEventSink entry points; must outlive the loaded library. */
typedef struct CoreEventSinkCallbacks {
    KelvaranCallbackFree free;
    KelvaranCallbackClone clone;
    CoreEventSinkOnEvent on_event;
} CoreEventSinkCallbacks;

/* The application's PtyOutputSink entry points; must outlive the loaded library. */
typedef struct PtyOutputSinkCallbacks {
    KelvaranCallbackFree free;
    KelvaranCallbackClone clone;
    PtyOutputSinkOnOutput on_output;
    PtyOutputSinkOnExit on_exit;
} PtyOutputSinkCallbacks;

/* Buffers. */

/* A new buffer of `size` zero bytes, owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_buffer_alloc(uint64_t size, CoreCallStatus* status);
/* A new buffer holding a copy of the view's bytes, owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_buffer_from_bytes(ByteView bytes, CoreCallStatus* status);
/* Releases a buffer the core made. */
KELVARAN_CORE_EXPORT void kelvaran_core_buffer_free(CoreBuffer buffer, CoreCallStatus* status);
/* Consumes `buffer`; returns the same bytes with room for `additional` more, owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_buffer_reserve(CoreBuffer buffer, uint64_t additional,
                                                             CoreCallStatus* status);

/* Compatibility. */

/* The bridge contract version: 30. */
KELVARAN_CORE_EXPORT uint32_t kelvaran_core_contract_version(void);

/* One checksum per operation of kelvaran_core_operations.def; no effect, no status. */
#define KELVARAN_OPERATION(symbol, declaration) KELVARAN_CORE_EXPORT uint16_t kelvaran_core_checksum_##symbol(void);
#include "kelvaran_core_operations.def"
#undef KELVARAN_OPERATION

/* Object and callback handles: clone adds a reference and returns the same handle;
 * free releases one reference. Neither can fail. */
KELVARAN_CORE_EXPORT uint64_t kelvaran_core_fn_clone_core(uint64_t handle, CoreCallStatus* status);
KELVARAN_CORE_EXPORT void kelvaran_core_fn_free_core(uint64_t handle, CoreCallStatus* status);
KELVARAN_CORE_EXPORT uint64_t kelvaran_core_fn_clone_agentthread(uint64_t handle, CoreCallStatus* status);
KELVARAN_CORE_EXPORT void kelvaran_core_fn_free_agentthread(uint64_t handle, CoreCallStatus* status);
KELVARAN_CORE_EXPORT uint64_t kelvaran_core_fn_clone_ptysession(uint64_t handle, CoreCallStatus* status);
KELVARAN_CORE_EXPORT void kelvaran_core_fn_free_ptysession(uint64_t handle, CoreCallStatus* status);
KELVARAN_CORE_EXPORT uint64_t kelvaran_core_fn_clone_worktree(uint64_t handle, CoreCallStatus* status);
KELVARAN_CORE_EXPORT void kelvaran_core_fn_free_worktree(uint64_t handle, CoreCallStatus* status);
KELVARAN_CORE_EXPORT uint64_t kelvaran_core_fn_clone_coreeventsink(uint64_t handle, CoreCallStatus* status);
KELVARAN_CORE_EXPORT void kelvaran_core_fn_free_coreeventsink(uint64_t handle, CoreCallStatus* status);
KELVARAN_CORE_EXPORT uint64_t kelvaran_core_fn_clone_ptyoutputsink(uint64_t handle, CoreCallStatus* status);
KELVARAN_CORE_EXPORT void kelvaran_core_fn_free_ptyoutputsink(uint64_t handle, CoreCallStatus* status);

/* Callback tables: the core keeps the pointer; a second call replaces it. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_init_callback_vtable_coreeventsink(const CoreEventSinkCallbacks* callbacks);
KELVARAN_CORE_EXPORT void kelvaran_core_fn_init_callback_vtable_ptyoutputsink(const PtyOutputSinkCallbacks* callbacks);

/* Free functions. */

/* The library's version text ("0.1.0") as a bare UTF-8 buffer owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_func_core_version(CoreCallStatus* status);
/* The installed engines as a serialised list of EngineInfo, owned by the caller; starts a login shell. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_func_detect_engines(CoreCallStatus* status);
/* Consumes a serialised Engine; returns its --version line as a serialised optional text, owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_func_probe_engine_version(CoreBuffer engine, CoreCallStatus* status);

/* The Core. */

/* Consumes the data_dir text; returns a new Core handle owned by the caller. */
KELVARAN_CORE_EXPORT uint64_t kelvaran_core_fn_constructor_core_open(CoreBuffer data_dir, CoreCallStatus* status);
/* The data directory as bare UTF-8 text, owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_data_dir(uint64_t self, CoreCallStatus* status);
/* Installs the event sink; the sink handle's reference passes to the core. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_core_subscribe(uint64_t self, uint64_t sink, CoreCallStatus* status);
/* Consumes the path text; returns a serialised WorkspaceInfo owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_open_workspace(uint64_t self, CoreBuffer path,
                                                                            CoreCallStatus* status);
/* Consumes the workspace id text; returns nothing. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_core_close_workspace(uint64_t self, CoreBuffer workspace_id,
                                                                       CoreCallStatus* status);
/* The open workspaces as a serialised list of WorkspaceInfo, owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_workspaces(uint64_t self, CoreCallStatus* status);
/* The installed engines as a serialised list of EngineInfo, owned by the caller; starts a login shell. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_engines(uint64_t self, CoreCallStatus* status);
/* Consumes a serialised Engine; returns a serialised AuthStatus owned by the caller; blocks up to about 8 s. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_engine_auth(uint64_t self, CoreBuffer engine,
                                                                         CoreCallStatus* status);

/* Consumes the workspace id and name texts and a serialised optional base; returns a serialised
 * WorktreeInfo owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_create_worktree(uint64_t self, CoreBuffer workspace_id,
                                                                             CoreBuffer name, CoreBuffer base,
                                                                             CoreCallStatus* status);
/* Consumes the workspace id text; returns a serialised list of WorktreeInfo owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_list_worktrees(uint64_t self, CoreBuffer workspace_id,
                                                                            CoreCallStatus* status);
/* Consumes the workspace id and path texts; delete_branch is 0 or 1; returns nothing. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_core_remove_worktree(uint64_t self, CoreBuffer workspace_id,
                                                                       CoreBuffer path, int8_t delete_branch,
                                                                       CoreCallStatus* status);
/* Consumes the path and message texts; returns the new commit's id as bare UTF-8 text owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_commit_worktree(uint64_t self, CoreBuffer path,
                                                                             CoreBuffer message,
                                                                             CoreCallStatus* status);
/* Consumes the workspace id and path texts; returns a serialised WorktreeStatus owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_worktree_status(uint64_t self, CoreBuffer workspace_id,
                                                                             CoreBuffer path, CoreCallStatus* status);
/* Consumes the workspace id and path texts, a serialised MergeMode and a serialised optional message;
 * returns a serialised MergeResult owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_merge_worktree(uint64_t self, CoreBuffer workspace_id,
                                                                            CoreBuffer path, CoreBuffer mode,
                                                                            CoreBuffer message, CoreCallStatus* status);
/* Consumes the cwd text; returns a serialised list of ChangedFile owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_changes(uint64_t self, CoreBuffer cwd,
                                                                     CoreCallStatus* status);
/* Consumes the four texts; returns an address as bare UTF-8 text owned by the caller; blocks on the network. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_push_and_pr(uint64_t self, CoreBuffer workspace_id,
                                                                         CoreBuffer path, CoreBuffer title,
                                                                         CoreBuffer body, CoreCallStatus* status);
/* Whether gh is found (1) or not (0); starts a login shell. */
KELVARAN_CORE_EXPORT int8_t kelvaran_core_fn_method_core_has_gh(uint64_t self, CoreCallStatus* status);
/* Consumes the cwd and command texts; returns a serialised CommandResult owned by the caller;
 * blocks for up to the time limit and the final output collection. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_run_command(uint64_t self, CoreBuffer cwd,
                                                                         CoreBuffer command, uint32_t timeout_secs,
                                                                         CoreCallStatus* status);
/* Consumes the workspace id text and a serialised optional cwd; the sink handle's reference
 * passes to the core (freed after on_exit, or at once on failure); returns a new PtySession
 * handle owned by the caller. */
KELVARAN_CORE_EXPORT uint64_t kelvaran_core_fn_method_core_spawn_shell(uint64_t self, CoreBuffer workspace_id,
                                                                       CoreBuffer cwd, uint16_t cols, uint16_t rows,
                                                                       uint64_t sink, CoreCallStatus* status);
/* Consumes the workspace id text, a serialised Engine, list of text and optional cwd; the sink
 * handle as for spawn_shell; returns a new PtySession handle owned by the caller. */
KELVARAN_CORE_EXPORT uint64_t kelvaran_core_fn_method_core_spawn_engine_terminal(uint64_t self, CoreBuffer workspace_id,
                                                                                 CoreBuffer engine, CoreBuffer args,
                                                                                 CoreBuffer cwd, uint16_t cols,
                                                                                 uint16_t rows, uint64_t sink,
                                                                                 CoreCallStatus* status);
/* Consumes the session id text; signals the session and drops the core's reference; never fails. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_core_close_pty(uint64_t self, CoreBuffer pty_id,
                                                                 CoreCallStatus* status);
/* The number of terminal sessions the core still holds. */
KELVARAN_CORE_EXPORT uint32_t kelvaran_core_fn_method_core_open_pty_count(uint64_t self, CoreCallStatus* status);

/* Terminal sessions. */

/* The session id as bare UTF-8 text, owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_ptysession_id(uint64_t self, CoreCallStatus* status);
/* 1 until the session's output has ended, else 0. */
KELVARAN_CORE_EXPORT int8_t kelvaran_core_fn_method_ptysession_is_alive(uint64_t self, CoreCallStatus* status);
/* Sends SIGHUP to the session's program; never fails. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_ptysession_kill(uint64_t self, CoreCallStatus* status);
/* Sets the terminal's size; returns nothing. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_ptysession_resize(uint64_t self, uint16_t cols, uint16_t rows,
                                                                    CoreCallStatus* status);
/* The session's counters as a serialised PtyStats, owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_ptysession_stats(uint64_t self, CoreCallStatus* status);
/* Consumes a serialised list of bytes and writes them to the program's input; returns nothing. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_ptysession_write(uint64_t self, CoreBuffer data,
                                                                   CoreCallStatus* status);

/* Consumes a serialised ThreadConfig; returns a new AgentThread handle owned by the caller. */
KELVARAN_CORE_EXPORT uint64_t kelvaran_core_fn_method_core_start_thread(uint64_t self, CoreBuffer config,
                                                                        CoreCallStatus* status);
/* The registered threads as a serialised list of AgentThread handles, each a new reference owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_threads(uint64_t self, CoreCallStatus* status);
/* Consumes the thread id text; returns nothing. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_core_close_thread(uint64_t self, CoreBuffer thread_id,
                                                                    CoreCallStatus* status);
/* Consumes the thread id and model texts; returns nothing. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_core_set_thread_model(uint64_t self, CoreBuffer thread_id,
                                                                        CoreBuffer model, CoreCallStatus* status);
/* Consumes the approval id text and a serialised ApprovalDecision; returns nothing. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_core_decide(uint64_t self, CoreBuffer approval_id,
                                                              CoreBuffer decision, CoreCallStatus* status);

/* Callback methods: call the sink the handle names (consuming the handle's reference). */

/* Delivers one serialised CoreEvent (consumed) to the sink. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_coreeventsink_on_event(uint64_t handle, CoreBuffer event,
                                                                         CoreCallStatus* status);
/* Delivers a serialised list of bytes (consumed) to the sink. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_ptyoutputsink_on_output(uint64_t handle, CoreBuffer data,
                                                                          CoreCallStatus* status);
/* Reports a terminal's exit code to the sink. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_ptyoutputsink_on_exit(uint64_t handle, int32_t exit_code,
                                                                        CoreCallStatus* status);

/* Store operations of Core. */

/* The stored transcript of a persist key (consumed), oldest first; a list of ThreadEvent owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_thread_history(uint64_t self, CoreBuffer persist_key,
                                                                            CoreCallStatus* status);
/* Deletes a stored transcript (key consumed); never fails. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_core_delete_thread_history(uint64_t self, CoreBuffer persist_key,
                                                                             CoreCallStatus* status);
/* Usage rows at or after since_ts, oldest first; a list of UsageRow owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_usage(uint64_t self, int64_t since_ts,
                                                                   CoreCallStatus* status);
/* Stores a new routine run (RoutineRun buffer consumed). */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_core_record_routine_run(uint64_t self, CoreBuffer run,
                                                                          CoreCallStatus* status);
/* Rewrites a stored routine run's mutable fields (buffer consumed). */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_core_update_routine_run(uint64_t self, CoreBuffer run,
                                                                          CoreCallStatus* status);
/* Routine runs of one routine (optional text consumed) or all, newest first; a list owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_routine_runs(uint64_t self, CoreBuffer routine_id,
                                                                          uint32_t limit, CoreCallStatus* status);
/* Searches stored messages of the given sessions (all three buffers consumed); a list owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_core_search_messages(uint64_t self, CoreBuffer query,
                                                                             CoreBuffer sessions, CoreBuffer agent_id,
                                                                             CoreCallStatus* status);

/* AgentThread methods: `self` passes one reference to the core, released when the call ends. */

/* Closes the engine's input and ends its process; the thread stays registered. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_agentthread_close(uint64_t self, CoreCallStatus* status);
/* The starting ThreadConfig, serialised, owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_agentthread_config(uint64_t self, CoreCallStatus* status);
/* The thread id as a bare UTF-8 buffer owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_agentthread_id(uint64_t self, CoreCallStatus* status);
/* Asks the engine to stop the running turn. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_agentthread_interrupt(uint64_t self, CoreCallStatus* status);
/* Consumes `text` (bare UTF-8) and `attachments` (serialised list of texts); echoes then sends. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_agentthread_prompt(uint64_t self, CoreBuffer text,
                                                                     CoreBuffer attachments, CoreCallStatus* status);
/* The engine's session id as a serialised optional text, owned by the caller. */
KELVARAN_CORE_EXPORT CoreBuffer kelvaran_core_fn_method_agentthread_resume_id(uint64_t self, CoreCallStatus* status);
/* As prompt, without the echo; consumes both buffers. */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_agentthread_retry_prompt(uint64_t self, CoreBuffer text,
                                                                           CoreBuffer attachments,
                                                                           CoreCallStatus* status);
/* Consumes `mode` (serialised ApprovalMode). */
KELVARAN_CORE_EXPORT void kelvaran_core_fn_method_agentthread_set_approval_mode(uint64_t self, CoreBuffer mode,
                                                                                CoreCallStatus* status);

#ifdef __cplusplus
}
#endif

#endif /* KELVARAN_CORE_H */
