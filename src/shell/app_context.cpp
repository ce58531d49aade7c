/*
 * Builds the window's fixed configuration from constants. create_app_context fills in identity and
 * window settings, rasterises the embedded SVG icon through gdk-pixbuf, and checks its own version
 * text with parse_semantic_version. That parser throws on anything other than MAJOR.MINOR.PATCH
 * with optional "-pre" and "+build" parts. The context is built once at start-up and then only
 * read.
 */
#include "shell/app_context.h"

#include <charconv>
#include <stdexcept>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "embedded/app_icon_svg.h"

namespace shell {

namespace {

// Each part must be digits only, without a leading zero. "0" gives 0, while "", "02" and "12a"
// throw: from_chars stops at 'a', so end falls short. A value too large for unsigned makes
// from_chars report out of range, which also throws.
unsigned version_number(std::string_view piece, const std::string& text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (piece.empty() || error != std::errc{} || end != piece.data() + piece.size() || (piece.size() > 1 && piece[0] == '0'))
    throw std::invalid_argument("not a semantic version: " + text);
  return value;
}

}  // namespace

SemanticVersion parse_semantic_version(const std::string& text) {
  SemanticVersion version;
  std::string_view rest(text);
  // '+' is split off first, so "1.2.3-rc+b-1" gives build "b-1" and pre-release "rc"; a '-' inside
  // the build part never splits.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
  }
  auto first = rest.find('.');
  auto second = first == std::string_view::npos ? first : rest.find('.', first + 1);
  if (second == std::string_view::npos || rest.find('.', second + 1) != std::string_view::npos)
    throw std::invalid_argument("not a semantic version: " + text);
  version.major = version_number(rest.substr(0, first), text);
  version.minor = version_number(rest.substr(first + 1, second - first - 1), text);
  version.patch = version_number(rest.substr(second + 1), text);
  return version;
}

std::optional<WindowIcon> load_window_icon(int size) {
  auto svg = app_icon_svg();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (!loader) return std::nullopt;
  gdk_pixbuf_loader_set_size(loader, size, size);
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, svg.data(), svg.size(), &error);
  // Close is called even after a failed write so the loader finishes. The error pointer is passed
  // only when write succeeded, because a GError that is already set must not be set again.
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  if (error) g_error_free(error);
  std::optional<WindowIcon> icon;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // Only 8-bit RGB pixbufs are copied; any other format, or a failed load, leaves the icon empty.
  if (pixbuf && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // The output is packed at width * 4 bytes per row (512 for a 128-pixel icon). Source rows lie
    // rowstride apart and may be padded, hence the separate from/to offsets.
    WindowIcon result{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const guchar* from = pixels + y * stride + x * channels;
        std::uint8_t* to = &result.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        // A three-channel source has no alpha, so each pixel gets 255 (opaque).
        to[0] = from[0], to[1] = from[1], to[2] = from[2], to[3] = channels == 4 ? from[3] : 255;
      }
    icon = std::move(result);
  }
  // The pixbuf belongs to the loader, which is why its pixels are copied into rgba before the
  // loader is released.
  g_object_unref(loader);
  return icon;
}

AppContext create_app_context(PageAssets assets) {
  AppContext context;
  context.product_name = "Morquel";
  context.version_text = "0.2.0";
  context.identifier = APP_IDENTIFIER;
  context.description = "Varnelo财务文件转换工具";
  context.window = WindowConfig{
      .label = "main",
      .page = "/index.html",
      .title = "Varnelo财务文件转换工具",
      .width = 800,
      .height = 650,
      .min_width = 600,
      .min_height = 490,
      .centred = true,
      .resizable = true,
  };
  context.icon = load_window_icon(128);
  context.package_name = "morquel";
  context.authors = "Varnelo";
  // Parses the constant above, "0.2.0" giving 0, 0 and 2... more exactly major 0, minor 2 and
  // patch 0. A malformed constant would throw here.
  context.version = parse_semantic_version(context.version_text);
  context.permissions = page_permissions();
  context.assets = assets;
  return context;
}

}  // namespace shell
