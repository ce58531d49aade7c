#pragma once
// The start page's question "is there a newer release?": one HTTPS GET of the maker's manifest,
// compared with our own version. Every outcome is an UpdateCheck; the check never fails.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr std::string_view kAppVersion = "0.2.0";
inline constexpr std::string_view kManifestPath = "/downloads/varnelo-converter/latest/update-manifest.json";

struct UpdateCheck {
  std::uint16_t status = 202;  // 200 newer, 201 not newer, 202 the check failed
  std::string url;
  std::string notes;
  bool operator==(const UpdateCheck&) const = default;
};

// The compact answer, keys in the order status, url, notes.
std::string update_check_json(const UpdateCheck& check);

struct UpdateSettings {
  std::string endpoint;       // scheme and host, "https://host[:port]"; empty: no check at all
  std::string download_page;  // answered as url when the manifest names no link
  std::string ca_file;        // extra trusted certificates; empty: the system's store
  std::chrono::milliseconds time_limit{3000};
  std::size_t max_body_bytes = 1 << 20;
};

// The build's settings (UPDATE_ENDPOINT, DOWNLOAD_PAGE); no CA file.
UpdateSettings default_update_settings();

using Version = std::vector<std::uint64_t>;
Version parse_version(std::string_view text);
std::uint64_t parse_version_part(std::string_view piece);

// The answer for a manifest body as it came off the wire (bytes, not yet decoded).
UpdateCheck evaluate_manifest(std::string_view body, std::string_view download_page,
                              std::string_view current_version = kAppVersion);

// The whole check: request, read, evaluate. Blocks the calling thread for at most
// `time_limit` (the exchange and the body together).
UpdateCheck request_version(const UpdateSettings& settings);
UpdateCheck request_version();

}  // namespace app
