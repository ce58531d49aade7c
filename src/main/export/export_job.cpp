#include "main/export/export_job.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "main/export/detail_matching.h"
#include "main/export/frame_sheets.h"
#include "main/export/templates.h"
#include "text/system_error.h"
#include "text/utf8.h"
#include "utils/core/standard_columns.h"
#include "utils/core/stores.h"
#include "utils/cleaning/voucher_keys.h"
#include "xlsx_surgery/content_types.h"
#include "xlsx_surgery/package.h"

namespace app {

namespace {

namespace fs = std::filesystem;
using xlsx_surgery::Package;

constexpr std::string_view kBusyText = "已有导出任务正在进行，请等待其完成";
constexpr std::string_view kNoFileNameText = "无法识别输出文件名，请更换保存位置（不要选择磁盘根目录）";
constexpr std::string_view kNoBalanceText = "获取科目余额表的数据失败，请确认是否正确设置完成对应关系。";
constexpr size_t kTemporaryLetters = 6;


std::string_view as_text(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void progress(utils::EventSink& window, std::string_view text) { utils::emit_text(window, "write_progress", text); }

// The map store's tables one below the other, in the map's order; tables without rows give way
// to the next one, and from the first table with rows on every later one is appended. Stacked in
// one pass, so that many files do not copy the rows stacked so far again for every file; a
// single table is used where it is, not copied.
struct Stacked {
  frame::Frame owned;
  const frame::Frame* single = nullptr;  // the one table, where it is
  const frame::Frame& table() const { return single ? *single : owned; }
};

std::expected<Stacked, std::string> stack_tables(const utils::MapStore& store) {
  std::vector<const frame::Frame*> parts;
  for (const auto& [path, table] : store.tables) {
    if (!parts.empty() && parts.front()->height() == 0) parts.clear();
    parts.push_back(&table);
  }
  Stacked stacked;
  if (parts.size() == 1) stacked.single = parts.front();
  if (parts.size() <= 1) return stacked;
  std::vector<frame::Frame> copies;
  copies.reserve(parts.size());
  for (const frame::Frame* part : parts) copies.push_back(*part);
  auto all = frame::vstack(copies);
  if (!all) return std::unexpected(all.error());
  stacked.owned = std::move(*all);
  return stacked;
}

// The one run of an export, with the locks it still holds.
class ExportRun {
 public:
  ExportRun(utils::EventSink& window, std::string_view select_type, std::string_view file_path)
      : window_(window), select_type_(select_type), file_path_(file_path) {}

  std::expected<void, std::string> run();

 private:
  // Sends write_error and ends the run with success.
  std::expected<void, std::string> stop(std::string_view text) {
    utils::emit_text(window_, "write_error", text);
    return {};
  }
  // Writes both files; false once a failure was sent as write_error, which ends the run.
  bool save(Package& package, std::string_view stem, const fs::path& folder);

  utils::EventSink& window_;
  std::string select_type_;
  std::string file_path_;
  std::string warnings_;
};

std::expected<void, std::string> ExportRun::run() {
  utils::AllStoresLock locks;
  const auto& balance = utils::balance_store();
  const auto& journals = utils::chronological_store();
  const auto& auxiliaries = utils::auxiliary_store();
  const auto& details = utils::subsidiary_store();

  progress(window_, "请稍后…………正在检查所需数据的完整性…………");
  const std::string missing = completeness_message(balance.table.has_value(), !journals.tables.empty(),
                                                   !auxiliaries.tables.empty(), !details.tables.empty());
  if (!missing.empty()) return stop(missing);

  progress(window_, "请稍后…………正在生成“科目余额表-1”数据表…………");
  const templates::Layout layout = templates::layout_of(select_type_);

  const std::optional<std::string> stem = output_stem(file_path_);
  if (!stem) return stop(kNoFileNameText);
  const fs::path folder = fs::path(file_path_).parent_path();

  auto package = xlsx_surgery::read_package(as_text(templates::template_bytes(layout)));
  if (!package) return stop(fmt::format("打开模板失败：{}", package.error()));

  // Balance sheet.
  if (!balance.table) return stop(kNoBalanceText);
  {
    auto report = write_frame_sheets(*package, templates::kBalanceSheet, *balance.table, templates::balance_map(layout));
    if (!report) return stop(report.error());
    progress(window_, "请稍后…………“科目余额表-1”数据表生成完成…………");
    warnings_ += row_list_message(templates::kBalanceSheet, *report);
  }
  locks.balance.unlock();

  // Journal, and the lookup the detail needs.
  progress(window_, "请稍后…………正在准备序时账数据…………");
  frame::Frame lookup;
  {
    auto stacked = stack_tables(journals);
    if (!stacked) return std::unexpected(stacked.error());
    // The rows stay where they are and are written in the voucher order.
    const frame::Frame* journal[] = {&stacked->table()};
    auto order = voucher_order(journal);
    if (!order) return std::unexpected(order.error());
    if (!details.tables.empty()) {
      auto built = build_journal_lookup(stacked->table(), *order);
      if (!built) return stop(built.error());
      lookup = std::move(*built);
    }
    for (std::string_view name : utils::column_names::kJournal)
      if (auto column = stacked->table().column(name); !column) return stop(column.error());
    if (auto column = stacked->table().column(utils::column_names::kLineNumber); !column) return stop(column.error());
    progress(window_, "请稍后…………正在生成“凭证表”数据表…………");
    auto report = write_frame_sheets(*package, templates::kVoucherSheet, journal, &*order, templates::voucher_map());
    if (!report) return stop(report.error());
    warnings_ += row_list_message(templates::kVoucherSheet, *report);
  }
  locks.chronological.unlock();

  // Auxiliary balance.
  {
    auto stacked = stack_tables(auxiliaries);
    if (!stacked) return std::unexpected(stacked.error());
    progress(window_, "请稍后…………正在生成“核算项目余额表”数据表…………");
    auto report = write_frame_sheets(*package, templates::kAuxiliaryBalanceSheet, stacked->table(),
                                     templates::auxiliary_balance_map(layout));
    if (!report) return stop(report.error());
    warnings_ += row_list_message(templates::kAuxiliaryBalanceSheet, *report);
  }
  locks.auxiliary.unlock();

  // Auxiliary detail.
  progress(window_, "请稍后…………正在准备辅助明细账所需数据…………");
  {
    auto stacked = stack_tables(details);
    if (!stacked) return std::unexpected(stacked.error());
    auto outcome = write_detail_sheet(window_, *package, stacked->table(), lookup, templates::auxiliary_detail_map(), warnings_);
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome == DetailOutcome::Stopped) return {};
  }
  lookup = frame::Frame();
  locks.subsidiary.unlock();

  progress(window_, "数据写入完成，正在保存文件，请稍后…………");
  xlsx_surgery::remove_part(*package, "xl/calcChain.xml");
  if (!save(*package, *stem, folder)) return {};

  progress(window_, "文件创建完成…………");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (!warnings_.empty()) {
    utils::emit_text(window_, "warring_finish",
                     fmt::format("生成前端数据完成，但数据有错误：{}，请检查标记“数据错误”的单元格，确保源数据无问题后，将错误反馈给作者",
                                 warnings_));
  } else {
    utils::emit_text(window_, "change_finish", fmt::format("生成前端数据完成，文件储存在：{}.xlsx 与 {}.xlsm", *stem, *stem));
  }
  return {};
}

bool ExportRun::save(Package& package, std::string_view stem, const fs::path& folder) {
  const auto failed = [&](std::string_view text) {
    stop(text);
    return false;
  };
  // Each member is compressed once, for the xlsx, and reused for the xlsm wherever its bytes are
  // the same. The cache refers to the members of `package` and `edited`, so both outlive it.
  using xlsx_surgery::kContentTypesPart, xlsx_surgery::kWorkbookRelsPart, xlsx_surgery::kVbaProjectPart;
  Package edited;
  xlsx_surgery::PackCache cache;
  // Both files are written in full before either replaces the file of an earlier save, so a
  // failure anywhere leaves the earlier pair as it was.
  const fs::path xlsx_path = folder / fmt::format("{}.xlsx", stem);
  const fs::path xlsm_path = folder / fmt::format("{}.xlsm", stem);
  std::optional<StagedFile> xlsx_file;
  {
    // The xlsx: the package without the VBA project and with the plain workbook's main content
    // type. Removing the VBA project edits only the workbook relationships and the content types,
    // so those two are copied and edited; every other member is the package's own, not a copy.
    for (std::string_view name : {kContentTypesPart, kWorkbookRelsPart}) {
      if (auto data = xlsx_surgery::find_entry(package, name)) edited.push_back({std::string(name), std::string(*data)});
    }
    xlsx_surgery::remove_part(edited, kVbaProjectPart);
    auto types = xlsx_surgery::entry_text(edited, kContentTypesPart);
    if (!types) return failed(fmt::format("生成 xlsx 失败：{}", types.error()));
    xlsx_surgery::make_workbook_main(*types);
    xlsx_surgery::put_entry(edited, kContentTypesPart, std::move(*types));

    // The package's order; the first entry of an edited name gives way to its edited copy.
    std::vector<const xlsx_surgery::PackageEntry*> xlsx;
    xlsx.reserve(package.size());
    std::vector<bool> replaced(edited.size(), false);
    for (const auto& entry : package) {
      if (entry.name == kVbaProjectPart) continue;
      const xlsx_surgery::PackageEntry* member = &entry;
      for (size_t i = 0; i < edited.size(); ++i) {
        if (!replaced[i] && entry.name == edited[i].name) {
          member = &edited[i];
          replaced[i] = true;
          break;
        }
      }
      xlsx.push_back(member);
    }
    // Written as it is laid out: the archive is never held beside its members.
    auto archive = xlsx_surgery::PackedArchive::prepare(xlsx, &cache);
    if (!archive) return failed(fmt::format("生成 xlsx 失败：{}", archive.error()));
    auto staged = stage_file(xlsx_path, [&](const ByteWriter& write) { return archive->write(write); });
    if (!staged) return failed(fmt::format("保存 xlsx 失败：{}", staged.error()));
    xlsx_file = std::move(*staged);
  }
  // The xlsm: the package itself, VBA project kept.
  auto types = xlsx_surgery::entry_text(package, kContentTypesPart);
  if (!types) return failed(fmt::format("生成 xlsm 失败：{}", types.error()));
  if (!xlsx_surgery::make_macro_workbook_main(*types)) return failed("生成 xlsm 失败：模板主部件不是宏模板类型");
  xlsx_surgery::put_entry(package, kContentTypesPart, std::move(*types));
  auto archive = xlsx_surgery::PackedArchive::prepare(package, &cache);
  if (!archive) return failed(fmt::format("生成 xlsm 失败：{}", archive.error()));
  auto xlsm_file = stage_file(xlsm_path, [&](const ByteWriter& write) { return archive->write(write); });
  if (!xlsm_file) return failed(fmt::format("保存 xlsm 失败：{}", xlsm_file.error()));

  StagedFile pair[] = {std::move(*xlsx_file), std::move(*xlsm_file)};
  if (auto done = commit_files(pair); !done) {
    std::string text = fmt::format("保存 {} 失败：{}", done.error().file == 0 ? "xlsx" : "xlsm", done.error().text);
    if (!done.error().restored) {
      text += fmt::format("（{}.xlsx 已是本次导出的文件，{}.xlsm 仍是之前的文件，请重新导出）", stem, stem);
    }
    return failed(text);
  }
  return true;
}

}  // namespace

std::atomic<bool>& export_in_progress() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::string completeness_message(bool balance, bool journal, bool auxiliary, bool detail) {
  if (!auxiliary && !detail) return {};
  if (balance && journal && auxiliary && detail) return {};
  std::vector<std::string_view> missing;
  if (!balance) missing.push_back("科目余额表");
  if (!journal) missing.push_back("序时账");
  if (!auxiliary) missing.push_back("辅助科目余额表");
  if (!detail) missing.push_back("辅助明细账");
  std::string names;
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) names += (i + 1 == missing.size()) ? "和" : "、";
    names += missing[i];
  }
  return fmt::format("缺少{}的数据，请根据文件选择目标数据表类型，设置完成对应关系并确定，等待数据处理完成后重试！", names);
}

std::optional<std::string> output_stem(std::string_view file_path) {
  const fs::path name = fs::path(file_path).filename();
  const std::string text = name.string();
  if (text.empty() || text == "." || text == "..") return std::nullopt;
  std::string stem = name.stem().string();
  if (stem.empty() || !text::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

namespace {

// The temporary files of a target are named after it: "." + its name + "." + six letters or
// digits. A name has at most 255 bytes, so a chosen name near that length is stood for by a
// hash of it instead; either way the pattern tells whose temporary a file is.
std::string temporary_prefix(const std::string& target_name) {
  constexpr size_t kNameMax = 255;
  std::string prefix = fmt::format(".{}.", target_name);
  if (prefix.size() + kTemporaryLetters <= kNameMax) return prefix;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : target_name) hash = (hash ^ c) * 1099511628211ull;
  return fmt::format(".export-{:016x}.", hash);
}

std::string temporary_name(const std::string& prefix) {
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name = prefix;
  for (size_t i = 0; i < kTemporaryLetters; ++i) name.push_back(kLetters[random() % kLetters.size()]);
  return name;
}

bool is_temporary_of(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTemporaryLetters || !name.starts_with(prefix)) return false;
  return std::ranges::all_of(name.substr(prefix.size()), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// A save killed on its way (kill -9, power loss) leaves its temporary file; the next save of
// the same target removes it. Only a regular file is removed, opened without following a link
// and checked to be still the one at that name; a file whose lock is held belongs to a save
// that is still running (another window) and stays.
void remove_stale_temporaries(const fs::path& folder, const std::string& prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (!is_temporary_of(name, prefix)) continue;
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      ::unlinkat(dir_fd, name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})), fd_(std::exchange(other.fd_, -1)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    drop();
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

StagedFile::~StagedFile() { drop(); }

void StagedFile::drop() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  committed();
}

void StagedFile::committed() {
  temp_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<StagedFile, std::string> stage_file(const fs::path& path, const ByteProducer& produce) {
  // A symbolic link is written through, as a plain save would: the file it leads to is
  // replaced and the link stays. Links are followed one by one so that a dangling link still
  // names the file to create.
  fs::path target = path;
  struct stat existing {};
  bool replacing = false;
  for (int links = 0;; ++links) {
    if (::lstat(target.c_str(), &existing) != 0) {
      if (errno != ENOENT) return std::unexpected(text::system_error_text(errno));
      break;
    }
    if (!S_ISLNK(existing.st_mode)) {
      replacing = true;
      break;
    }
    if (links == 40) return std::unexpected(text::system_error_text(ELOOP));
    std::error_code error;
    fs::path next = fs::read_symlink(target, error);
    if (error) return std::unexpected(text::system_error_text(error.value()));
    target = next.is_absolute() ? next : target.parent_path() / next;
  }

  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string prefix = temporary_prefix(target.filename().string());
  remove_stale_temporaries(folder, prefix);
  // Created as a plain save creates a file (0666 less the umask), not with mkstemp's 0600.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = (folder / temporary_name(prefix)).string();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) return std::unexpected(text::system_error_text(errno));
  }
  StagedFile staged(target, temp, fd);
  // Held until the file is in place, so that no other save takes it for a stale one.
  ::flock(fd, LOCK_EX | LOCK_NB);
  const auto fail = [&](int error) -> std::expected<StagedFile, std::string> {
    return std::unexpected(text::system_error_text(error));  // `staged` removes the file
  };
  int write_error = 0;
  const ByteWriter write = [&](std::string_view bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        write_error = errno;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  };
  if (!produce(write)) return fail(write_error != 0 ? write_error : EIO);
  // The file being replaced keeps its permissions.
  if (replacing && S_ISREG(existing.st_mode) && ::fchmod(fd, existing.st_mode & 07777) != 0) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  return staged;
}

std::expected<void, CommitError> commit_files(std::span<StagedFile> files) {
  // What putting one file in place changed, to be undone when a later one fails.
  struct Placed {
    fs::path target;
    std::string backup;  // a second name of the earlier file, kept until all are in place
    bool had_file = false;
  };
  std::vector<Placed> placed;
  const auto undo = [&] {
    bool restored = true;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
      if (!it->backup.empty()) {
        if (::rename(it->backup.c_str(), it->target.c_str()) != 0) restored = false;
      } else if (!it->had_file) {
        ::unlink(it->target.c_str());
      } else {
        restored = false;
      }
    }
    return restored;
  };
  for (size_t i = 0; i < files.size(); ++i) {
    StagedFile& file = files[i];
    Placed step;
    step.target = file.target();
    // A hard link keeps the earlier file at no cost; the last file needs none, nothing can fail
    // after it.
    if (i + 1 < files.size()) {
      const fs::path folder = step.target.has_parent_path() ? step.target.parent_path() : fs::path(".");
      const std::string prefix = temporary_prefix(step.target.filename().string());
      for (int attempt = 0; attempt <= 100; ++attempt) {
        std::string backup = (folder / temporary_name(prefix)).string();
        if (::link(step.target.c_str(), backup.c_str()) == 0) {
          step.backup = std::move(backup);
          step.had_file = true;
          break;
        }
        if (errno == EEXIST) continue;
        step.had_file = errno != ENOENT;
        break;
      }
    }
    if (::rename(file.temp().c_str(), step.target.c_str()) != 0) {
      const int error = errno;
      file.drop();
      if (!step.backup.empty()) ::unlink(step.backup.c_str());
      const bool restored = undo();
      return std::unexpected(CommitError{i, text::system_error_text(error), restored});
    }
    file.committed();
    placed.push_back(std::move(step));
  }
  for (const Placed& step : placed) {
    if (!step.backup.empty()) ::unlink(step.backup.c_str());
  }
  return {};
}

std::expected<void, std::string> write_file_replacing(const fs::path& path, std::string_view bytes) {
  return write_file_replacing(path, [bytes](const ByteWriter& write) { return write(bytes); });
}

std::expected<void, std::string> write_file_replacing(const fs::path& path, const ByteProducer& produce) {
  auto staged = stage_file(path, produce);
  if (!staged) return std::unexpected(staged.error());
  if (auto done = commit_files({&*staged, 1}); !done) return std::unexpected(done.error().text);
  return {};
}

std::expected<void, std::string> export_workbook(utils::EventSink& window, std::string_view select_type,
                                                 std::string_view file_path) {
  if (export_in_progress().exchange(true)) {
    utils::emit_text(window, "write_error", kBusyText);
    return {};
  }
  ExportGuard guard;
  try {
    return ExportRun(window, select_type, file_path).run();
  } catch (const std::exception& error) {
    utils::emit_text(window, "write_error", fmt::format("导出时发生内部异常，请重试（{}）", error.what()));
  } catch (...) {
    utils::emit_text(window, "write_error", "导出时发生内部异常，请重试");
  }
  return {};
}

}  // namespace app
