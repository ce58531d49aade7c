// Cleans a generated voucher journal and auxiliary detail from the SheetGrid JSON text a call
// may send, and from the sheet held in the backend as the page's call names it, through to the
// stored table, and prints the time of each step beside a reference run (std::stable_sort of
// plain row structs by month, type and number) in the same process.
// Also writes the JSON grid of the journal as a read sheet and of a sheet of long texts, on
// the pool and on one thread, and prints both rates (and whether their bytes agree).
// Usage: bench_journal [rows]   (default 1,000,000)

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/arguments.h"
#include "utils/mapping/derived_columns.h"
#include "utils/grid/grid_json.h"
#include "utils/mapping/grid_to_frame.h"
#include "utils/cleaning/voucher_line_cleaning.h"
#include "utils/core/sheet_columns.h"
#include "utils/intake/sheet_grid.h"
#include "utils/core/stores.h"
#include "utils/core/event_sink.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Drops the events but keeps a refusal's text: a refused cleaning must not pass for a fast one.
class NullSink : public utils::EventSink {
 public:
  bool emit(std::string_view name, std::string payload) override {
    if (name.ends_with("_error")) error = fmt::format("{}: {}", name, payload);
    return true;
  }
  std::string error;
};

const char* kSummaries[] = {"收到货款", "支付供应商材料款", "计提本月工资", "报销差旅费", "结转销售成本",
                            "银行手续费", "收到投资款", "购买办公用品"};
const char* kAccounts[] = {"1001", "100201", "112201", "122101", "140301", "220201", "221101", "222101",
                           "6001", "6401", "660201", "660202"};
const char* kTypes[] = {"记", "收", "付", "转"};
const char* kItemTypes[][2] = {{"01", "客户"}, {"02", "供应商"}, {"03", "部门"}, {"04", "职员"}};

// "1,234,567.89" for 123456789 cents.
std::string separated(long cents) {
  const std::string digits = std::to_string(cents / 100);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return fmt::format("{}.{:02}", out, cents % 100);
}

// Vouchers of a year in date order: types interleaved inside a month, 2 to 6 lines each,
// numbers per month and type from 1; some months written "01" and some numbers with ".0".
std::string generate_grid(size_t rows, bool subsidiary, std::mt19937_64& rng) {
  std::string json;
  json.reserve(rows * (subsidiary ? 230 : 160));
  json += subsidiary ? R"([["记账时间","会计年","会计月","凭证种类","凭证编号","业务说明","科目编号","核算项目类型编号","核算项目类型名称","核算项目ID","核算项目名称","借方发生额","贷方发生额"])"
                 : R"([["记账时间","会计年","会计月","凭证种类","凭证编号","业务说明","科目编号","借方发生额","贷方发生额"])";
  const size_t per_month = rows / 12 + 1;
  int next_number[12][4] = {};
  size_t written = 0;
  while (written < rows) {
    const int month = static_cast<int>(std::min<size_t>(written / per_month, 11));
    const int type = static_cast<int>(rng() % 4);
    const int number = ++next_number[month][type];
    const size_t count = std::min<size_t>(2 + rng() % 5, rows - written);
    const bool zero_month = rng() % 10 == 0;
    const bool dotted = rng() % 20 == 0;
    for (size_t k = 0; k < count; ++k, ++written) {
      const long cents = static_cast<long>(rng() % 100'000'000);
      const bool debit = k % 2 == 0;
      json += fmt::format(R"(,["2024-{:02}-{:02}","2024","{}{}","{}","{}{}","{}{}","{}")", month + 1, 1 + rng() % 28,
                          zero_month && month < 9 ? "0" : "", month + 1, kTypes[type], number, dotted ? ".0" : "",
                          kSummaries[rng() % 8], rng() % 1000, kAccounts[rng() % 12]);
      if (subsidiary) {
        const auto& item = kItemTypes[rng() % 4];
        const unsigned id = static_cast<unsigned>(rng() % 5000);
        json += fmt::format(R"(,"{}","{}","{}{:05}","往来单位{}")", item[0], item[1], item[0], id, id);
      }
      // Amounts arrive as numbers or as texts with separators, as sheets give them.
      if (k % 3 == 0) {
        const std::string text = separated(cents);
        json += fmt::format(R"(,"{}","{}"])", debit ? text : "", debit ? "" : text);
      } else {
        json += fmt::format(",{:.2f},{:.2f}]", debit ? cents / 100.0 : 0.0, debit ? 0.0 : cents / 100.0);
      }
    }
  }
  json += "]";
  return json;
}

nlohmann::json descriptors(bool subsidiary) {
  const std::vector<std::string> titles =
      subsidiary ? std::vector<std::string>{"记账时间", "会计年", "会计月", "凭证种类", "凭证编号", "业务说明", "科目编号",
                                            "核算项目类型编号", "核算项目类型名称", "核算项目ID", "核算项目名称",
                                            "借方发生额", "贷方发生额"}
             : std::vector<std::string>{"记账时间", "会计年", "会计月", "凭证种类", "凭证编号", "业务说明",
                                        "科目编号", "借方发生额", "贷方发生额"};
  nlohmann::json out = nlohmann::json::array();
  for (size_t i = 0; i < titles.size(); ++i) {
    out.push_back({{"background", ""}, {"dataKey", i}, {"title", titles[i]}, {"label", titles[i]}, {"width", 100}});
  }
  return out;
}

struct Figures {
  double parse = 0, arguments = 0, argument_grid = 0, to_frame = 0, clean = 0, worker = 0, derive = 0, held = 0;
  size_t bytes = 0, rows = 0;
};

// The cleaning call's arguments as the page sends them, the grid first.
std::string call_body(const std::string& grid, const nlohmann::json& columns) {
  const nlohmann::json clearing = {{"year", nullptr},        {"account_num", ""}, {"account_name", ""},
                                   {"before_num", 1},        {"after_num", nullptr}, {"column_name", ""},
                                   {"keywords", ""}};
  std::string body = R"({"data":)";
  body += grid;
  body += R"(,"columns":)" + columns.dump() + R"(,"clearing":)" + clearing.dump() +
          R"(,"selectType":"序时账","filePath":"bench.xlsx"})";
  return body;
}

bool run(bool subsidiary, size_t rows, std::mt19937_64& rng, Figures& out) {
  std::string json = generate_grid(rows, subsidiary, rng);
  out.bytes = json.size();
  json.reserve(json.size() + 64);
  utils::ClearingBalance clearing;
  clearing.before_num = 1;
  const nlohmann::json columns = descriptors(subsidiary);
  const auto type = subsidiary ? utils::SheetType::Subsidiary : utils::SheetType::Chronological;

  // Through the call's arguments, as the dispatcher reads them: the scan of the whole body,
  // then the grid parsed in place.
  {
    std::string body = call_body(json, columns);
    auto start = Clock::now();
    app::Arguments args("cleaning_chronological", body);
    out.arguments = seconds_since(start);
    start = Clock::now();
    auto grid = args.grid("data");
    out.argument_grid = seconds_since(start);
    if (!grid) return std::fprintf(stderr, "%s\n", grid.error().c_str()), false;
  }

  // Step by step; the text has the room after it that the arguments leave, so it is parsed in place.
  auto start = Clock::now();
  auto grid = utils::parse_grid(json, json.capacity());
  out.parse = seconds_since(start);
  if (!grid) return std::fprintf(stderr, "%s\n", grid.error().c_str()), false;
  start = Clock::now();
  auto working = utils::grid_to_frame(std::move(*grid), columns, clearing, type);
  out.to_frame = seconds_since(start);
  if (!working) return std::fprintf(stderr, "%s\n", working.error().c_str()), false;
  start = Clock::now();
  auto cleaned = subsidiary ? utils::clean_subsidiary_frame(std::move(*working))
                        : utils::clean_chronological_frame(std::move(*working));
  out.clean = seconds_since(start);
  if (!cleaned) return std::fprintf(stderr, "%s\n", cleaned.error().c_str()), false;
  out.rows = cleaned->height();
  cleaned = frame::Frame();

  // The whole road of one call: JSON text to the stored table.
  NullSink sink;
  start = Clock::now();
  auto again = utils::parse_grid(json, json.capacity());
  if (subsidiary) utils::clean_subsidiary_worker(sink, std::move(*again), columns, clearing, "bench.xlsx");
  else utils::clean_chronological_worker(sink, std::move(*again), columns, clearing, "bench.xlsx");
  out.worker = seconds_since(start);
  utils::clear_read_stores();

  // The page's road now that the sheet stays in the backend: from the held grid (the grid the
  // JSON gives is the held one), the derived columns on a copy, then the same worker. There the
  // account type comes from the page's two fields, not from columns of the sheet.
  nlohmann::json held_columns = columns;
  for (auto& d : held_columns)
    if (d["title"] == "核算项目类型编号" || d["title"] == "核算项目类型名称") d["title"] = "不适用", d["label"] = "其他";
  if (subsidiary) clearing.account_num = "2000", clearing.account_name = "客户";
  auto held = utils::parse_grid(json, json.capacity());
  if (!held) return false;
  start = Clock::now();
  auto derived = utils::derive_columns(*held, held_columns, clearing, type, {});
  out.derive = seconds_since(start);
  if (!derived) return std::fprintf(stderr, "%s\n", derived.error().c_str()), false;
  if (subsidiary) utils::clean_subsidiary_worker(sink, std::move(derived->grid), derived->columns, clearing,
                                                 "bench.xlsx");
  else utils::clean_chronological_worker(sink, std::move(derived->grid), derived->columns, clearing, "bench.xlsx");
  out.held = seconds_since(start);
  utils::clear_read_stores();
  if (!sink.error.empty()) return std::fprintf(stderr, "%s\n", sink.error.c_str()), false;
  return true;
}

// The grid as a read sheet: texts shared as a workbook's shared strings are.
workbook::Sheet sheet_of(const utils::Grid& grid) {
  workbook::Sheet sheet;
  sheet.height = grid.rows();
  for (size_t r = 0; r < grid.rows(); ++r) sheet.width = std::max(sheet.width, grid.row_size(r));
  sheet.cells.resize(sheet.height * sheet.width);
  std::unordered_map<std::string_view, uint32_t> shared;
  for (size_t r = 0; r < grid.rows(); ++r) {
    for (size_t c = 0; c < grid.row_size(r); ++c) {
      const auto cell = grid.cell(r, c);
      auto& out = sheet.cells[r * sheet.width + c];
      using K = utils::Grid::Kind;
      switch (cell.kind) {
        case K::Int: out.kind = workbook::CellKind::Int, out.integer = static_cast<int64_t>(cell.payload); break;
        case K::Float: out.kind = workbook::CellKind::Float, out.number = std::bit_cast<double>(cell.payload); break;
        case K::True:
        case K::False: out.kind = workbook::CellKind::Bool, out.boolean = cell.kind == K::True; break;
        case K::String: {
          const auto text = grid.string(cell.payload);
          auto [it, added] = shared.try_emplace(text, static_cast<uint32_t>(sheet.texts.size()));
          if (added) sheet.texts.push_back(text);
          out.kind = workbook::CellKind::Text, out.text = it->second;
          break;
        }
        default: break;
      }
    }
  }
  return sheet;
}

// 21,492 rows of a number, a text of up to 9,999 characters (Chinese among ASCII, with quotes,
// line breaks and tabs now and then) and an amount: every text its own.
workbook::Sheet long_text_sheet(std::mt19937_64& rng) {
  const char* pieces[] = {"摘要", "收到货款，", "合同编号 HT-2024-", "\"甲方\"", "\n", "支付", "\t", "备注：",
                          "款项已结清。", "abc ", "12345"};
  workbook::Sheet sheet;
  sheet.height = 21'492;
  sheet.width = 3;
  for (size_t r = 0; r < sheet.height; ++r) {
    const size_t chars = rng() % 10'000;
    std::string text;
    size_t count = 0;
    while (count < chars) {
      const std::string_view piece = pieces[rng() % (rng() % 50 == 0 ? 11 : 4)];
      text += piece;
      count += piece.size() > 3 && static_cast<unsigned char>(piece[0]) >= 0x80 ? piece.size() / 3 : piece.size();
    }
    workbook::Cell number, words, amount;
    number.kind = workbook::CellKind::Int, number.integer = static_cast<int64_t>(r + 1);
    words.kind = workbook::CellKind::Text, words.text = static_cast<uint32_t>(sheet.texts.size());
    amount.kind = workbook::CellKind::Float, amount.number = static_cast<double>(rng() % 100'000'000) / 100;
    sheet.texts.push_back(std::move(text));
    sheet.cells.insert(sheet.cells.end(), {number, words, amount});
  }
  return sheet;
}

void report_json_write(const char* name, const workbook::Sheet& sheet) {
  auto start = Clock::now();
  const std::string pooled = utils::sheet_grid_json(sheet);
  const double pooled_s = seconds_since(start);
  start = Clock::now();
  utils::ChunkResults results;
  utils::convert_rows_parallel(sheet, results);
  const std::string assembled = utils::assemble_grid(results);
  const double assembled_s = seconds_since(start);
  std::string single;
  oneapi::tbb::task_arena one_thread(1);
  start = Clock::now();
  one_thread.execute([&] { single = utils::sheet_grid_json(sheet); });
  const double single_s = seconds_since(start);
  const double mb = pooled.size() / 1e6;
  std::printf("JSON write, %s (%.1f MB): %.3f s (%.0f MB/s); chunks then assembled %.3f s (%.0f MB/s); "
              "one thread %.3f s (%.0f MB/s); same bytes: %s\n",
              name, mb, pooled_s, mb / pooled_s, assembled_s, mb / assembled_s, single_s, mb / single_s,
              pooled == single && pooled == assembled ? "yes" : "NO");
}

double reference_sort(size_t rows, std::mt19937_64& rng) {
  struct Row {
    int64_t month;
    std::string type;
    int64_t number;
  };
  std::vector<Row> plain(rows);
  for (auto& r : plain) r = {static_cast<int64_t>(rng() % 12 + 1), kTypes[rng() % 4], static_cast<int64_t>(rng() % 3000)};
  const auto start = Clock::now();
  std::stable_sort(plain.begin(), plain.end(), [](const Row& a, const Row& b) {
    if (a.month != b.month) return a.month < b.month;
    if (a.type != b.type) return a.type < b.type;
    return a.number < b.number;
  });
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  std::mt19937_64 rng(7);
  const double reference = reference_sort(rows, rng);
  std::printf("rows: %zu\n", rows);
  std::printf("reference std::stable_sort of row structs by month, type, number: %.3f s\n", reference);
  for (bool subsidiary : {false, true}) {
    Figures f;
    if (!run(subsidiary, rows, rng, f)) return 1;
    std::printf("%s (%zu rows kept, JSON text %.1f MB)\n", subsidiary ? "auxiliary detail" : "voucher journal", f.rows,
                f.bytes / 1e6);
    std::printf("  arguments scan:    %.3f s  (the whole call body, as the dispatcher reads it)\n", f.arguments);
    std::printf("  grid argument:     %.3f s  (%.0f MB/s)\n", f.argument_grid, f.bytes / 1e6 / f.argument_grid);
    std::printf("  parse_grid:        %.3f s  (%.0f MB/s)\n", f.parse, f.bytes / 1e6 / f.parse);
    std::printf("  grid_to_frame:     %.3f s\n", f.to_frame);
    std::printf("  cleaning steps:    %.3f s  (%.2f x reference)\n", f.clean, f.clean / reference);
    std::printf("  whole call, JSON text to stored table: %.3f s  (%.2f x reference)\n", f.worker,
                f.worker / reference);
    std::printf("  held sheet to stored table: %.3f s  (derived columns %.3f s; %.2f x reference)\n", f.held,
                f.derive, f.held / reference);
  }
  {
    std::string json = generate_grid(rows, false, rng);
    json.reserve(json.size() + 64);
    auto grid = utils::parse_grid(json, json.capacity());
    if (!grid) return 1;
    report_json_write("voucher journal as read", sheet_of(*grid));
  }
  report_json_write("21,492 long texts", long_text_sheet(rng));
  return 0;
}
