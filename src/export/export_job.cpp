#include "export/export_job.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "export/voucher_order.h"
#include "export/checked_column_map.h"
#include "export/subsidiary_matching.h"
#include "export/frame_sheets.h"
#include "export/templates.h"
#include "text/utf8.h"
#include "utils/core/sheet_columns.h"
#include "utils/core/stores.h"
#include "utils/cleaning/voucher_keys.h"
#include "xlsx_surgery/content_types.h"
#include "xlsx_surgery/package.h"

namespace app {

namespace {

namespace fs = std::filesystem;
using utils::SheetType;
using xlsx_surgery::Package;

constexpr std::string_view kBusyText = "已有导出任务正在进行，请等待其完成";
constexpr std::string_view kNoFileNameText = "无法识别输出文件名，请更换保存位置（不要选择磁盘根目录）";
constexpr std::string_view kNoBalanceText = "获取科目余额表的数据失败，请确认是否正确设置完成对应关系。";
constexpr std::string_view kSaveBusyText = "保存失败：另一个窗口正在保存到同一文件夹，等待两分钟仍未完成，请稍后重试";
// Long enough for the largest export of another window to be written.
constexpr std::chrono::minutes kSavePatience{2};


std::string_view as_text(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void progress(utils::EventSink& window, std::string_view text) { utils::emit_text(window, "write_progress", text); }

// The map store's tables one below the other, in the map's order; tables without rows give way
// to the next one, and from the first table with rows on every later one is appended. Stacked in
// one pass, so that many files do not copy the rows stacked so far again for every file; a
// single table is used where it is, not copied. A table that lacks an optional column another
// table has gets it, each row as an empty cell of it reads (the empty text; 0 for an amount);
// tables that differ otherwise do not stack.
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
  // Every column in the order of the first table that has it, after the columns before it there.
  std::vector<const frame::Column*> columns;
  for (const frame::Frame* part : parts) {
    auto at = columns.begin();
    for (const frame::Column& column : part->columns()) {
      auto found = std::ranges::find(columns, column.name(), &frame::Column::name);
      at = found != columns.end() ? found + 1 : columns.insert(at, &column) + 1;
    }
  }
  std::vector<std::string> names;
  for (const frame::Column* column : columns) names.push_back(column->name());
  std::vector<frame::Frame> copies;
  copies.reserve(parts.size());
  for (const frame::Frame* part : parts) {
    copies.push_back(*part);
    frame::Frame& copy = copies.back();
    bool filled = false;
    for (const frame::Column* column : columns) {
      if (copy.has(column->name()) || !utils::is_optional(store.type, column->name())) continue;
      frame::Column fill;
      if (column->type() == frame::DType::F64) {
        fill = frame::Column::f64(column->name(), std::vector<double>(copy.height(), 0.0));
      } else if (column->type() == frame::DType::Text) {
        fill = frame::Column(column->name(), frame::TextData{{}, std::vector<uint64_t>(copy.height() + 1, 0)});
      } else {
        continue;  // no optional column is of that kind: vstack names the difference
      }
      if (auto set = copy.set_column(std::move(fill)); !set) return std::unexpected(set.error());
      filled = true;
    }
    if (filled) {
      if (auto ordered = copy.select(names)) copy = std::move(*ordered);
    }
  }
  auto all = frame::vstack(copies);
  if (!all) return std::unexpected(all.error());
  stacked.owned = std::move(*all);
  return stacked;
}

// The one run of an export, with the locks it still holds.
class ExportRun {
 public:
  ExportRun(utils::EventSink& window, std::string_view select_type, std::string_view file_path, bool replace)
      : window_(window), select_type_(select_type), file_path_(file_path), replace_(replace) {}

  // The run, unless another export runs; what it throws ends it as a failure.
  void start();

 private:
  void run();
  // Sends write_error, the one way an export fails (refused as busy, stopped, or thrown out of).
  void stop(std::string_view text) { utils::emit_text(window_, "write_error", text); }
  // Writes both files; false once a failure was sent as write_error, which ends the run.
  bool save(Package& package, std::string_view stem, const std::array<fs::path, 2>& files);

  utils::EventSink& window_;
  std::string select_type_;
  std::string file_path_;
  bool replace_;
  std::string warnings_;
};

void ExportRun::start() {
  if (export_in_progress().exchange(true)) return stop(kBusyText);
  ExportGuard guard;
  try {
    run();
  } catch (const std::exception& error) {
    stop(fmt::format("导出时发生内部异常，请重试（{}）", error.what()));
  } catch (...) {
    stop("导出时发生内部异常，请重试");
  }
}

void ExportRun::run() {
  // Files there when the export starts are replaced only when the user agreed: checked before
  // any work is done. (A name that gives no file is reported after the completeness check.)
  const auto files = output_files(file_path_);
  if (const auto existing = files ? existing_outputs(*files) : std::vector<std::string>{};
      !replace_ && !existing.empty()) {
    std::string names;
    for (const auto& name : existing) names += (names.empty() ? "" : " 与 ") + name;
    return stop(fmt::format("{} 已存在，没有替换。请重新导出，在询问时选择“替换”，或换一个文件名", names));
  }
  utils::AllStoresLock locks;
  const auto& balance = utils::balance_store();
  const auto& chronological = utils::chronological_store();
  const auto& auxiliaries = utils::auxiliary_store();
  const auto& subsidiary = utils::subsidiary_store();

  progress(window_, "请稍后…………正在检查所需数据的完整性…………");
  const std::string missing = completeness_message(balance.table.has_value(), !chronological.tables.empty(),
                                                   !auxiliaries.tables.empty(), !subsidiary.tables.empty());
  if (!missing.empty()) return stop(missing);

  progress(window_, "请稍后…………正在生成“科目余额表-1”数据表…………");
  const utils::BalanceLayout layout = templates::layout_of(select_type_);

  const std::optional<std::string> stem = output_stem(file_path_);
  if (!stem) return stop(kNoFileNameText);

  auto package = xlsx_surgery::read_package(as_text(templates::template_bytes(layout)));
  if (!package) return stop(fmt::format("打开模板失败：{}", package.error()));

  // Balance sheet.
  if (!balance.table) return stop(kNoBalanceText);
  {
    const std::string_view sheet = utils::sheet_columns(SheetType::Balance).target_sheet;
    auto report = write_frame_sheets(*package, sheet, *balance.table,
                                     templates::column_map(SheetType::Balance, layout, *balance.table));
    if (!report) return stop(report.error());
    progress(window_, "请稍后…………“科目余额表-1”数据表生成完成…………");
    warnings_ += row_list_message(sheet, *report);
  }
  locks.balance.unlock();

  // 序时账, and the lookup 辅助明细账 needs.
  progress(window_, "请稍后…………正在准备序时账数据…………");
  frame::Frame lookup;
  {
    auto stacked = stack_tables(chronological);
    if (!stacked) return stop(stacked.error());
    // The rows stay where they are and are written in the voucher order.
    const frame::Frame* stacked_chronological[] = {&stacked->table()};
    auto order = voucher_order(stacked_chronological);
    if (!order) return stop(order.error());
    if (!subsidiary.tables.empty()) {
      auto built = build_chronological_lookup(stacked->table(), *order);
      if (!built) return stop(built.error());
      lookup = std::move(*built);
    }
    auto map = checked_column_map(stacked_chronological, SheetType::Chronological);
    if (!map) return stop(map.error());
    progress(window_, "请稍后…………正在生成“凭证表”数据表…………");
    const std::string_view sheet = utils::sheet_columns(SheetType::Chronological).target_sheet;
    auto report = write_frame_sheets(*package, sheet, stacked_chronological, &*order, *map);
    if (!report) return stop(report.error());
    warnings_ += row_list_message(sheet, *report);
  }
  locks.chronological.unlock();

  // Auxiliary balance.
  {
    auto stacked = stack_tables(auxiliaries);
    if (!stacked) return stop(stacked.error());
    progress(window_, "请稍后…………正在生成“核算项目余额表”数据表…………");
    const std::string_view sheet = utils::sheet_columns(SheetType::Auxiliary).target_sheet;
    auto report =
        write_frame_sheets(*package, sheet, stacked->table(),
                           templates::column_map(SheetType::Auxiliary, layout, stacked->table()));
    if (!report) return stop(report.error());
    warnings_ += row_list_message(sheet, *report);
  }
  locks.auxiliary.unlock();

  // 辅助明细账.
  progress(window_, "请稍后…………正在准备辅助明细账所需数据…………");
  {
    auto stacked = stack_tables(subsidiary);
    if (!stacked) return stop(stacked.error());
    auto report =
        write_subsidiary_sheet(*package, stacked->table(), lookup, [&](std::string_view text) { progress(window_,
                                                                                                         text); });
    if (!report) return stop(report.error());
    warnings_ += row_list_message(utils::sheet_columns(SheetType::Subsidiary).target_sheet, *report);
  }
  lookup = frame::Frame();
  locks.subsidiary.unlock();

  progress(window_, "数据写入完成，正在保存文件，请稍后…………");
  xlsx_surgery::remove_part(*package, xlsx_surgery::kCalcChainPart);
  if (!save(*package, *stem, *files)) return;

  progress(window_, "文件创建完成…………");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (!warnings_.empty()) {
    utils::emit_text(window_, "warring_finish",
                     fmt::format("生成前端数据完成，但数据有错误：{}，请检查标记“数据错误”的单元格，确保源数据无问题后，将错误反馈给作者",
                                 warnings_));
  } else {
    utils::emit_text(window_, "change_finish", fmt::format("生成前端数据完成，文件储存在：{}.xlsx 与 {}.xlsm", *stem, *stem));
  }
}

bool ExportRun::save(Package& package, std::string_view stem, const std::array<fs::path, 2>& files) {
  const auto failed = [&](std::string_view text) {
    stop(text);
    return false;
  };
  // Each member is compressed once, for the xlsx, and reused for the xlsm wherever its bytes are
  // the same. The cache refers to the members of `package` and `edited`, so both outlive it.
  using xlsx_surgery::kContentTypesPart;
  Package edited;
  xlsx_surgery::PackCache cache;
  // Where the two files land, known before anything is written: one file cannot hold both.
  SaveTarget targets[2];
  for (size_t i = 0; i < 2; ++i) {
    const std::string_view ext = i == 0 ? "xlsx" : "xlsm";
    auto target = resolve_target(files[i]);
    if (!target) return failed(fmt::format("保存 {} 失败：{}", ext, target.error()));
    targets[i] = std::move(*target);
  }
  if (same_file(targets[0], targets[1])) {
    return failed(fmt::format("保存 xlsm 失败：{0}.xlsm 与 {0}.xlsx 是同一个文件（其中一个是链接），请删除链接或换一个文件名后重试",
                              stem));
  }
  // Another window saving into the same folder finishes first, so the folder ends with the pair
  // of one export, not a file of each.
  const auto locks = lock_folders(targets, kSavePatience, [&] {
    progress(window_, "请稍后…………另一个窗口正在保存到同一文件夹，等待其完成…………");
  });
  if (!locks) return failed(kSaveBusyText);
  // Both files are written in full before either replaces the file of an earlier save, so a
  // failure anywhere leaves the earlier pair as it was.
  std::optional<StagedFile> xlsx_file;
  {
    // The xlsx: the package without the VBA project, every member it leaves as it is not copied.
    auto xlsx = xlsx_surgery::plain_workbook_entries(package, edited);
    if (!xlsx) return failed(fmt::format("生成 xlsx 失败：{}", xlsx.error()));
    // Written as it is laid out: the archive is never held beside its members.
    auto archive = xlsx_surgery::PackedArchive::prepare(*xlsx, &cache);
    if (!archive) return failed(fmt::format("生成 xlsx 失败：{}", archive.error()));
    auto staged = stage_file(targets[0], [&](const ByteWriter& write) { return archive->write(write); });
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
  auto xlsm_file = stage_file(targets[1], [&](const ByteWriter& write) { return archive->write(write); });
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

std::string completeness_message(bool balance, bool chronological, bool auxiliary, bool subsidiary) {
  if (!auxiliary && !subsidiary) return {};
  if (balance && chronological && auxiliary && subsidiary) return {};
  std::vector<std::string_view> missing;
  if (!balance) missing.push_back(utils::sheet_type_text(SheetType::Balance));
  if (!chronological) missing.push_back(utils::sheet_type_text(SheetType::Chronological));
  if (!auxiliary) missing.push_back(utils::sheet_type_text(SheetType::Auxiliary));
  if (!subsidiary) missing.push_back(utils::sheet_type_text(SheetType::Subsidiary));
  std::string names;
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) names += (i + 1 == missing.size()) ? "和" : "、";
    names += missing[i];
  }
  return fmt::format("缺少{}的数据，请根据文件选择目标数据表类型，设置完成对应关系并确定，等待数据处理完成后重试！", names);
}

std::optional<std::string> output_stem(std::string_view file_path) {
  const std::string text = fs::path(file_path).filename().string();
  if (text.empty() || text == "." || text == "..") return std::nullopt;
  constexpr std::string_view kExtension = ".xlsx";
  std::string stem = text;
  if (stem.size() > kExtension.size() && stem.ends_with(kExtension)) stem.resize(stem.size() - kExtension.size());
  if (!text::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

std::optional<std::array<fs::path, 2>> output_files(std::string_view file_path) {
  const auto stem = output_stem(file_path);
  if (!stem) return std::nullopt;
  const fs::path folder = fs::path(file_path).parent_path();
  return std::array<fs::path, 2>{folder / (*stem + ".xlsx"), folder / (*stem + ".xlsm")};
}

std::vector<std::string> existing_outputs(const std::array<fs::path, 2>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) {
    auto target = resolve_target(file);
    // A target that cannot be resolved is the save's to report.
    if (target && target->existing) names.push_back(file.filename().string());
  }
  return names;
}

void export_workbook(utils::EventSink& window, std::string_view select_type, std::string_view file_path, bool replace) {
  ExportRun(window, select_type, file_path, replace).start();
}

}  // namespace app
