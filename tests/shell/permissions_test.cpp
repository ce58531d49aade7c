/*
 * Tests the shell's permission checks for page requests: the glob matcher, check_operation against
 * the page_permissions table, and the scope of addresses the opener may open.
 */
#include <gtest/gtest.h>

#include "shell/permissions.h"

namespace shell {
namespace {

// '*' matches any text, including none. '?' and '.' are plain characters and matching is
// case-sensitive. "a*c" matches "abcbc" because the star may pass over an earlier 'c'.
TEST(GlobMatch, StarStandsForAnyTextAndNothingElseIsSpecial) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},       {"main", "main2", false},      {"main", "Main", false},
      {"main", "", false},          {"*", "", true},               {"https://*", "https://", true},
      {"https://*", "https://a/b?c", true}, {"https://*", "http://a", false}, {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},   {"a*c", "abcbc", true},        {"?", "x", false},
      {"a.b", "axb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// Allowed only when the window label is exactly "main" and the content is local. Operation names
// must match exactly, including case and spaces. Operations outside the table, such as
// window.set_size, are refused.
TEST(CheckOperation, GrantsOnlyTheTableForLocalContentOfTheMainWindow) {
  const auto table = page_permissions();
  struct Case {
    const char* operation;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      {"dialog.open", "main", true, true},      {"dialog.save", "main", true, true},
      {"window.close", "main", true, true},     {"event.listen", "main", true, true},
      {"opener.open_url", "main", true, true},  {"path.app_data_dir", "main", true, true},
      {"dialog.open", "main", false, false},    {"dialog.open", "second", false, false},
      {"dialog.open", "mainx", true, false},    {"window.set_size", "main", true, false},
      {"window.set_title", "main", true, false}, {"dialog.message", "main", true, false},
      {"window.create", "main", true, false},   {"Window.close", "main", true, false},
      {"window.close ", "main", true, false},   {"bench.emit_grid", "main", true, false},
  };
  for (const auto& c : cases) {
    auto result = check_operation(table, c.operation, c.window, c.local);
    EXPECT_EQ(result.has_value(), c.allowed) << c.operation << " in " << c.window;
    // Every refusal carries the same text pattern: "Command", the operation, then "not allowed by
    // ACL".
    if (!c.allowed && !result) {
      EXPECT_EQ(result.error(), std::string("Command ") + c.operation + " not allowed by ACL");
    }
  }
}

// Only http, https, mailto and tel addresses pass. File paths, file, javascript, ftp and the app's
// own scheme are refused, as are the empty string and a leading space.
TEST(UrlScope, OpensWebMailAndPhoneAddressesOnly) {
  const auto table = page_permissions();
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/download", true}, {"http://example.com", true}, {"mailto:someone@example.com", true},
      {"tel:+861012345678", true},             {"file:///etc/passwd", false}, {"/etc/passwd", false},
      {"javascript:alert(1)", false},          {"ftp://example.com", false},  {"app://localhost/index.html", false},
      {"", false},                             {" https://example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_in_scope(table, c.url), c.allowed) << c.url;
  // The refusal text names the URL that was refused.
  EXPECT_EQ(url_refused_text("file:///x"), "URL file:///x is not allowed by the opener scope");
}

}  // namespace
}  // namespace shell
