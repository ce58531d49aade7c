#pragma once
// What the folder and save dialogs answer for a chosen path, the same for a path the user chose
// and for the preset answer of automated runs.

#include <expected>
#include <string>

namespace shell {

enum class Chooser { Folder, Save };

// The path as the page gets it, or the message for the user when its name cannot travel to the
// page as text (a folder named in GBK, unpacked from a zip made on Windows). A save keeps the
// typed name whole and ends in ".xlsx", as the dialog's only filter asks.
std::expected<std::string, std::string> chosen_path(Chooser chooser, std::string path);

}  // namespace shell
