/*
 * Checks is_own_page against a table of addresses: only the app scheme with the host exactly
 * localhost counts, with or without a path or fragment.
 */
#include <gtest/gtest.h>

#include "shell/window_state.h"

namespace shell {
namespace {

// Decides which navigations the view follows and which scheme requests are served.
TEST(OwnPage, OnlyAddressesOnOurOriginAreOurPages) {
  // The near misses cover a longer host, a port, user info, a single slash, other schemes, and the
  // empty string; each must be refused.
  struct Case {
    const char* uri;
    bool own;
  } cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/index.html#/home", true},
      {"app://localhost/", true},
      {"app://localhost", true},
      {"app://localhost.example.com/index.html", false},
      {"app://localhostx/index.html", false},
      {"app://localhost:8080/index.html", false},
      {"app://localhost@evil/index.html", false},
      {"app://other/index.html", false},
      {"app:/localhost/index.html", false},
      {"https://localhost/index.html", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page(c.uri), c.own) << c.uri;
}

}  // namespace
}  // namespace shell
