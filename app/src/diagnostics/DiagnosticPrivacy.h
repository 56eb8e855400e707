#pragma once

#include <QString>
#include <optional>

namespace DiagnosticPrivacy {

// A path that names the user's files becomes "~/…", any other path "[path]"; a text without a
// path separator stays as it is. `home` is the current user's home folder.
std::optional<QString> scrubPath(const std::optional<QString>& value, const QString& home);

}  // namespace DiagnosticPrivacy
