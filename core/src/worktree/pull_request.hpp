// Opening a pull request for a pushed branch: with the GitHub command-line tool when it is
// installed, else the address of the hosting site's page for opening one by hand.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvaran {

struct GhBinary {
    std::string path;
    // The PATH text `gh` was found on; it runs with it.
    std::string search_path;
};

// `gh` on the login-shell PATH (else this process's PATH), or its "QV_ENGINE_BINARY_GH"
// override; absent when not found.
std::optional<GhBinary> gh_binary();

// Runs `gh pr create` in `folder` and answers the address it printed last. Throws
// CoreError::Io when gh cannot start and CoreError::Git when it fails or prints no address.
std::string gh_pr_create(const GhBinary& gh, const std::string& folder, const std::string& branch,
                         const std::string& base, const std::string& title, const std::string& body);

// The GitHub compare page or GitLab merge-request page for `branch` into `base` on the
// remote `remote`; for any other remote, the remote's address. Never carries user
// information from the remote.
std::string manual_pull_request_address(std::string_view remote, const std::string& base, const std::string& branch);

// Bytes outside the unreserved characters and "/" as "%XX".
std::string percent_encoded(std::string_view text);

}  // namespace kelvaran
