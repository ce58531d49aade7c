/*
 * Checks the update check in layers: parse_version turns a dotted text into a Version,
 * evaluate_manifest turns a manifest body into an UpdateCheck, update_check_json renders that
 * answer as JSON, and request_version fetches a manifest over HTTPS and evaluates it the same way.
 * The pure functions are driven by case tables, where status 200 marks a newer version with a link
 * and notes, 201 a version that is not newer, and 202 no usable answer. The fixture suite's
 * SetUpTestSuite must run first: it makes a self-signed certificate, starts a loopback server and
 * records its port and process id, which settings_for then puts into every request's settings.
 */
#include "commands/update_check.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <string>

#include "test_files.h"

using app::UpdateCheck;
using app::Version;

namespace {

// The download page given to evaluate_manifest and to the fixture's settings; an answer of 200
// falls back to it when the manifest has no string url, while an empty string url is kept as
// empty.
constexpr std::string_view kPage = "https://example.invalid/download";

// Each dot-separated piece is read on its own: white space around a piece, Unicode included, is
// dropped, one leading plus is allowed, and an empty piece or one that is not a whole number reads
// as 0. So "0.2.1-beta" keeps only 0.2.0, "v0" and "1 2" each become 0, and "-1" or "++1" become 0
// rather than a sign.
TEST(UpdateCheckTest, VersionTextsReadPieceByPiece) {
  struct Case {
    std::string text;
    Version expected;
  };
  // An empty text still gives one piece, {0}; 18446744073709551615 (2^64 - 1) is the largest piece
  // kept, and one more, or any longer run of digits, reads as 0 instead of wrapping.
  const Case cases[] = {
      {"0.3.0", {0, 3, 0}},
      {"", {0}},
      {".1.", {0, 1, 0}},
      {"  0 . 3 . 0\t", {0, 3, 0}},
      {"\u3000" "1.2\u00a0", {1, 2}},  // Unicode white space around the whole text
      {"+0.+3.0", {0, 3, 0}},
      {"+.-.++1.-1", {0, 0, 0, 0}},
      {"0.2.1-beta", {0, 2, 0}},
      {"v0.3.0", {0, 3, 0}},
      {"1 2.3", {0, 3}},
      {"18446744073709551615", {18446744073709551615ull}},
      {"18446744073709551616", {0}},
      {"99999999999999999999", {0}},
      {"１.2", {0, 2}},  // full-width digits are no digits
  };
  for (const auto& c : cases) EXPECT_EQ(app::parse_version(c.text), c.expected) << c.text;
}

// The body must be one JSON object, white space around it allowed; an array, a bare string, HTML,
// an empty body, a leading byte-order mark or two objects in a row all give 202. A string "latest"
// decides alone, even against a "data" string; when "latest" is not a string, a "data" string
// takes its place but the url and notes are then dropped. A non-string url yields the download
// page, a non-string note yields "", and url and notes are cleared when the version is not newer.
TEST(UpdateCheckTest, ManifestDecidesTheAnswer) {
  struct Case {
    std::string body;
    UpdateCheck expected;
  };
  const std::string page(kPage);
  // Bad UTF-8 in the notes is replaced, not refused: "\xFF\xC3(" gives two marks then "(", a
  // four-byte sequence cut after three bytes gives one mark, and an encoded surrogate gives one
  // mark per byte.
  const Case cases[] = {
      {R"({"latest":"0.3.0","url":"https://h/get","notes":"更快"})", {200, "https://h/get", "更快"}},
      {R"({"latest":"0.2.0","url":"https://h/get","notes":"x"})", {201, "", ""}},
      {R"({"latest":"0.1.9"})", {201, "", ""}},
      {R"({"latest":"0.2.0.1"})", {201, "", ""}},
      {R"({"latest":"0.2"})", {201, "", ""}},
      {R"({"latest":"1"})", {200, page, ""}},
      {R"({"latest":"0.2.1-beta"})", {201, "", ""}},
      {R"({"latest":"v0.3.0"})", {200, page, ""}},
      {R"({"latest":""})", {201, "", ""}},
      {R"({"latest":"0.3","data":"0.1"})", {200, page, ""}},
      {R"({"latest":"0.1","data":"0.3"})", {201, "", ""}},
      {R"({"latest":0.3})", {202, "", ""}},
      {R"({"latest":0.3,"data":"0.3.0","url":"https://h/get","notes":"n"})", {200, page, ""}},
      {R"({"latest":"0.3","url":null,"notes":7})", {200, page, ""}},
      {R"({"latest":"0.3","url":5})", {200, page, ""}},
      {R"({"latest":"0.3","url":""})", {200, "", ""}},
      {R"({"url":"https://h/get"})", {202, "", ""}},
      {R"(["0.3.0"])", {202, "", ""}},
      {R"("0.3.0")", {202, "", ""}},
      {"<html>error</html>", {202, "", ""}},
      {"", {202, "", ""}},
      {"\xEF\xBB\xBF{\"latest\":\"0.3\"}", {202, "", ""}},
      {R"({"latest":"0.3"} {"latest":"0.4"})", {202, "", ""}},
      {" \r\n{\"latest\":\"0.3\"}\n ", {200, page, ""}},
      {"{\"latest\":\"0.3\",\"notes\":\"a\xFF\xC3(b\"}", {200, page, "a\uFFFD\uFFFD(b"}},
      {"{\"latest\":\"0.3\",\"notes\":\"\xF0\x9F\x98\"}", {200, page, "\uFFFD"}},  // cut-off emoji: one mark
      {"{\"latest\":\"0.3\",\"notes\":\"\xED\xA0\x80\"}", {200, page, "\uFFFD\uFFFD\uFFFD"}},  // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(app::evaluate_manifest(c.body, kPage), c.expected) << c.body;
}

TEST(UpdateCheckTest, AnswerKeepsItsKeyOrder) {
  EXPECT_EQ(app::update_check_json({200, "https://h/a", "新\"版"}),
            R"({"status":200,"url":"https://h/a","notes":"新\"版"})");
  EXPECT_EQ(app::update_check_json({202, "", ""}), R"({"status":202,"url":"","notes":""})");
}

TEST(UpdateCheckTest, NoEndpointAnswersFailureWithoutNetwork) {
  app::UpdateSettings settings;
  EXPECT_EQ(app::request_version(settings), (UpdateCheck{202, "", ""}));
  settings.endpoint = "http://127.0.0.1:9";  // plain HTTP is never used
  EXPECT_EQ(app::request_version(settings), (UpdateCheck{202, "", ""}));
}

// One loopback HTTPS server for the suite, with a certificate made here.
class UpdateServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A proxy set for this machine must not stand between the check and the loopback server.
    setenv("NO_PROXY", "127.0.0.1", 1);
    // Both spellings are set, since programs and libraries differ in which case of the variable
    // they read.
    setenv("no_proxy", "127.0.0.1", 1);
    folder_ = new TempFolder;
    const auto cert = folder_->path() / "cert.pem";
    const auto key = folder_->path() / "key.pem";
    const std::string make_cert = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '{}' -out '{}' 2>/dev/null",
        key.string(), cert.string());
    // std::system gives the shell's wait status, which is 0 only when openssl exited normally with
    // status 0.
    ASSERT_EQ(std::system(make_cert.c_str()), 0);
    // exec makes the shell replace itself with the server, so the process pclose waits on is the
    // one pid_ names and SIGTERM reaches.
    const std::string serve = fmt::format("exec /usr/bin/python3 '{}/commands/manifest_server.py' '{}' '{}'",
                                          TEST_SOURCE_DIR, cert.string(), key.string());
    server_ = popen(serve.c_str(), "r");
    ASSERT_NE(server_, nullptr);
    // The server's first output is two integers, its listening port and its own process id;
    // reading fewer than two stops the setup here.
    ASSERT_EQ(std::fscanf(server_, "%d %d", &port_, &pid_), 2);
    cert_ = cert.string();
  }
  // SIGTERM comes before pclose because pclose waits for the child to exit and would block on a
  // server that keeps running; the guards let a half-finished setup still be torn down.
  static void TearDownTestSuite() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (server_ != nullptr) pclose(server_);
    delete folder_;
  }

  static app::UpdateSettings settings_for(std::string_view answer) {
    app::UpdateSettings settings;
    settings.endpoint = fmt::format("https://127.0.0.1:{}/{}", port_, answer);
    settings.download_page = kPage;
    settings.ca_file = cert_;
    return settings;
  }

  // Shared by every test of the suite and set only in SetUpTestSuite; port_ and pid_ stay 0 if the
  // server never reported them.
  static inline TempFolder* folder_ = nullptr;
  static inline FILE* server_ = nullptr;
  static inline int port_ = 0;
  static inline int pid_ = 0;
  static inline std::string cert_;
};

// Each case fetches one reply through request_version and expects what evaluate_manifest would
// give for its body, redirects included.
TEST_F(UpdateServerTest, AnswersFromTheFetchedManifest) {
  struct Case {
    std::string answer;
    UpdateCheck expected;
  };
  const std::string page(kPage);
  const Case cases[] = {
      {"newer", {200, "https://example.invalid/get", "新功能"}},
      {"same", {201, "", ""}},
      {"data-only", {200, page, ""}},
      {"not-found-page", {200, page, ""}},  // the HTTP status is not looked at
      {"html", {202, "", ""}},
      {"no-version", {202, "", ""}},
      {"bad-utf8", {200, page, "a\uFFFDb"}},
      {"huge", {202, "", ""}},
      // redirects are followed, up to five, and only to HTTPS
      {"hops-1", {200, "https://example.invalid/get", "新功能"}},
      {"hops-5", {200, "https://example.invalid/get", "新功能"}},
      {"hops-6", {202, "", ""}},
      {"to-http", {202, "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(app::request_version(settings_for(c.answer)), c.expected) << c.answer;
}

// A certificate the default store does not trust, a server that never answers within a 300 ms
// limit, and a port with no listener each come back as 202 rather than as an error.
TEST_F(UpdateServerTest, FailuresOfTheExchangeAnswer202) {
  auto untrusted = settings_for("newer");
  untrusted.ca_file.clear();  // the system's store does not know the test's certificate
  auto silent = settings_for("silent");
  silent.time_limit = std::chrono::milliseconds(300);
  auto closed = settings_for("newer");
  closed.endpoint = "https://127.0.0.1:1/newer";  // nothing listens there
  for (const auto* settings : {&untrusted, &silent, &closed}) {
    EXPECT_EQ(app::request_version(*settings), (UpdateCheck{202, "", ""})) << settings->endpoint;
  }
}

}  // namespace
