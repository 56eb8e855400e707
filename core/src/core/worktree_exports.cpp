// Exports of the Core's git operations.
#include "binding/export_call.hpp"
#include "binding/shared_object.hpp"
#include "core/core.hpp"
#include "kelvaran_core.h"

using namespace kelvaran;
using namespace kelvaran::binding;

extern "C" {

// Without a base, a new branch starts at the main checkout's HEAD. If the branch for this name
// already exists it is checked out as it stands and base has no effect, not even when it names no
// commit.
CoreBuffer kelvaran_core_fn_method_core_create_worktree(std::uint64_t self, CoreBuffer workspace_id, CoreBuffer name,
                                                        CoreBuffer base, CoreCallStatus* status) {
    OwnedBuffer id_buffer(workspace_id);
    OwnedBuffer name_buffer(name);
    OwnedBuffer base_buffer(base);
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        // Lifted one by one, and not inside the call, so that the first bad argument in this order
        // is the one reported.
        std::string id = lift_text_argument("workspace_id", id_buffer);
        std::string worktree_name = lift_text_argument("name", name_buffer);
        auto start = lift_argument<std::optional<std::string>>("base", base_buffer);
        return lower(core->create_worktree(id, worktree_name, start));
    });
}

// Shows only worktrees on a branch with the Core's own prefix; those with a detached HEAD or on
// other branches are left out.
CoreBuffer kelvaran_core_fn_method_core_list_worktrees(std::uint64_t self, CoreBuffer workspace_id,
                                                       CoreCallStatus* status) {
    OwnedBuffer id_buffer(workspace_id);
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        return lower(core->list_worktrees(lift_text_argument("workspace_id", id_buffer)));
    });
}

// The path must be a worktree that git lists for this workspace and that lies inside the Core's
// worktrees folder; anything else is refused before git removes a thing.
void kelvaran_core_fn_method_core_remove_worktree(std::uint64_t self, CoreBuffer workspace_id, CoreBuffer path,
                                                  std::int8_t delete_branch, CoreCallStatus* status) {
    OwnedBuffer id_buffer(workspace_id);
    OwnedBuffer path_buffer(path);
    guarded(status, [&] {
        HandleReference<Core> core(self);
        std::string id = lift_text_argument("workspace_id", id_buffer);
        std::string folder = lift_text_argument("path", path_buffer);
        // The flag crosses the boundary as a small integer, and lift_bool_argument turns it into a
        // bool before the Core is called.
        bool delete_it = lift_bool_argument("delete_branch", delete_branch);
        core->remove_worktree(id, folder, delete_it);
    });
}

// Takes no workspace id: git runs in the given folder directly. A message of white space alone and
// a folder without changes are both errors, so a successful call means a commit was made.
CoreBuffer kelvaran_core_fn_method_core_commit_worktree(std::uint64_t self, CoreBuffer path, CoreBuffer message,
                                                        CoreCallStatus* status) {
    OwnedBuffer path_buffer(path);
    OwnedBuffer message_buffer(message);
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        std::string folder = lift_text_argument("path", path_buffer);
        std::string text = lift_text_argument("message", message_buffer);
        return buffer_from_text(core->commit_worktree(folder, text));
    });
}

// The base in the result is the branch the main checkout is on at the time of the call, so the
// same worktree can report other counts after a switch there.
CoreBuffer kelvaran_core_fn_method_core_worktree_status(std::uint64_t self, CoreBuffer workspace_id, CoreBuffer path,
                                                        CoreCallStatus* status) {
    OwnedBuffer id_buffer(workspace_id);
    OwnedBuffer path_buffer(path);
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        std::string id = lift_text_argument("workspace_id", id_buffer);
        std::string folder = lift_text_argument("path", path_buffer);
        return lower(core->worktree_status(id, folder));
    });
}

// A merge stopped by conflicts is not an error here. It comes back as a result without a commit
// but with the conflicting files, while a merge that went through has a commit and an empty list.
CoreBuffer kelvaran_core_fn_method_core_merge_worktree(std::uint64_t self, CoreBuffer workspace_id, CoreBuffer path,
                                                       CoreBuffer mode, CoreBuffer message, CoreCallStatus* status) {
    OwnedBuffer id_buffer(workspace_id);
    OwnedBuffer path_buffer(path);
    OwnedBuffer mode_buffer(mode);
    OwnedBuffer message_buffer(message);
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        std::string id = lift_text_argument("workspace_id", id_buffer);
        std::string folder = lift_text_argument("path", path_buffer);
        // Decoded before the Core is called, so an unreadable mode cannot leave a merge half done.
        auto merge_mode = lift_argument<MergeMode>("mode", mode_buffer);
        auto text = lift_argument<std::optional<std::string>>("message", message_buffer);
        return lower(core->merge_worktree(id, folder, merge_mode, text));
    });
}

CoreBuffer kelvaran_core_fn_method_core_changes(std::uint64_t self, CoreBuffer cwd, CoreCallStatus* status) {
    OwnedBuffer cwd_buffer(cwd);
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        return lower(core->changes(lift_text_argument("cwd", cwd_buffer)));
    });
}

// The text returned is what gh_pr_create gives when a gh binary is found, and otherwise an address
// for opening the pull request by hand.
CoreBuffer kelvaran_core_fn_method_core_push_and_pr(std::uint64_t self, CoreBuffer workspace_id, CoreBuffer path,
                                                    CoreBuffer title, CoreBuffer body, CoreCallStatus* status) {
    OwnedBuffer id_buffer(workspace_id);
    OwnedBuffer path_buffer(path);
    OwnedBuffer title_buffer(title);
    OwnedBuffer body_buffer(body);
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        // All four texts are lifted before the call because the Core pushes early on; a bad title
        // is then noticed before anything goes to the remote.
        std::string id = lift_text_argument("workspace_id", id_buffer);
        std::string folder = lift_text_argument("path", path_buffer);
        std::string pr_title = lift_text_argument("title", title_buffer);
        std::string pr_body = lift_text_argument("body", body_buffer);
        return buffer_from_text(core->push_and_pr(id, folder, pr_title, pr_body));
    });
}

std::int8_t kelvaran_core_fn_method_core_has_gh(std::uint64_t self, CoreCallStatus* status) {
    // The return type is spelled out because the conditional alone would make the lambda return an
    // int.
    return guarded(status, [&]() -> std::int8_t {
        HandleReference<Core> core(self);
        return core->has_gh() ? 1 : 0;
    });
}

}  // extern "C"
