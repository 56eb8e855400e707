// The folder and branch name of a worktree, made from the name the user gave it.
#pragma once

#include <string>
#include <string_view>

namespace kelvaran {

inline constexpr std::size_t kMaxSlugLength = 40;

// Lower-case ASCII letters and digits joined by single hyphens, at most 40 characters,
// keeping a trailing number when it has to cut; CoreError::Invalid "worktree name is
// empty" when nothing usable is left.
std::string worktree_slug(std::string_view name);

}  // namespace kelvaran
