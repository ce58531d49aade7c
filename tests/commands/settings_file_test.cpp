/*
 * Tests of the settings store behind save_config and get_config: one compact JSON object,
 * configs.json, in a per-user folder, keyed by "type|signature". A lookup answers [200, value]
 * when the key is there and [201, null] when it is not, and a save answers null or [202, "保存配置失败："
 * plus a reason]. SettingsFileTest calls app::save_config and app::get_config on a temporary
 * folder, while the SaveConfigCommand tests go through the commands with XDG_CONFIG_HOME pointed
 * at a temporary home by ConfigHome. Forked children, a second program and limited_child runs
 * stand in for full disks, killed saves, concurrent programs and unreadable files. Across them, a
 * failed save leaves the file as it was, files that cannot be parsed are set aside as
 * configs.json.damaged-*, and no temporary file stays behind.
 */
#include "commands/settings_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "call_doubles.h"
#include "limited_child.h"
#include "other_program.h"
#include "test_files.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Sorted so that tests can compare the whole folder with a fixed vector and so see any leftover
// temporary or damaged copy beside configs.json.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The account columns are fixed; tests vary only the keywords, either to tell two saves to one key
// apart or, left empty, for the oversized saves.
utils::ClearingBalance clearing_with(std::string keywords) {
  utils::ClearingBalance clearing;
  clearing.account_num = "科目编码";
  clearing.account_name = "科目名称";
  clearing.column_name = "科目名称";
  clearing.keywords = std::move(keywords);
  return clearing;
}

// Each test gets its own TempFolder, removed with the fixture, so no test sees another's
// configs.json.
class SettingsFileTest : public ::testing::Test {
 protected:
  // Saves one column, one borrowing entry and checkbox true. The answer is null on success or
  // [202, message] on failure, as the tests below compare it.
  json save(std::string_view signature, std::string_view type, std::string keywords = "合计") {
    return app::save_config(folder_, signature, type, json::array({{{"title", "科目编码"}, {"dataKey", 0}}}),
                     clearing_with(std::move(keywords)), json::array({{{"1", "借"}}}), true);
  }
  json get(std::string_view signature, std::string_view type) { return app::get_config(folder_, signature, type); }
  fs::path file() const { return folder_ / "configs.json"; }

  TempFolder temp_;
  // Declared after temp_ so that temp_ is built first. The folder sits two levels down and does
  // not exist, so the first save must create the whole chain.
  fs::path folder_ = temp_.path() / "config" / "com.morquel.converter";  // not there yet
};

TEST_F(SettingsFileTest, FirstSaveCreatesTheFolderAndRestoresTheEntry) {
  // A missing folder is "not found", not a failure.
  EXPECT_EQ(get("科目编码|科目名称", "科目余额表"), json::parse("[201,null]"));

  // Negative and non-default counts and checkbox false check that every field survives the round
  // trip; the unset year comes back as null.
  auto clearing = clearing_with("合计#小计");
  clearing.before_num = -2;
  clearing.after_num = 3;
  app::save_config(folder_, "科目编码|科目名称", "科目余额表", json::parse(R"([{"title":"科目编码","dataKey":0}])"),
                   clearing, json::parse(R"([{"code":"1","direction":"借"}])"), false);

  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"configs.json"});  // no temporary file left over
  const json expected = json::parse(R"({
    "borrowing":[{"code":"1","direction":"借"}],
    "checkbox":false,
    "clearing":{"account_name":"科目名称","account_num":"科目编码","after_num":3,"before_num":-2,
                "column_name":"科目名称","keywords":"合计#小计","year":null},
    "columns":[{"dataKey":0,"title":"科目编码"}]})");
  EXPECT_EQ(get("科目编码|科目名称", "科目余额表"), json::array({200, expected}));
  EXPECT_EQ(get("科目编码|科目名称", "序时账"), json::parse("[201,null]"));
  EXPECT_EQ(get("科目编码", "科目余额表|科目名称"), json::parse("[201,null]")) << "the same joined key";
}

TEST_F(SettingsFileTest, SavesReplaceTheirKeyAndKeepTheOthers) {
  save("a|b", "序时账", "first");
  save("a|b", "辅助明细账", "other type");
  save("a|b", "序时账", "second");
  // The third save replaces the first, since both have the same type and signature, so the object
  // holds two keys, not three.
  EXPECT_EQ(json::parse(read_file(file())).size(), 2u);
  EXPECT_EQ(get("a|b", "序时账")[1]["clearing"]["keywords"], "second");
  EXPECT_EQ(get("a|b", "辅助明细账")[1]["clearing"]["keywords"], "other type");
}

TEST_F(SettingsFileTest, FileIsCompactSortedByBytesAndUnescaped) {
  save("x", "科目余额表");
  save("x", "序时账");
  save("x", "Zed");
  save("x", "abc");
  const std::string text = read_file(file());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find(": "), std::string::npos);
  EXPECT_EQ(text.find("\\u"), std::string::npos);
  // Z < a < 序 (E5 BA 8F) < 科 (E7 A7 91)
  const auto pos = [&](std::string_view key) { return text.find(fmt::format("\"{}|x\"", key)); };
  EXPECT_LT(pos("Zed"), pos("abc"));
  EXPECT_LT(pos("abc"), pos("序时账"));
  EXPECT_LT(pos("序时账"), pos("科目余额表"));
  // Also shows that the members of each value are sorted: borrowing comes before checkbox,
  // clearing and columns.
  EXPECT_TRUE(text.starts_with(R"({"Zed|x":{"borrowing":)")) << text;
}

// Each of these is read as "nothing stored": no content, cut-off JSON, invalid UTF-8, and valid
// JSON that is not an object.
TEST_F(SettingsFileTest, UnusableFilesAnswerNotFound) {
  fs::create_directories(folder_);
  const std::pair<std::string, std::string> cases[] = {
      {"empty", ""},
      {"damaged", R"({"序时账|a":)"},
      {"not UTF-8", "{\"\xff|a\":1}"},
      {"array", "[1,2,3]"},
      {"text", R"("序时账|a")"},
  };
  for (const auto& [name, text] : cases) {
    write_file(file(), text);
    EXPECT_EQ(get("a", "序时账"), json::parse("[201,null]")) << name;
  }
  fs::remove(file());
  fs::create_directory(file());  // a folder in the file's place cannot be read
  EXPECT_EQ(get("a", "序时账"), json::parse("[201,null]"));
}

// A key whose value is null counts as found, which keeps it apart from a missing key.
TEST_F(SettingsFileTest, StoredNullIsFound) {
  fs::create_directories(folder_);
  write_file(file(), R"({"序时账|a":null})");
  EXPECT_EQ(get("a", "序时账"), json::parse("[200,null]"));
}

// Valid JSON that is not an object is refused rather than overwritten. The file stays byte for
// byte and, unlike a damaged file, nothing is set aside.
TEST_F(SettingsFileTest, ValueThatIsNoObjectIsLeftAsItIsAndTheSaveFails) {
  fs::create_directories(folder_);
  for (const std::string text : {"[1, 2, 3]\n", "7", "\"序时账|a\"", "null", "true"}) {
    SCOPED_TRACE(text);
    write_file(file(), text);
    EXPECT_EQ(save("a", "序时账"), json::array({202, fmt::format("保存配置失败：{}", app::kForeignSettingsText)}));
    EXPECT_EQ(read_file(file()), text);
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"configs.json"});
  }
}

// A file of whitespace only is treated as empty, so nothing is set aside and the save writes a
// fresh object.
TEST_F(SettingsFileTest, EmptyFileStartsAfresh) {
  fs::create_directories(folder_);
  write_file(file(), " \n");
  save("a", "序时账");
  EXPECT_EQ(json::parse(read_file(file())).size(), 1u);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"configs.json"});  // nothing worth keeping
}

// Two rounds: the second damaged copy must get a name of its own, so the folder ends with
// configs.json and two distinct damaged- files.
TEST_F(SettingsFileTest, DamagedFileIsKeptBesideTheNewOne) {
  fs::create_directories(folder_);
  const std::string damaged = R"({"科目余额表|a":{"columns":[1,2)";  // cut short by a crash elsewhere
  for (int round = 0; round < 2; ++round) {
    write_file(file(), damaged);
    EXPECT_EQ(save("b", "科目余额表"), nullptr);
    EXPECT_EQ(get("b", "科目余额表")[0], 200);
    EXPECT_EQ(json::parse(read_file(file())).size(), 1u);
  }
  const auto names = names_in(folder_);
  ASSERT_EQ(names.size(), 3u) << "two damaged copies, neither overwriting the other";
  for (const auto& name : names) {
    if (name == "configs.json") continue;
    EXPECT_TRUE(name.starts_with("configs.json.damaged-")) << name;
    EXPECT_EQ(read_file(folder_ / name), damaged);
  }
}

// The limit is set in a forked child so it binds only that process. With SIGXFSZ ignored, an
// oversized write fails with an error instead of killing the child, and the child reports the
// save's answer through its exit status.
TEST_F(SettingsFileTest, FullDiskLeavesTheSavedFileWhole) {
  save("kept", "序时账");
  const std::string before = read_file(file());
  const pid_t child = ::fork();
  if (child == 0) {
    // A file-size limit makes every write past 1000 bytes fail, as a full disk would.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The 5000-character column makes the file far larger than the 1000-byte limit, so the write
    // must fail part-way.
    const json answer = app::save_config(folder_, "big", "序时账", json::array({std::string(5000, 'x')}),
                                         clearing_with(""), json::array(), false);
    ::_exit(answer == json::array({202, "保存配置失败：文件过大，磁盘无法写入"}) ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save answers why it failed";
  // The old file is intact and no temporary is left, so the failed write never replaced
  // configs.json.
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"configs.json"});
}

// Eight threads save two distinct keys each, 16 in all. A read-modify-write that let two saves
// overlap would drop some keys, so the count catches lost updates.
TEST_F(SettingsFileTest, ConcurrentSavesAllLand) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 2; ++i) save(fmt::format("{}-{}", t, i), "序时账");
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(json::parse(read_file(file())).size(), 16u);
}

// Points the settings folder somewhere for one test and puts the old value back.
class ConfigHome {
 public:
  // Keeps the earlier value, or its absence, so the destructor can restore either. Copying is
  // deleted so the restore runs once.
  explicit ConfigHome(const fs::path& home) {
    if (const char* old = ::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  }
  ~ConfigHome() {
    if (old_) ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
  ConfigHome(const ConfigHome&) = delete;
  ConfigHome& operator=(const ConfigHome&) = delete;

 private:
  std::optional<std::string> old_;
};

// Sends the command through the call doubles and blocks for its answer.
Answer call(const std::string& command, const json& arguments) { return send(command, arguments).answer->get(); }

// The arguments the save_config command takes. Its signature and sheetType match kLookup, so a
// lookup after the save finds this entry.
json save_arguments() {
  return {{"signature", "科目编码|科目名称"}, {"sheetType", "序时账"},
          {"columns", json::array({{{"title", "科目编号"}, {"dataKey", 0}}})},
          {"clearing", {{"year", 2024}, {"account_num", "1000"}, {"account_name", "客商辅助"}, {"before_num", 0},
                        {"after_num", 0}, {"column_name", ""}, {"keywords", ""}}},
          {"borrowing", json::array({{{"first_num", "1"}, {"borrowing", "借"}}})}, {"checkbox", false}};
}
const json kLookup = {{"signature", "科目编码|科目名称"}, {"sheetType", "序时账"}};

// In every case the call itself succeeds; only its answer tells whether the mapping was stored,
// and a failed one leaves the lookup at [201, null].
TEST(SaveConfigCommand, AnswersWhetherTheMappingWasStored) {
  struct Case {
    std::string name;
    // Given the config home, readies the settings folder; answers the home to use.
    std::function<fs::path(const fs::path& home, const fs::path& folder)> prepare;
    std::string reason;  // empty: the save lands
  };
  std::vector<Case> cases = {
      {"a writable folder", [](const fs::path& home, const fs::path&) { return home; }, ""},
      {"the file holds an array",
       [](const fs::path& home, const fs::path& folder) {
         fs::create_directories(folder);
         write_file(folder / "configs.json", "[1, 2, 3]\n");
         return home;
       },
       std::string(app::kForeignSettingsText)},
      {"a folder in the file's place",
       [](const fs::path& home, const fs::path& folder) {
         fs::create_directories(folder / "configs.json");
         return home;
       },
       "同名的文件夹已存在"},
      {"the settings folder is a file",
       [](const fs::path& home, const fs::path& folder) {
         fs::create_directories(home);
         write_file(folder, "x");
         return home;
       },
       "路径中有一项不是文件夹"},
      {"XDG_CONFIG_HOME cannot be made",
       [](const fs::path& home, const fs::path&) { return home / std::string(300, 'a'); }, "文件名或路径过长"},
  };
  // Permissions do not stop root from writing.
  if (::geteuid() != 0) {
    cases.push_back({"a read-only settings folder",
                     [](const fs::path& home, const fs::path& folder) {
                       fs::create_directories(folder);
                       fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
                       return home;
                     },
                     "没有访问权限"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const fs::path home = temp.path() / "config";
    fs::path folder;
    {
      // A short-lived ConfigHome only learns which folder this home maps to, so each case's
      // prepare step can lay out files relative to it.
      ConfigHome probe(home);
      folder = app::settings_folder();
    }
    ASSERT_EQ(folder.parent_path(), home);
    const std::string before = fs::is_regular_file(folder / "configs.json") ? read_file(folder / "configs.json") : "";
    // The last case returns a home whose final name is 300 bytes long, so the settings folder
    // cannot be created under it.
    ConfigHome used(c.prepare(home, folder));

    const Answer saved = call("save_config", save_arguments());
    ASSERT_TRUE(saved.ok) << saved.text;
    const Answer found = call("get_config", kLookup);
    ASSERT_TRUE(found.ok) << found.text;
    if (c.reason.empty()) {
      EXPECT_EQ(saved.text, "null");
      EXPECT_EQ(json::parse(found.text)[0], 200);
    } else {
      EXPECT_EQ(json::parse(saved.text), json::array({202, "保存配置失败：" + c.reason}));
      EXPECT_EQ(found.text, "[201,null]");
      if (!before.empty()) {
        EXPECT_EQ(read_file(folder / "configs.json"), before) << "the file is left as it was";
      }
    }
    std::error_code ignored;  // so that the temporary folder can be removed
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

// An empty settings folder of this process's own, for one case.
struct FreshSettings {
  // Members are built in order: the temporary folder, then XDG_CONFIG_HOME pointed at it, then the
  // folder resolved from that. The body then creates the folder, and destruction restores the
  // variable before the temporary is removed.
  FreshSettings() { fs::create_directories(folder); }
  TempFolder temp;
  ConfigHome used{temp.path()};
  fs::path folder = app::settings_folder();
};

// Polls every 5 ms for up to 24000 rounds, about two minutes, and answers whether the file
// appeared.
bool wait_for_file(const fs::path& file) {
  for (int i = 0; i < 24000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return fs::exists(file);
}

// The test process starts two copies of itself as roles "甲@home" and "乙@home". Each saves 40 keys
// of its own, and the parent then checks that all 80 landed in the one file.
TEST(SaveConfigCommand, SavesOfTwoProgramsAtOnceAllLand) {
  constexpr int kSaves = 40;
  if (const char* role = other_program::role()) {
    // "<name>@<config home>": its own keys, saved once told to start.
    const std::string text = role;
    // The role text is split at its first '@': the name before it, the config home after it.
    const std::string name = text.substr(0, text.find('@'));
    const fs::path home = text.substr(text.find('@') + 1);
    ConfigHome used(home);
    // Both roles wait for the go file, written only once both were started, so their saves overlap
    // in time.
    ASSERT_TRUE(wait_for_file(home.parent_path() / "go"));
    for (int i = 0; i < kSaves; ++i) {
      json arguments = save_arguments();
      arguments["signature"] = fmt::format("{}-{}", name, i);
      EXPECT_EQ(call("save_config", arguments).text, "null") << i;
    }
    return;
  }
  TempFolder temp;
  const fs::path home = temp.path() / "config";
  const pid_t first = other_program::start("甲@" + home.string());
  const pid_t second = other_program::start("乙@" + home.string());
  write_file(temp.path() / "go", "");
  EXPECT_TRUE(other_program::exited_well(other_program::wait(first)));
  EXPECT_TRUE(other_program::exited_well(other_program::wait(second)));

  ConfigHome used(home);
  for (std::string name : {"甲", "乙"}) {
    for (int i = 0; i < kSaves; ++i) {
      json lookup = kLookup;
      lookup["signature"] = fmt::format("{}-{}", name, i);
      EXPECT_EQ(json::parse(call("get_config", lookup).text)[0], 200) << name << i;
    }
  }
  EXPECT_EQ(json::parse(read_file(app::settings_folder() / "configs.json")).size(), 2u * kSaves);
}

// Each case puts something that is not a regular JSON file in configs.json. The lookup must answer
// not found, and the save must succeed, moving that entry aside unread and unchanged.
TEST(SaveConfigCommand, AFileThatIsNoFileOfOursIsNotReadButSetAside) {
  // A read that never ends or grows without bound fails here instead of hanging the run.
  if (!limited_child::run_here(512 << 20, std::chrono::seconds(60))) return;
  struct Case {
    std::string name;
    std::function<void(const fs::path& file)> lay_out;
    std::function<bool(const fs::path& aside)> kept;  // what is set aside is as it was
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); },
       [](const fs::path& aside) { return fs::is_fifo(aside); }},
      {"a link to an endless device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
       [](const fs::path& aside) { return fs::is_symlink(aside) && fs::read_symlink(aside) == "/dev/zero"; }},
      {"a file far larger than any mappings",
       [](const fs::path& f) {
         write_file(f, "{}");
         // "{}" followed by zero bytes up to 100 MiB.
         fs::resize_file(f, 100 << 20);
       },
       [](const fs::path& aside) { return fs::file_size(aside) == 100u << 20; }},
      // A damaged or planted file: copying or writing it would recurse past the stack.
      {"an array nested 100,000 deep in another mapping",
       [](const fs::path& f) { write_file(f, R"({"科目余额表|甲":)" + nested_arrays(100'000) + "}"); },
       [](const fs::path& aside) { return read_file(aside) == R"({"科目余额表|甲":)" + nested_arrays(100'000) + "}"; }},
      {"an array nested 100,000 deep in the mapping looked for",
       [](const fs::path& f) { write_file(f, R"({"序时账|科目编码|科目名称":)" + nested_arrays(100'000) + "}"); },
       [](const fs::path& aside) {
         return read_file(aside) == R"({"序时账|科目编码|科目名称":)" + nested_arrays(100'000) + "}";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshSettings fresh;
    const fs::path& folder = fresh.folder;
    c.lay_out(folder / "configs.json");

    EXPECT_EQ(call("get_config", kLookup).text, "[201,null]");
    EXPECT_EQ(call("save_config", save_arguments()).text, "null");
    EXPECT_EQ(json::parse(call("get_config", kLookup).text)[0], 200);
    // symlink_status, so a link left in place would not count as the new regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "configs.json")));
    const auto names = names_in(folder);
    ASSERT_EQ(names.size(), 2u);
    // "configs.json" sorts before "configs.json.damaged-...", so the set-aside entry is always the
    // second name.
    ASSERT_TRUE(names[1].starts_with("configs.json.damaged-")) << names[1];
    EXPECT_TRUE(c.kept(folder / names[1]));
  }
}

// The calls bound how deep a value may nest; a file that a save wrote with the deepest of them
// is its own, not a damaged one.
TEST(SaveConfigCommand, ColumnsNestedAsDeepAsACallMayBringAreStoredAndFoundAgain) {
  // 512 levels is the deepest a call accepts. A file written with such columns must later read
  // back as the store's own, not be set aside as damaged.
  FreshSettings fresh;
  const auto with_columns = [](size_t levels) {
    json arguments = save_arguments();
    arguments["columns"] = json::parse(nested_arrays(levels));
    return arguments;
  };
  EXPECT_EQ(call("save_config", with_columns(512)).text, "null");
  const Answer found = call("get_config", kLookup);
  ASSERT_TRUE(found.ok) << found.text;
  EXPECT_EQ(json::parse(found.text)[1]["columns"], json::parse(nested_arrays(512)));

  const std::string stored = read_file(fresh.folder / "configs.json");
  // 513 levels is refused while the arguments are parsed, before anything touches the stored file.
  const Answer deeper = call("save_config", with_columns(513));
  EXPECT_FALSE(deeper.ok);
  EXPECT_EQ(deeper.text, "invalid args `columns` for command `save_config`: The JSON document was too deep (too "
                         "many nested objects and arrays)");
  EXPECT_EQ(read_file(fresh.folder / "configs.json"), stored);

  json other = save_arguments();
  other["signature"] = "另一个";
  EXPECT_EQ(call("save_config", other).text, "null");
  EXPECT_EQ(names_in(fresh.folder), std::vector<std::string>{"configs.json"}) << "nothing set aside";
  EXPECT_EQ(json::parse(call("get_config", kLookup).text)[1]["columns"], json::parse(nested_arrays(512)));
}

TEST(SaveConfigCommand, ASaveReplacesTheFileAsAPlainSaveWould) {
  struct Case {
    std::string name;
    // Lays out the settings folder before the save; checks it after.
    std::function<void(const fs::path& folder)> before;
    std::function<void(const fs::path& folder)> after;
  };
  using fs::perms;
  // Masks to the nine permission bits, so special bits do not affect the comparison.
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & perms::all; };
  const std::vector<Case> cases = {
      {"a new file takes the umask",
       [](const fs::path&) {},
       [&](const fs::path& folder) {
         // Under umask 027 a file created with mode 0666 ends up 0640: owner read and write, group
         // read.
         EXPECT_EQ(mode(folder / "configs.json"), perms::owner_read | perms::owner_write | perms::group_read);
       }},
      {"a replaced file keeps its mode",
       [](const fs::path& folder) {
         write_file(folder / "configs.json", "{}");
         fs::permissions(folder / "configs.json", perms::owner_read | perms::owner_write | perms::others_read,
                         fs::perm_options::replace);
       },
       [&](const fs::path& folder) {
         EXPECT_EQ(mode(folder / "configs.json"), perms::owner_read | perms::owner_write | perms::others_read);
       }},
      {"a link is written through",
       [](const fs::path& folder) {
         fs::create_directories(folder / "真实");
         write_file(folder / "真实" / "configs.json", R"({"旧|键":1})");
         // A relative link. The save must merge into its target and leave the link itself in
         // place.
         fs::create_symlink("真实/configs.json", folder / "configs.json");
       },
       [](const fs::path& folder) {
         ASSERT_TRUE(fs::is_symlink(folder / "configs.json"));
         EXPECT_EQ(fs::read_symlink(folder / "configs.json"), "真实/configs.json");
         const json stored = json::parse(read_file(folder / "真实" / "configs.json"));
         EXPECT_TRUE(stored.contains("旧|键") && stored.contains("序时账|科目编码|科目名称")) << stored;
       }},
      {"a save killed while it wrote leaves nothing behind",
       [](const fs::path& folder) {
         write_file(folder / "configs.json", R"({"旧|键":1})");
         // With SIGXFSZ left at its default, the oversized write kills the child part-way, leaving
         // its temporary file beside configs.json.
         const pid_t child = ::fork();
         if (child == 0) {
           // Killed by the file-size limit part-way through its write.
           const rlimit limit{100, 100};
           ::setrlimit(RLIMIT_FSIZE, &limit);
           app::save_config(folder, "big", "序时账", json::array({std::string(5000, 'x')}), clearing_with(""),
                            json::array(), false);
           ::_exit(0);
         }
         int status = 0;
         ::waitpid(child, &status, 0);
         ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
         ASSERT_GT(names_in(folder).size(), 1u) << "the killed save left its temporary";
       },
       [](const fs::path& folder) {
         // The next save removes the killed save's temporary and keeps the old key.
         EXPECT_EQ(names_in(folder), std::vector<std::string>{"configs.json"});
         EXPECT_TRUE(json::parse(read_file(folder / "configs.json")).contains("旧|键"));
       }},
  };
  // Set for the whole loop and restored after it, so every case's new file is created under the
  // same mask.
  const mode_t previous = ::umask(027);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshSettings fresh;
    const fs::path& folder = fresh.folder;
    c.before(folder);
    EXPECT_EQ(call("save_config", save_arguments()).text, "null");
    EXPECT_EQ(json::parse(call("get_config", kLookup).text)[0], 200);
    c.after(folder);
  }
  ::umask(previous);
}

// An XDG_CONFIG_HOME is used only when it is absolute. Otherwise the folder goes under
// HOME/.config, and there is none when HOME is also unset, empty or relative.
TEST(SettingsFolderTest, FollowsTheUsersConfigFolder) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"/x/conf", "/home/u", fs::path("/x/conf/app.id")},
      {nullptr, "/home/u", fs::path("/home/u/.config/app.id")},
      {"", "/home/u", fs::path("/home/u/.config/app.id")},
      {"relative/conf", "/home/u", fs::path("/home/u/.config/app.id")},
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
      {"conf", "home", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::resolve_settings_folder(c.xdg, c.home, "app.id"), c.expected)
        << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
  }
}

}  // namespace
