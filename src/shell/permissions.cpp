/*
 * Builds the page's fixed permission table and checks requests against it. check_operation accepts
 * on the first grant with the same operation name whose local-only rule and window-label glob both
 * fit. url_in_scope accepts a URL when any allow glob matches it. Both go through glob_match,
 * where only '*' is special and comparison is case-sensitive.
 */
#include "shell/permissions.h"

#include <fmt/format.h>

namespace shell {

PermissionTable page_permissions() {
  PermissionTable table;
  // Only what the pages use; the window refuses everything else (resizing, moving, retitling,
  // new windows, message boxes, opening local files).
  for (std::string_view operation : {"event.listen", "event.unlisten", "dialog.open", "dialog.save",
                                     "opener.open_url", "window.close", "path.app_data_dir", "path.save_outputs"})
    table.grants.push_back(Grant{std::string(operation), "main", true});
  table.url_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return table;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy match with backtracking to the last star: linear enough for these short patterns.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::expected<void, std::string> check_operation(const PermissionTable& table, std::string_view operation,
                                                 std::string_view window_label, bool local_content) {
  for (const auto& grant : table.grants) {
    if (grant.operation != operation) continue;
    // A grant limited to local content is passed over for any other page.
    if (grant.local_only && !local_content) continue;
    if (!glob_match(grant.window_pattern, window_label)) continue;
    return {};
  }
  return std::unexpected(operation_refused_text(operation));
}

std::string operation_refused_text(std::string_view operation) {
  return fmt::format("Command {} not allowed by ACL", operation);
}

bool url_in_scope(const PermissionTable& table, std::string_view url) {
  for (const auto& pattern : table.url_allow)
    if (glob_match(pattern, url)) return true;
  return false;
}

std::string url_refused_text(std::string_view url) {
  return fmt::format("URL {} is not allowed by the opener scope", url);
}

}  // namespace shell
