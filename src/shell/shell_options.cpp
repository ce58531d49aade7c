/*
 * Scans the arguments once, setting switches and presets. Null and unknown entries are skipped,
 * and a later preset of the same kind overrides an earlier one.
 */
#include "shell/shell_options.h"

#include <string_view>

namespace shell {

ShellOptions parse_shell_options(std::span<char* const> arguments) {
  ShellOptions options;
  for (const char* raw : arguments) {
    if (!raw) continue;
    std::string_view argument(raw);
    if (argument == "--automation") {
      options.automation = true;
    } else if (argument == "--page-console") {
      options.page_console = true;
    } else if (argument.starts_with("--preset-folder=")) {
      // "--preset-folder=" with nothing after it gives an empty preset, which answers as a cancel.
      options.preset_folder = std::string(argument.substr(std::string_view("--preset-folder=").size()));
    } else if (argument.starts_with("--preset-save=")) {
      options.preset_save = std::string(argument.substr(std::string_view("--preset-save=").size()));
    }
  }
  return options;
}

}  // namespace shell
