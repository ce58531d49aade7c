/*
 * Exercises opening the help file: `app::open_file` writes the help bytes twice, as temp_file.chm
 * and instructions.chm, into a per-user folder under the given temporary folder, keeps that folder
 * at mode 0700, and then asks a launcher to end the previous viewer and start a new one on
 * instructions.chm. `RecordingLauncher` stands in for the launcher so the fixture can check the
 * call order and simulate a start that fails. The `SpawnLauncher` tests use real child processes
 * and read /proc to tell running, zombie and reaped processes apart. A last test checks that the
 * embedded help starts with the compiled-help signature.
 */
#include "commands/help_viewer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Records what would be started, in order with the endings.
class RecordingLauncher : public app::ViewerLauncher {
 public:
  // Endings are recorded in the same list as starts, so a test can assert that "end" comes before
  // "start".
  void end_started_viewer() override { calls.push_back("end"); }
  // The argv is flattened into one space-joined string; returning `can_start` lets a test make the
  // start fail.
  bool start_viewer(const std::vector<std::string>& argv) override {
    std::string call = "start";
    for (const auto& arg : argv) call += " " + arg;
    calls.push_back(call);
    return can_start;
  }
  std::vector<std::string> calls;
  bool can_start = true;
};

class HelpViewerTest : public ::testing::Test {
 protected:
  std::expected<void, std::string> open() { return app::open_file(launcher_, {temp_.path(), "xchm", help_}); }
  // The folder name carries the effective uid, so uid 1000 gives temp/morquel-1000.
  fs::path folder() const { return temp_.path() / fmt::format("morquel-{}", ::geteuid()); }
  std::string help_text() const { return {help_.begin(), help_.end()}; }

  TempFolder temp_;
  RecordingLauncher launcher_;
  // Bigger than one copy buffer, so that copying in pieces is exercised.
  std::vector<unsigned char> help_ = [] {
    // The pattern is non-uniform, so a truncated or shifted copy shows. For example, at i=251 the
    // value is 1757+1=1758, which is stored as 1758 mod 256 = 222.
    std::vector<unsigned char> bytes(200'000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return bytes;
  }();
};

TEST_F(HelpViewerTest, WritesBothCopiesIntoAPrivateFolderAndStartsTheViewer) {
  ASSERT_TRUE(open().has_value());
  const fs::path shown = folder() / "instructions.chm";
  // "end" must precede "start", so a viewer from an earlier call is closed before the new one
  // starts.
  EXPECT_EQ(launcher_.calls, (std::vector<std::string>{"end", "start xchm " + shown.string()}));
  EXPECT_EQ(read_file(folder() / "temp_file.chm"), help_text());
  EXPECT_EQ(read_file(shown), help_text());
  struct stat st {};
  ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
  // Only the permission bits are compared; the mask drops the file-type bits of st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(HelpViewerTest, WhateverStandsUnderTheFileNamesIsReplacedNeverFollowed) {
  const fs::path outside = temp_.path() / "someone-elses-file";
  write_file(outside, "keep me");
  fs::create_directory(folder());
  write_file(folder() / "instructions.chm", "an old or foreign help file");
  // A link pointing outside must be replaced by a real file. The read of `outside` at the end
  // proves it was never written through.
  fs::create_symlink(outside, folder() / "temp_file.chm");
  ASSERT_TRUE(open().has_value());
  EXPECT_EQ(read_file(folder() / "instructions.chm"), help_text());
  EXPECT_FALSE(fs::is_symlink(folder() / "temp_file.chm"));

  fs::remove(folder() / "instructions.chm");
  fs::create_symlink(outside, folder() / "instructions.chm");
  ASSERT_TRUE(open().has_value());
  EXPECT_FALSE(fs::is_symlink(folder() / "instructions.chm"));
  EXPECT_EQ(read_file(folder() / "instructions.chm"), help_text());
  EXPECT_EQ(read_file(outside), "keep me");
}

TEST_F(HelpViewerTest, PrivateFolderThatIsNotOursIsRefused) {
  const fs::path elsewhere = temp_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, folder());
  // A folder that is a symlink is refused before anything is written, so `elsewhere` stays empty
  // and the launcher sees only the ending.
  EXPECT_EQ(open(), std::unexpected(std::string(app::kCreateTempFileFailedText)));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(launcher_.calls, std::vector<std::string>{"end"}) << "no viewer on a file we did not write";

  fs::remove(folder());
  write_file(folder(), "a file, not a folder");
  EXPECT_EQ(open(), std::unexpected(std::string(app::kCreateTempFileFailedText)));

  if (::geteuid() == 0) {  // only root can hand the folder to another user
    fs::remove(folder());
    fs::create_directory(folder());
    // 65534 is used only as some uid other than the test's own; a folder owned by another user
    // must be refused.
    ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
    EXPECT_EQ(open(), std::unexpected(std::string(app::kCreateTempFileFailedText)));
    EXPECT_TRUE(fs::is_empty(folder()));
  }
}

TEST_F(HelpViewerTest, FolderOpenToOthersIsClosedFirst) {
  fs::create_directory(folder());
  // This opens the folder to everyone (0777); open_file must narrow it back to 0700 rather than
  // refuse it.
  fs::permissions(folder(), fs::perms::all);
  ASSERT_TRUE(open().has_value());
  struct stat st {};
  ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(HelpViewerTest, FailedCopyLeavesTheEarlierCopyToTheViewer) {
  ASSERT_TRUE(open().has_value());
  const std::string earlier = help_text();
  help_[0] ^= 0xFF;  // a newer help file
  // The new copy cannot be written: something stands where it goes.
  fs::create_directory(folder() / "instructions.chm.part");
  ASSERT_TRUE(open().has_value());
  EXPECT_EQ(read_file(folder() / "instructions.chm"), earlier);
  EXPECT_EQ(read_file(folder() / "temp_file.chm"), help_text());
  EXPECT_EQ(launcher_.calls.back(), "start xchm " + (folder() / "instructions.chm").string());

  fs::remove(folder() / "instructions.chm.part");
  // Once the blocker is gone, the new copy replaces the old one and no .part name is left behind.
  ASSERT_TRUE(open().has_value());
  EXPECT_EQ(read_file(folder() / "instructions.chm"), help_text());
  EXPECT_FALSE(fs::exists(folder() / "instructions.chm.part"));
}

TEST_F(HelpViewerTest, ViewerThatCannotStartIsReported) {
  launcher_.can_start = false;
  EXPECT_EQ(open(), std::unexpected(std::string(app::kStartViewerFailedText)));
  EXPECT_EQ(read_file(folder() / "instructions.chm"), help_text());
}

TEST_F(HelpViewerTest, MissingTemporaryFolderIsReported) {
  EXPECT_EQ(app::open_file(launcher_, {temp_.path() / "gone", "xchm", help_}),
            std::unexpected(std::string(app::kCreateTempFileFailedText)));
}

bool runs(pid_t pid) {
  // A child that has ended but is not yet reaped still answers kill(); ask its state instead.
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string pid_text, name, state;
  // The fields read are pid, command name and state; the state "Z" marks a zombie, which counts as
  // not running.
  return stat >> pid_text >> name >> state && state != "Z";
}

TEST(SpawnLauncherTest, EndsOnlyTheViewerItStarted) {
  // The bystander is an unrelated sleeping child; ending the launcher's viewer must not touch it.
  const pid_t bystander = ::fork();
  if (bystander == 0) {
    ::execlp("sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(bystander, 0);

  app::SpawnLauncher launcher;
  launcher.end_started_viewer();  // nothing started yet: nothing ended
  ASSERT_TRUE(launcher.start_viewer({"sleep", "30"}));
  const auto first = launcher.started_pid();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(runs(*first));

  launcher.end_started_viewer();
  EXPECT_FALSE(launcher.started_pid().has_value());
  EXPECT_FALSE(runs(*first));
  EXPECT_TRUE(runs(bystander));

  EXPECT_FALSE(launcher.start_viewer({"no-such-viewer-program-here", "x.chm"}));
  // Both an unknown program and an empty argv must report failure instead of recording a pid.
  EXPECT_FALSE(launcher.start_viewer({}));

  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, nullptr, 0);
}

// Waits, within a generous bound, until `pid` is no process at all (not even a zombie).
bool gone_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // /proc/<pid> still exists for a zombie, so its disappearance means the process was reaped.
  while (fs::exists(fmt::format("/proc/{}", pid))) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(SpawnLauncherTest, ViewerTheUserClosedIsReapedAtOnce) {
  TempFolder temp;
  const std::vector<unsigned char> help = {'I', 'T', 'S', 'F'};
  app::SpawnLauncher launcher;
  // "true" stands for a viewer that the user closes right away.
  ASSERT_TRUE(app::open_file(launcher, {temp.path(), "true", help}).has_value());
  const auto closed = launcher.started_pid();
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(gone_within(*closed, std::chrono::seconds(20))) << "left a zombie";

  // The next call ends nothing that is not ours and starts the viewer again.
  const fs::path staying = temp.path() / "viewer.sh";
  write_file(staying, "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(staying, fs::perms::owner_all);
  ASSERT_TRUE(app::open_file(launcher, {temp.path(), staying.string(), help}).has_value());
  const auto running = launcher.started_pid();
  ASSERT_TRUE(running.has_value());
  // The second call started a fresh process, so a new pid is expected.
  EXPECT_NE(*running, *closed);
  EXPECT_TRUE(runs(*running));
  launcher.end_started_viewer();
  EXPECT_TRUE(gone_within(*running, std::chrono::seconds(20)));
}

}  // namespace

#include "embedded/help_chm.h"

namespace {

TEST(EmbeddedHelpTest, IsACompiledHelpFile) {
  const auto help = help_chm();
  ASSERT_GT(help.size(), 4u);
  // The first four bytes must be "ITSF".
  EXPECT_EQ(std::string(help.begin(), help.begin() + 4), "ITSF");  // the compiled help signature
}

}  // namespace
