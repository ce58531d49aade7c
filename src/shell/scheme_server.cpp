// Everything the web view asks of our own scheme: the embedded pages by exact path, and the
// bridge under /__bridge/: command calls and window operations as POSTs whose body is the
// arguments object (a whole sheet may come this way), and the one-time URLs of large events.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include <fmt/format.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "shell/ui_thread.h"
#include "shell/window_state.h"
#include "utils/intake/read_excel.h"

namespace shell {

namespace {

constexpr std::string_view kInvokePrefix = "/__bridge/invoke/";
constexpr std::string_view kShellPrefix = "/__bridge/shell/";
constexpr std::string_view kEventPrefix = "/__bridge/event/";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::size_t kReadChunk = 1 << 20;
// A call whose body found no room (a whole sheet, say).
constexpr std::string_view kCallOutOfMemoryText = "内存不足，无法接收页面发来的数据";
// A request that found no room before it came to its call or page.
constexpr std::string_view kRequestOutOfMemoryText = "内存不足，无法处理页面的请求";

// Finishes a request with a text, the last resort of a failed step: nothing above the WebKit and
// GIO callbacks catches, so a failure here only leaves a line in the log.
void finish_quietly(WebKitURISchemeRequest* request, int status, std::string_view text) {
  try {
    finish_request(request, status, kText, std::string(text));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "a page request could not be answered: %s\n", error.what());
  }
}

// One page call's answer: finishes its scheme request once, on the UI thread, whichever
// thread answers. A call dropped without an answer still fails, so the page never waits.
class SchemeAnswer : public app::AnswerChannel {
 public:
  explicit SchemeAnswer(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~SchemeAnswer() override { complete_quietly(500, app::kTaskFailedText); }
  void answer(std::string json) override { complete(200, std::move(json)); }
  void fail(std::string error) override { complete(400, std::move(error)); }
  // For the guards: fails the call unless it was answered; never throws.
  void fail_quietly(std::string_view text) noexcept { complete_quietly(400, text); }

 private:
  void complete_quietly(int status, std::string_view text) noexcept {
    try {
      complete(status, std::string(text));
    } catch (...) {
    }
  }
  void complete(int status, std::string body) {
    if (done_.exchange(true)) return;
    WebKitURISchemeRequest* request = request_;
    try {
      post_to_ui([request, status, body = std::move(body)]() mutable {
        try {
          finish_request(request, status, status == 200 ? kJson : kText, std::move(body));
        } catch (const std::bad_alloc&) {
          finish_quietly(request, 500, app::kOutOfMemoryText);
        }
        g_object_unref(request);
      });
    } catch (const std::bad_alloc&) {
      // Not handed to the UI thread: the answer given as the call is let go finishes it.
      done_ = false;
      return;
    }
    request_ = nullptr;
  }
  WebKitURISchemeRequest* request_;
  std::atomic<bool> done_{false};
};

// Runs a step of a page call on the UI thread: a failure fails the call with its message
// instead of ending the program.
template <class Step>
void guarded_step(SchemeAnswer& answer, std::string_view out_of_memory, Step&& step) noexcept {
  try {
    std::forward<Step>(step)();
  } catch (const std::bad_alloc&) {
    answer.fail_quietly(out_of_memory);
  } catch (...) {
    answer.fail_quietly(app::kTaskFailedText);
  }
}

using Answer = std::shared_ptr<SchemeAnswer>;
using BodyDone = void (*)(std::string body, std::string target, WindowState& state, const Answer& answer);

struct BodyRead {
  Answer answer;
  std::string target;  // the command or operation name
  BodyDone done = nullptr;
  GInputStream* stream = nullptr;
  std::string body;
  std::size_t used = 0;
  ~BodyRead() {
    if (stream) g_object_unref(stream);
  }
};

void read_more(std::unique_ptr<BodyRead> read);

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  const Answer answer = read->answer;
  GError* error = nullptr;
  const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  guarded_step(*answer, kCallOutOfMemoryText, [&] {
    if (count < 0) {
      answer->fail(fmt::format("could not read the call: {}", error->message));
    } else if (count > 0) {
      read->used += static_cast<std::size_t>(count);
      read_more(std::move(read));
    } else if (auto* state = window_state()) {
      read->body.resize(read->used);  // capacity stays: the dispatcher's parser wants spare bytes
      if (read->body.capacity() < read->used + 64) read->body.reserve(read->used + 64);
      read->done(std::move(read->body), std::move(read->target), *state, answer);
    }
  });
  if (error) g_error_free(error);
}

void read_more(std::unique_ptr<BodyRead> read) {
  if (read->body.size() - read->used < kReadChunk) read->body.resize(std::max(read->body.size() * 2, read->used + kReadChunk));
  BodyRead* pending = read.release();  // until on_body_chunk
  g_input_stream_read_async(pending->stream, pending->body.data() + pending->used, pending->body.size() - pending->used,
                            G_PRIORITY_DEFAULT, nullptr, on_body_chunk, pending);
}

// Reads the whole POST body without blocking the UI thread, then hands it on. From here on the
// call's answer finishes the request.
void read_body(WebKitURISchemeRequest* request, std::string target, BodyDone done, WindowState& state) {
  const Answer answer = std::make_shared<SchemeAnswer>(request);
  guarded_step(*answer, kCallOutOfMemoryText, [&] {
    auto read = std::make_unique<BodyRead>(answer, std::move(target), done);
    read->stream = webkit_uri_scheme_request_get_http_body(request);
    if (!read->stream) {
      std::string empty;
      empty.reserve(64);
      done(std::move(empty), std::move(read->target), state, answer);
      return;
    }
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      const goffset length = soup_message_headers_get_content_length(headers);
      if (length > 0) read->body.resize(static_cast<std::size_t>(length) + kReadChunk);
    }
    read_more(std::move(read));
  });
}

void run_invoke(std::string body, std::string command, WindowState& state, const Answer& answer) {
  guarded_step(*answer, app::kOutOfMemoryText, [&] {
    if (body.empty()) body = "{}";
    app::PageCall call{command, std::move(body), state.events, answer};
    if (!state.invoke || !state.invoke(std::move(call))) answer->fail(app::not_found_text(command));
  });
}

void run_operation(std::string body, std::string operation, WindowState& state, const Answer& answer) {
  guarded_step(*answer, app::kOutOfMemoryText, [&] {
    const char* page = webkit_web_view_get_uri(state.view);
    auto allowed = check_operation(state.context.permissions, operation, state.context.window.label,
                                   page && is_own_page(page));
    if (!allowed) {
      answer->fail(allowed.error());
      return;
    }
    try {
      run_shell_operation(state, operation, std::move(body), answer);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& error) {
      answer->fail(error.what());
    }
  });
}

bool whole_number(std::string_view text, std::size_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

// "/__bridge/event/<id>/<part>": each part is served once; the payload goes with its last.
void serve_payload(WebKitURISchemeRequest* request, std::string_view rest, WindowState& state) {
  const auto slash = rest.find('/');
  std::size_t id = 0, part = 0;
  const bool named = slash != std::string_view::npos && whole_number(rest.substr(0, slash), id) &&
                     whole_number(rest.substr(slash + 1), part);
  auto found = named ? state.payloads.find(id) : state.payloads.end();
  if (found == state.payloads.end() || part >= found->second.served.size() || found->second.served[part]) {
    finish_request(request, 404, kText, "no such payload");
    return;
  }
  auto& payload = found->second;
  const std::size_t begin = payload.cuts[part], end = payload.cuts[part + 1];
  payload.served[part] = true;
  utils::stamp_open_time("event-part-asked");
  GBytes* slice = g_bytes_new_from_bytes(payload.bytes, begin, end - begin);
  finish_request(request, 200, kJson, slice);
  g_bytes_unref(slice);
  if (--payload.parts_left == 0) {
    g_bytes_unref(payload.bytes);
    state.payloads.erase(found);
  }
}

std::string unescape(std::string_view text) {
  char* plain = g_uri_unescape_string(std::string(text).c_str(), nullptr);
  if (!plain) return {};
  std::string result(plain);
  g_free(plain);
  return result;
}

// The listeners a command call carries (registered on the page, their own call not yet
// answered): [[id, event], ...]. They are registered before the command runs.
bool register_carried(SoupMessageHeaders* headers, WindowState& state) {
  const char* carried = headers ? soup_message_headers_get_one(headers, "X-Bridge-Listen") : nullptr;
  if (!carried) return true;
  const auto list = nlohmann::json::parse(unescape(carried), nullptr, false);
  if (!list.is_array()) return false;
  for (const auto& entry : list) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number_unsigned() || !entry[1].is_string()) return false;
  }
  for (const auto& entry : list) state.listeners[entry[1].get<std::string>()].insert(entry[0].get<std::uint64_t>());
  return true;
}

}  // namespace

GBytes* bytes_of(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                    [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
}

void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body) {
  GBytes* bytes = bytes_of(std::move(body));
  finish_request(request, status, content_type, bytes);
  g_bytes_unref(bytes);
}

void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type, GBytes* bytes) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string type(content_type);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // fetch() reads the type from the headers, not from the response's content type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

namespace {

void serve_scheme_request(WebKitURISchemeRequest* request, WindowState& state) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (webkit_uri_scheme_request_get_web_view(request) != state.view || !is_own_page(uri)) {
    finish_request(request, 403, kText, "forbidden");
    return;
  }
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (!path.starts_with("/__bridge/")) {
    const auto* entry = find_page_asset(state.context.assets, path);
    if (!entry) {
      finish_request(request, 404, kText, fmt::format("{} is not one of the pages", path));
      return;
    }
    auto content = page_asset_content(state.context.assets, *entry);
    if (!content) {
      finish_request(request, 500, kText, content.error());
      return;
    }
    finish_request(request, 200, entry->content_type, std::move(*content));
    return;
  }
  // Only pages with the window's script (our own pages, top frame) carry the key.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* key = headers ? soup_message_headers_get_one(headers, "X-Bridge-Key") : nullptr;
  if (!key || state.key != key) {
    finish_request(request, 403, kText, "forbidden");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const bool post = method && std::string_view(method) == "POST";
  if (post && path.starts_with(kInvokePrefix)) {
    if (!register_carried(headers, state)) {
      finish_request(request, 400, kText, "invalid listeners");
      return;
    }
    read_body(request, unescape(path.substr(kInvokePrefix.size())), run_invoke, state);
  } else if (post && path.starts_with(kShellPrefix)) {
    read_body(request, unescape(path.substr(kShellPrefix.size())), run_operation, state);
  } else if (path.starts_with(kEventPrefix)) {
    serve_payload(request, path.substr(kEventPrefix.size()), state);
  } else {
    finish_request(request, 404, kText, "unknown bridge path");
  }
}

}  // namespace

void handle_scheme_request(WebKitURISchemeRequest* request, WindowState& state) {
  // Each way through finishes the request, or hands it to its call's answer, as its last step
  // that can fail: a failure caught here has left it open.
  try {
    serve_scheme_request(request, state);
  } catch (const std::bad_alloc&) {
    finish_quietly(request, 500, kRequestOutOfMemoryText);
  } catch (const std::exception&) {
    finish_quietly(request, 500, app::kTaskFailedText);
  }
}

}  // namespace shell
