#pragma once
// Command-line switches, for automated runs only: without them the program behaves as the
// user sees it.

#include <optional>
#include <span>
#include <string>

namespace shell {

struct ShellOptions {
  bool automation = false;                   // --automation: WebDriver and the web inspector
  std::optional<std::string> preset_folder;  // --preset-folder=PATH: the folder dialog's answer
  std::optional<std::string> preset_save;    // --preset-save=PATH: the save dialog's answer
  bool page_console = false;                 // --page-console: the page's console on stdout
};

// An empty preset answers as a cancelled dialog. Other arguments are ignored.
ShellOptions parse_shell_options(std::span<char* const> arguments);

}  // namespace shell
