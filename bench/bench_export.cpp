// The export end to end on realistic stores: a balance table, a voucher journal, an auxiliary
// balance and an auxiliary detail, each cleaned by its real cleaning from a generated grid, then
// one export_workbook into a temporary folder. Prints the time of each phase (between progress
// events, as the page sees them), the total, the output sizes and the peak memory of the export.
// Reference in the same process: one zlib deflate at level 6 of the largest sheet text of the
// output, which is the floor of what one single-threaded packing of it costs.
// Usage: bench_export [--keep DIR] [journal rows] [detail rows]   (default 1,000,000 and 1,000,000)
// --keep DIR leaves both outputs in DIR (created when absent) to be checked from outside.

#include <unistd.h>

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "export/export_job.h"
#include "utils/cleaning/auxiliary_cleaning.h"
#include "utils/cleaning/balance_cleaning.h"
#include "utils/core/event_sink.h"
#include "utils/grid/grid_json.h"
#include "utils/cleaning/voucher_line_cleaning.h"
#include "utils/core/stores.h"
#include "xlsx_surgery/package.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The layout text given to the balance and auxiliary cleanings and to export_workbook.
constexpr std::string_view kLayout = "余额分借贷两列";

// Wall time in seconds since start, read from steady_clock.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// VmHWM after it was reset with clear_refs, so the generation of the inputs does not count.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
// Finds the status line that starts with key and reads the number after it; the +1 skips the
// separator that follows the key. The kB value is divided by 1024, so "VmHWM:   524288 kB" gives
// 512. Returns 0 when the key is absent.
double status_mib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
  }
  return 0;
}

// Records every event with the time it arrived.
class TimingSink : public utils::EventSink {
 public:
  // name is the event name; text is the decoded string payload, or the raw payload when it is not
  // a JSON string; at is seconds since the export started.
  struct Event {
    std::string name, text;
    double at;
  };
  explicit TimingSink(Clock::time_point start) : start_(start) {}
  // json::parse throws on a payload that is not JSON. Every event is accepted, since emit returns
  // true in each case.
  bool emit(std::string_view event, std::string payload) override {
    auto value = json::parse(payload);
    events.push_back({std::string(event), value.is_string() ? value.get<std::string>() : payload, seconds_since(start_)});
    return true;
  }
  // Events in order of arrival; main reads them after export_workbook returns.
  std::vector<Event> events;

 private:
  Clock::time_point start_;
};

// One descriptor per title, with dataKey set to its position and width 100.
json descriptors(const std::vector<std::string>& titles) {
  json out = json::array();
  for (size_t i = 0; i < titles.size(); ++i)
    out.push_back({{"background", ""}, {"dataKey", i}, {"title", titles[i]}, {"label", titles[i]}, {"width", 100}});
  return out;
}

// Parses a clearing record with before_num 1 and every other field empty or zero, and dereferences
// the result.
utils::ClearingBalance header_row_cut() {
  return *utils::parse_clearing_balance({{"year", 2024}, {"account_num", ""}, {"account_name", ""}, {"before_num", 1},
                                         {"after_num", 0}, {"column_name", ""}, {"keywords", ""}});
}

// Parses the grid text, then runs the given cleaning on it. Any failure prints the error and exits
// with 1, so main never works with a store that failed to fill. Clean must return a value with
// operator bool, error() and operator*; the unwrapped value is returned.
template <typename Clean>
auto cleaned(const std::vector<std::string>& titles, const std::string& grid_json, Clean clean) {
  auto grid = utils::parse_grid(grid_json);
  if (!grid) {
    std::fprintf(stderr, "%s\n", grid.error().c_str());
    std::exit(1);
  }
  auto table = clean(std::move(*grid), descriptors(titles), header_row_cut());
  if (!table) {
    std::fprintf(stderr, "%s\n", table.error().c_str());
    std::exit(1);
  }
  return std::move(*table);
}

// The titles as a JSON array text, used as the first row of each grid.
std::string header(const std::vector<std::string>& titles) { return json(titles).dump(); }

const char* kSummaries[] = {"收到货款", "支付供应商材料款", "计提本月工资", "报销差旅费", "结转销售成本",
                            "银行手续费", "收到投资款", "购买办公用品"};
const char* kAccounts[] = {"1001", "100201", "112201", "122101", "140301", "220201", "221101", "222101",
                           "6001", "6401", "660201", "660202"};
const char* kTypes[] = {"记", "收", "付", "转"};
// Pairs of item type code and item type name.
const char* kItemTypes[][2] = {{"01", "客户"}, {"02", "供应商"}, {"03", "部门"}, {"04", "职员"}};

const std::vector<std::string> kChronologicalTitles = {"记账时间", "会计年", "会计月", "凭证种类", "凭证编号",
                                                       "业务说明", "科目编号", "借方发生额", "贷方发生额"};
const std::vector<std::string> kSubsidiaryTitles = {"记账时间", "会计年", "会计月", "凭证种类", "凭证编号",
                                                    "业务说明", "科目编号", "核算项目类型编号", "核算项目类型名称",
                                                    "核算项目ID", "核算项目名称", "借方发生额", "贷方发生额"};

// Vouchers of a year in date order, 2 to 6 lines each. The detail repeats the journal's lines
// (the same seed) with an auxiliary item on each, so every detail line finds its journal line.
std::string voucher_line_grid(size_t rows, bool subsidiary) {
  // rng draws every journal field and items draws only the auxiliary cells. The detail therefore
  // takes exactly the same rng values as the journal for the same row count.
  std::mt19937_64 rng(7);
  std::mt19937_64 items(11);
  std::string out;
  out.reserve(rows * (subsidiary ? 230 : 170));
  out += "[" + header(subsidiary ? kSubsidiaryTitles : kChronologicalTitles);
  // The +1 keeps written / per_month at 11 or below for almost every row, and the min clamps the
  // rest: 1,000,000 rows gives 83,334 lines per month.
  const size_t per_month = rows / 12 + 1;
  // Voucher numbers run separately for each month and voucher type, starting at 1.
  int next_number[12][4] = {};
  for (size_t written = 0; written < rows;) {
    const int month = static_cast<int>(std::min<size_t>(written / per_month, 11));
    const int type = static_cast<int>(rng() % 4);
    const int number = ++next_number[month][type];
    // 2 to 6 lines, cut at the rows that remain, so the last voucher can have a single line.
    const size_t count = std::min<size_t>(2 + rng() % 5, rows - written);
    for (size_t k = 0; k < count; ++k, ++written) {
      const double amount = static_cast<double>(rng() % 100'000'000) / 100.0;
      // Lines at even positions in a voucher are debits and those at odd positions are credits;
      // each amount is drawn on its own, from 0.00 to 999,999.99.
      const bool debit = k % 2 == 0;
      // Date 2024-MM-DD with a day from 1 to 28, year and month, type, number, a summary with a
      // suffix from 0 to 999, and the account.
      out += fmt::format(R"(,["2024-{:02}-{:02}","2024","{}","{}","{}","{}{}","{}")", month + 1, 1 + rng() % 28, month + 1,
                         kTypes[type], number, kSummaries[rng() % 8], rng() % 1000, kAccounts[rng() % 12]);
      if (subsidiary) {
        const auto& item = kItemTypes[items() % 4];
        const unsigned id = static_cast<unsigned>(items() % 5000);
        out += fmt::format(R"(,"{}","{}","{}{:05}","往来单位{}")", item[0], item[1], item[0], id, id);
      }
      // Two-decimal amounts, with 0.00 on the side the line does not use.
      out += fmt::format(",{:.2f},{:.2f}]", debit ? amount : 0.0, debit ? 0.0 : amount);
    }
  }
  return out + "]";
}

// A chart of accounts: first-level codes with up to three sub-accounts each.
const std::vector<std::string> kBalanceTitles = {"科目编号",   "科目名称",   "借贷方向",       "期初余额借方数",
                                                 "期初余额贷方数", "借方发生额", "贷方发生额", "期末余额借方数",
                                                 "期末余额贷方数"};
const std::vector<std::string> kAuxiliaryTitles = {"科目编号", "核算项目类型编号", "核算项目类型名称", "核算项目编号",
                                                   "核算项目名称", "期初借方", "期初贷方", "借方发生额",
                                                   "贷方发生额", "期末借方", "期末贷方"};

// Groups of four: a top code such as "1001", then "100101" to "100103". The top code is debit-side
// below 2000 or from 5000 up. With the 2000 accounts used in main, the top codes run from 1001 to
// 1500, so every account is debit-side.
std::string balance_grid(size_t accounts) {
  std::mt19937_64 rng(3);
  std::string out = "[" + header(kBalanceTitles);
  for (size_t i = 0; i < accounts; ++i) {
    const size_t top = 1001 + i / 4;
    const std::string code = i % 4 == 0 ? std::to_string(top) : fmt::format("{}{:02}", top, i % 4);
    const bool debit = top < 2000 || top >= 5000;
    // a is the opening balance and b the debit turnover; credit is b/2 and closing is a + b/2,
    // written on the account's side.
    const double a = static_cast<double>(rng() % 10'000'000) / 100.0, b = static_cast<double>(rng() % 10'000'000) / 100.0;
    out += fmt::format(R"(,["{}","科目{}","{}",{:.2f},{:.2f},{:.2f},{:.2f},{:.2f},{:.2f}])", code, i, debit ? "借" : "贷",
                       debit ? a : 0.0, debit ? 0.0 : a, b, b / 2, debit ? a + b / 2 : 0.0, debit ? 0.0 : a + b / 2);
  }
  return out + "]";
}

// The account cycles through the 12 codes and the item type through the 4 types. The item code is
// the type code plus a five-digit index, so i = 2 gives "0300002". The opening and closing credit
// cells are always 0.
std::string auxiliary_grid(size_t rows) {
  std::mt19937_64 rng(5);
  std::string out = "[" + header(kAuxiliaryTitles);
  for (size_t i = 0; i < rows; ++i) {
    const auto& item = kItemTypes[i % 4];
    const double a = static_cast<double>(rng() % 10'000'000) / 100.0, b = static_cast<double>(rng() % 10'000'000) / 100.0;
    out += fmt::format(R"(,["{}","{}","{}","{}{:05}","往来单位{}",{:.2f},0,{:.2f},{:.2f},{:.2f},0])", kAccounts[i % 12],
                       item[0], item[1], item[0], i, i, a, b, b / 2, a + b / 2);
  }
  return out + "]";
}

// Size in MB, or 0 when the file cannot be found, using the error_code overload so that no
// exception is thrown.
double file_mb(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fs::path keep;
  // --keep is recognised only as the first two arguments.
  if (args.size() >= 2 && args[0] == "--keep") {
    keep = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  const size_t chronological_rows = args.size() > 0 ? std::strtoull(args[0].c_str(), nullptr, 10) : 1'000'000;
  // The detail defaults to the journal's row count; 0 leaves the subsidiary store unfilled.
  const size_t subsidiary_rows = args.size() > 1 ? std::strtoull(args[1].c_str(), nullptr, 10) : chronological_rows;

  // fill_seconds covers both generating and cleaning all the stores.
  auto start = Clock::now();
  // The balance cleaning returns a result whose table member holds the frame; the lambda turns it
  // into the expected<Frame, string> that cleaned() unwraps.
  utils::balance_store().table = cleaned(kBalanceTitles, balance_grid(2000), [](utils::Grid grid, const json& columns, const auto& cut) {
    auto result = utils::clean_balance_table(std::move(grid), columns, cut, kLayout);
    return result ? std::expected<frame::Frame, std::string>(std::move(result->table))
                  : std::expected<frame::Frame, std::string>(std::unexpected(result.error()));
  });
  utils::chronological_store().tables.emplace(
      "/bench/序时账.xlsx", cleaned(kChronologicalTitles, voucher_line_grid(chronological_rows, false), [](utils::Grid grid, const json& columns, const auto& cut) {
        return utils::clean_chronological_table(std::move(grid), columns, cut);
      }));
  utils::auxiliary_store().tables.emplace(
      "/bench/辅助余额表.xlsx",
      cleaned(kAuxiliaryTitles, auxiliary_grid(5000), [](utils::Grid grid, const json& columns, const auto& cut) {
                return utils::clean_auxiliary_table(std::move(grid), columns, cut, kLayout);
              }));
  if (subsidiary_rows > 0) {
    utils::subsidiary_store().tables.emplace(
        "/bench/辅助明细账.xlsx", cleaned(kSubsidiaryTitles, voucher_line_grid(subsidiary_rows, true), [](utils::Grid grid, const json& columns, const auto& cut) {
          return utils::clean_subsidiary_table(std::move(grid), columns, cut);
        }));
  }
  const double fill_seconds = seconds_since(start);

  // Without --keep, the folder name includes the process id, so runs started at the same time use
  // different folders.
  const fs::path folder = keep.empty() ? fs::temp_directory_path() / fmt::format("bench-export-{}", ::getpid()) : keep;
  fs::create_directories(folder);
  const fs::path chosen = folder / "导入模板.xlsx";

  // Resident memory is read before the reset, and VmHWM is read right after the export, so the
  // peak covers only the export onward.
  const double before_mib = status_mib("VmRSS:");
  reset_peak();
  start = Clock::now();
  TimingSink window(start);
  // A kept folder holds the files of the bench's earlier runs, replaced as agreed.
  app::export_workbook(window, kLayout, chosen.string(), true);
  const double total = seconds_since(start);
  const double peak_mib = status_mib("VmHWM:");

  std::printf("journal rows %zu, detail rows %zu, balance 2000 accounts, auxiliary balance 5000 rows\n",
              chronological_rows,
              subsidiary_rows);
  std::printf("stores filled through the cleanings in %.1f s\n\n", fill_seconds);
  std::printf("%8s %8s  %s\n", "at s", "phase s", "event");
  // Each event is printed with its time from the start and the gap since the previous event, which
  // is the length of that phase.
  double last = 0;
  for (const auto& e : window.events) {
    std::printf("%8.3f %8.3f  %s: %s\n", e.at, e.at - last, e.name.c_str(), e.text.c_str());
    last = e.at;
  }
  const auto& events = window.events;
  // Returns the time of the first event whose text starts with the prefix, or -1.0 when no event
  // matches.
  const auto at = [&](std::string_view text) {
    for (const auto& e : events)
      if (e.text.starts_with(text)) return e.at;
    return -1.0;
  };
  // The time between the two progress texts, printed as the saving of both files.
  const double saving = at("文件创建完成") - at("数据写入完成");
  std::printf("\ntotal export                 %.3f s (of it the fixed 1 s pause after the last progress)\n", total);
  std::printf("saving both files (P8 to P9) %.3f s\n", saving);
  std::printf("xlsx %.1f MB, xlsm %.1f MB\n", file_mb(folder / "导入模板.xlsx"), file_mb(folder / "导入模板.xlsm"));
  std::printf("memory: %.0f MiB resident before the export, peak %.0f MiB during it\n", before_mib, peak_mib);

  // References: one level-6 deflate of the largest member of the xlsm, one pack_entries and one
  // file write of the xlsm alone.
  std::string zip;
  {
    // The whole xlsm is read into memory, so that read_package and pack_entries can run on it.
    std::ifstream in(folder / "导入模板.xlsm", std::ios::binary);
    zip.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Packs the same members again and writes them once, each step timed on its own; input is the
  // members' total uncompressed size.
  if (auto package = xlsx_surgery::read_package(zip)) {
    size_t input = 0;
    for (const auto& entry : *package) input += entry.data.size();
    start = Clock::now();
    auto packed = xlsx_surgery::pack_entries(*package);
    const double pack = seconds_since(start);
    start = Clock::now();
    // If the pack failed, an empty text is written; the line after reports that case.
    auto written = app::write_file_replacing(folder / "again.xlsm", packed.value_or(""));
    const double write = seconds_since(start);
    std::printf("reference: pack_entries of the xlsm alone (%.1f MB of members) %.3f s, writing it %.3f s\n",
                input / 1e6, pack, write);
    if (!packed || !written) std::printf("  (the reference pack or write failed)\n");

    // The largest member by uncompressed size; when sizes are equal, the first member found is
    // kept.
    const xlsx_surgery::PackageEntry* largest = nullptr;
    for (const auto& entry : *package)
      if (!largest || entry.data.size() > largest->data.size()) largest = &entry;
    if (largest) {
      // compressBound gives the largest output deflate can produce, so the buffer is big enough;
      // out_size carries the buffer size in and the compressed size out.
      std::string out(compressBound(largest->data.size()), '\0');
      uLongf out_size = out.size();
      start = Clock::now();
      compress2(reinterpret_cast<Bytef*>(out.data()), &out_size, reinterpret_cast<const Bytef*>(largest->data.data()),
                largest->data.size(), 6);
      const double deflate = seconds_since(start);
      // saving / deflate compares the two-file save with a single-threaded deflate of the largest
      // member.
      std::printf("reference: deflate level 6 of %s (%.1f MB) %.3f s -> saving = %.2f x reference\n",
                  largest->name.c_str(), largest->data.size() / 1e6, deflate, saving / deflate);
    }
  }
  // A temporary folder is removed entirely; a kept folder loses only again.xlsm.
  if (keep.empty()) {
    fs::remove_all(folder);
  } else {
    fs::remove(folder / "again.xlsm");
    std::printf("outputs kept in %s\n", folder.c_str());
  }
  // Exit status 1 when no event arrived or the last event was write_error.
  return events.empty() || events.back().name == "write_error" ? 1 : 0;
}
