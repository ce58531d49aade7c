#pragma once
// The fixed configuration the window runs with: identity, the one window, what the page may
// ask of the window, the embedded pages and the window icon. Built once, then only read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/page_assets.h"
#include "shell/permissions.h"

namespace shell {

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
};

struct WindowConfig {
  std::string label;
  std::string page;   // asset path the window opens
  std::string title;
  int width = 0, height = 0;          // content size when created, logical pixels
  int min_width = 0, min_height = 0;
  bool centred = true;
  bool resizable = true;
};

struct WindowIcon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4
};

struct AppContext {
  std::string product_name;
  std::string version_text;
  SemanticVersion version;
  std::string identifier;
  std::string description;
  std::string package_name;
  std::string authors;
  WindowConfig window;
  PermissionTable permissions;
  std::optional<WindowIcon> icon;
  PageAssets assets;
};

// Throws std::invalid_argument on a version that is no semantic version.
SemanticVersion parse_semantic_version(const std::string& text);

// Throws when a constant does not parse; start-up turns that into its fatal exit.
AppContext create_app_context(PageAssets assets);

// The application icon drawn for this program, rasterised to RGBA; none when it cannot be.
std::optional<WindowIcon> load_window_icon(int size);

}  // namespace shell
