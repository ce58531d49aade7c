#pragma once
// What the page may ask of the window itself (as opposed to the backend's commands, which it
// may all call): one grant per operation, for local content in the window labelled "main",
// and the URL scope of the opener.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Grant {
  std::string operation;       // "dialog.open", "window.close", ...
  std::string window_pattern;  // a glob on the window label
  bool local_only = true;
};

struct PermissionTable {
  std::vector<Grant> grants;
  std::vector<std::string> url_allow;  // globs; no deny list
};

// The grants of the pages, each for local content of the window "main".
PermissionTable page_permissions();

// "*" stands for any text, everything else for itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Refused with operation_refused_text unless a grant matches.
std::expected<void, std::string> check_operation(const PermissionTable& table, std::string_view operation,
                                                 std::string_view window_label, bool local_content);
// "Command {} not allowed by ACL"
std::string operation_refused_text(std::string_view operation);

bool url_in_scope(const PermissionTable& table, std::string_view url);
std::string url_refused_text(std::string_view url);

}  // namespace shell
