#include "utils/intake/folder_scan.h"

#include "text/system_error.h"
#include "text/utf8.h"

#include <dirent.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "utils/intake/sheet_grid.h"
#include "utils/core/sheet_types.h"

namespace utils {
namespace {

namespace fs = std::filesystem;
using workbook::Cell;
using workbook::CellKind;
using workbook::Sheet;

constexpr size_t kHeaderRows = 6;
constexpr std::string_view kReaderFailedText = "读取时发生异常";
constexpr std::string_view kBadNameText = "{}：文件名无法识别（不是有效的 Unicode 文本），请重命名后重试";

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The system's reason, in Chinese, for the accountant reading the message.
std::string listing_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    switch (ec.value()) {
      case ENOENT: return "文件夹不存在";
      case ENOTDIR: return "这不是一个文件夹";
      default: return text::system_error_text(ec.value());
    }
  }
  return ec.message();
}

// The text after the last ".", none when the only "." starts the name.
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

void append_cell_text(std::string& out, const Sheet& sheet, const Cell& cell) {
  char buffer[32];
  switch (cell.kind) {
    case CellKind::Empty: return;
    case CellKind::Text:
      if (cell.text < sheet.texts.size()) out.append(sheet.texts[cell.text]);
      return;
    case CellKind::Int: {
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, cell.integer);
      out.append(buffer, end);
      return;
    }
    case CellKind::Float:
    case CellKind::DateTime: {
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, cell.number);
      out.append(buffer, end);
      return;
    }
    case CellKind::Bool: out.append(cell.boolean ? "true" : "false"); return;
    case CellKind::Error: out.append(workbook::error_text(cell.error)); return;
  }
}

// Only the top of the sheet feeds the guess, so a big 序时账 is not read whole: read a few
// rows, and more only when the used range starts too low for its first six rows to be in.
// The used range's columns do not matter here: keywords never span the "|" between cells.
std::expected<Sheet, std::string> read_header_rows(workbook::Workbook& book, const std::string& name) {
  constexpr size_t kLastLimit = size_t{1} << 20;  // Excel's row count: beyond it read without limit
  for (size_t limit = 64;; limit *= 16) {
    const bool whole = limit > kLastLimit;
    auto sheet = book.read_sheet(name, {.row_limit = whole ? 0 : limit});
    if (!sheet || whole) return sheet;
    if (!sheet->empty() && sheet->first_row + kHeaderRows <= limit) return sheet;
  }
}

// A name that is not UTF-8 (a GBK name on a UTF-8 system) is still shown, its odd bytes marked.
std::string file_label(const std::string& name) { return text::utf8_lossy(name); }

// The folder's entries by readdir. std::filesystem's iterator ends at the first step that
// fails; here a failed step is passed over and the listing goes on, until it keeps failing.
class FolderListing {
 public:
  explicit FolderListing(const std::string& path) : dir_(::opendir(path.c_str())) {
    if (dir_ == nullptr) error_ = std::error_code(errno, std::system_category());
  }
  ~FolderListing() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  // Why the folder could not be opened, or why the listing gave up before its end.
  const std::error_code& error() const { return error_; }

  // The next entry's name, or nothing at the end (or when the listing gave up).
  std::optional<std::string> next() {
    constexpr int kFailuresInARow = 16;  // a step that fails that often will not deliver again
    if (dir_ == nullptr) return std::nullopt;
    for (int failures = 0; failures < kFailuresInARow;) {
      errno = 0;
      const dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        if (errno == 0) return std::nullopt;
        error_ = std::error_code(errno, std::system_category());
        ++failures;
        continue;
      }
      failures = 0;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      return std::string(name);
    }
    ::closedir(dir_);
    dir_ = nullptr;
    return std::nullopt;
  }
  bool gave_up() const { return dir_ == nullptr && error_; }

 private:
  DIR* dir_;
  std::error_code error_;
};

}  // namespace

void to_json(nlohmann::json& json, const ExcelData& data) {
  json = nlohmann::json{{"file_path", data.file_path}, {"sheet_name", data.sheet_name}, {"sheet_type", data.sheet_type}};
}

std::string header_text(const Sheet& sheet) {
  std::string out;
  const size_t rows = std::min(kHeaderRows, sheet.height);
  if (sheet.cells.size() < rows * sheet.width) return out;
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < sheet.width; ++c) {
      if (r != 0 || c != 0) out.push_back('|');
      append_cell_text(out, sheet, sheet.row(r)[c]);
    }
  }
  return out;
}

std::string_view guess_sheet_type(std::string_view header) {
  const bool aux = contains(header, "核算项目");
  const bool voucher = contains(header, "凭证编号") || contains(header, "凭证种类") || contains(header, "记账时间");
  const bool balance = (contains(header, "期初") || contains(header, "期末")) &&
                       (contains(header, "借方发生额") || contains(header, "贷方发生额") || contains(header, "期末余额"));
  if (aux && voucher) return kSubsidiaryTypeText;
  if (aux && balance) return kAuxiliaryTypeText;
  if (voucher) return kChronologicalTypeText;
  if (contains(header, "科目编号") && contains(header, "科目名称") && balance) return kBalanceTypeText;
  return {};
}

ScanOutcome scan_folder(const std::string& folder_path, const WorkbookReaders& readers) {
  ScanOutcome outcome;
  std::vector<std::string> errors;

  FolderListing listing(folder_path);
  if (listing.error()) {
    errors.push_back(fmt::format("无法读取文件夹：{}", listing_error_text(listing.error())));
  } else {
    while (const auto listed = listing.next()) {
      std::error_code entry_ec;
      const fs::directory_entry entry(fs::path(folder_path) / *listed, entry_ec);
      if (entry_ec || !entry.is_regular_file(entry_ec) || entry_ec) continue;
      const std::string& name = *listed;
      if (name.starts_with("~$")) continue;
      const auto extension = extension_of(name);
      const OpenWorkbook* open = nullptr;
      if (extension == "xls") {
        open = &readers.xls;
      } else if (extension == "xlsx") {
        open = &readers.xlsx;
      } else {
        continue;
      }

      // A name that cannot travel to the page as text (a GBK name unpacked on a UTF-8 system)
      // costs only its own file: the user is told which one to rename.
      if (!text::is_valid_utf8(name)) {
        errors.push_back(fmt::format(kBadNameText, file_label(name)));
        continue;
      }
      const std::string path = entry.path().string();
      // One hostile file must not cost the user the list of all the others: a reader that
      // throws counts as a file that could not be opened, or as a sheet that could not be read.
      OpenedWorkbook book = std::unexpected(std::string(kReaderFailedText));
      try {
        book = (*open)(path);
      } catch (const std::exception&) {
      }
      if (!book) {
        errors.push_back(fmt::format("{}：无法读取（{}）", file_label(name), book.error()));
        continue;
      }
      const auto& sheets = (*book)->sheets();
      if (sheets.empty()) continue;
      ExcelData data{path, sheets.front().name, {}};
      try {
        if (auto sheet = read_header_rows(**book, data.sheet_name)) {
          data.sheet_type = guess_sheet_type(header_text(*sheet));
        }
      } catch (const std::exception&) {
      }
      outcome.files.push_back(std::move(data));
    }
    // Entries past a listing that broke off are unknown: say so rather than show a short list.
    if (listing.gave_up()) errors.push_back(fmt::format("无法读取文件夹：{}", listing_error_text(listing.error())));
  }

  if (errors.empty()) {
    outcome.status = 200;
  } else {
    std::string joined = fmt::format("{}", fmt::join(errors, "\n"));
    if (outcome.files.empty()) {
      outcome.status = 201;
      outcome.message = fmt::format("未能读取任何有效的Excel文件：\n{}", joined);
    } else {
      outcome.status = 202;
      outcome.message = std::move(joined);
    }
  }
  return outcome;
}

void scan_folder_worker(const std::string& folder_path, ScanCell<std::vector<ExcelData>>& list,
                        ScanCell<int32_t>& status, ScanCell<std::string>& message) {
  auto outcome = scan_folder(folder_path);
  std::scoped_lock lock_list(list.mutex);
  std::scoped_lock lock_status(status.mutex);
  std::scoped_lock lock_message(message.mutex);
  list.value = std::move(outcome.files);
  status.value = outcome.status;
  if (outcome.status != 200) message.value = std::move(outcome.message);
}

}  // namespace utils
