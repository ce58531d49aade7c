/*
 * Answers whether a newer release exists. request_version fetches the manifest over HTTPS with
 * libcurl into a size-capped buffer, and evaluate_manifest decodes and parses it. parse_version
 * and is_newer then compare its version with kAppVersion. Every failure, from a missing endpoint
 * to a bad body, becomes kFailed (status 202), and update_check_json turns any result into the
 * page's JSON text.
 */
#include "commands/update_check.h"

#include "text/utf8.h"

#include <curl/curl.h>

#include <charconv>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#ifndef UPDATE_ENDPOINT
#define UPDATE_ENDPOINT ""
#endif
#ifndef DOWNLOAD_PAGE
#define DOWNLOAD_PAGE ""
#endif

namespace app {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Trims Unicode white space from both ends, decoding whole UTF-8 sequences; a byte that does not
// decode stops the trim on that side.
std::string_view trim_white_space(std::string_view s) {
  char32_t cp;
  while (!s.empty()) {
    const std::size_t length = text::utf8_sequence(s, 0, cp);
    if (length == 0 || !is_white_space(cp)) break;
    s.remove_prefix(length);
  }
  while (!s.empty()) {
    // Steps back over at most three continuation bytes to the lead byte of the last sequence; if
    // that sequence does not end exactly at the string's end, trimming stops.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    const std::size_t length = text::utf8_sequence(s, start, cp);
    if (length == 0 || start + length != s.size() || !is_white_space(cp)) break;
    s.remove_suffix(length);
  }
  return s;
}

bool is_newer(const Version& latest, const Version& current) {
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint64_t a = i < latest.size() ? latest[i] : 0;
    const std::uint64_t b = i < current.size() ? current[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

const UpdateCheck kFailed{202, {}, {}};

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

struct Download {
  std::string body;
  std::size_t limit = 0;
  bool too_big = false;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& download = *static_cast<Download*>(user);
  const std::size_t bytes = size * count;
  // The 0 returned only fails the transfer; too_big lets request_version see that the cap was
  // reached.
  if (download.body.size() + bytes > download.limit) {
    download.too_big = true;
    return 0;  // makes the transfer fail
  }
  download.body.append(data, bytes);
  return bytes;
}

void init_curl_once() {
  static std::once_flag once;
  // curl_global_init must run before any handle is made and is not thread-safe, so every caller
  // goes through the one flag.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string update_check_json(const UpdateCheck& check) {
  nlohmann::ordered_json answer;
  answer["status"] = check.status;
  answer["url"] = check.url;
  answer["notes"] = check.notes;
  // The replace handler writes invalid UTF-8 in url or notes as U+FFFD instead of throwing.
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

UpdateSettings default_update_settings() {
  UpdateSettings settings;
  settings.endpoint = UPDATE_ENDPOINT;
  settings.download_page = DOWNLOAD_PAGE;
  return settings;
}

std::uint64_t parse_version_part(std::string_view piece) {
  piece = trim_white_space(piece);
  // Anything but digits after an optional '+' gives 0, as does a value too large for uint64_t:
  // "+7" is 7, while "-3" and "7a" are 0.
  if (piece.empty() || piece == "+" || piece == "-") return 0;
  if (piece.front() == '+') piece.remove_prefix(1);
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
  }
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

Version parse_version(std::string_view text) {
  text = trim_white_space(text);
  Version version;
  // Each piece between dots becomes one part, so "" gives {0} and "1..2" gives {1, 0, 2}.
  while (true) {
    const auto dot = text.find('.');
    version.push_back(parse_version_part(text.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return version;
}

UpdateCheck evaluate_manifest(std::string_view body, std::string_view download_page,
                              std::string_view current_version) {
  const std::string text = text::utf8_lossy(body);
  // The JSON reader would skip a byte-order mark; the manifest must be exactly one value.
  if (std::string_view(text).starts_with(kByteOrderMark)) return kFailed;
  const auto manifest = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!manifest.is_object()) return kFailed;  // a failed parse is "discarded", no object either

  std::optional<std::string> version, url, notes;
  // A manifest with a string "latest" takes its url and notes too; one with only "data" gives no
  // url, so a newer answer falls back to download_page.
  if (auto latest = text_member(manifest, "latest")) {
    version = std::move(latest);
    url = text_member(manifest, "url");
    notes = text_member(manifest, "notes");
  } else if (auto data = text_member(manifest, "data")) {
    version = std::move(data);
  } else {
    return kFailed;
  }

  if (!is_newer(parse_version(*version), parse_version(current_version))) return {201, {}, {}};
  return {200, url ? std::move(*url) : std::string(download_page), notes.value_or(std::string())};
}

UpdateCheck request_version(const UpdateSettings& settings) {
  // No endpoint in this build, or one we would not trust: answer without touching the network.
  if (settings.endpoint.empty() || !settings.endpoint.starts_with("https://")) return kFailed;
  init_curl_once();

  CURL* curl = curl_easy_init();
  if (curl == nullptr) return kFailed;
  const std::string url = settings.endpoint + std::string(kManifestPath);
  Download download;
  download.limit = settings.max_body_bytes;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // A moved manifest is followed a few hops, but never off HTTPS.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Signals cannot time out name look-ups on a pool thread; the whole exchange, body included,
  // has the one time limit, so the page always gets its answer in time.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.time_limit.count()));
  if (!settings.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);

  // A reply with an HTTP error status still ends with CURLE_OK; its body goes to evaluate_manifest
  // like any other.
  const CURLcode result = curl_easy_perform(curl);
  // The handle is released before the result is looked at, so no return below leaves it open.
  curl_easy_cleanup(curl);
  if (result != CURLE_OK || download.too_big) return kFailed;
  return evaluate_manifest(download.body, settings.download_page);
}

UpdateCheck request_version() { return request_version(default_update_settings()); }

}  // namespace app
