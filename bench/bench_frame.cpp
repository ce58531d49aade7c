// Sorts and filters a journal-like frame and prints rows per second, beside a reference run
// (std::stable_sort of plain row structs) in the same process.
// Usage: bench_frame [rows]   (default 1,000,000)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "frame/frame.h"

namespace {

// Wall time in seconds since start, read from steady_clock.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const char* kSummaries[] = {"收到货款", "支付供应商材料款", "计提本月工资", "报销差旅费", "结转销售成本",
                            "银行手续费", "收到投资款", "购买办公用品"};
const char* kAccounts[] = {"1001", "1002", "100201", "1122", "112201", "2202", "220201", "6001", "6401", "660201"};
const char* kKinds[] = {"记", "收", "付", "转"};

// The same six fields as the frame, as one struct per row, for the std::stable_sort reference.
struct Row {
  int64_t month;
  std::string kind;
  int64_t number;
  std::string summary;
  std::string account;
  double debit;
};

}  // namespace

int main(int argc, char** argv) {
  const size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  // The fixed seed 42 gives the same rows for the same count on every run.
  std::mt19937_64 rng(42);
  std::vector<Row> plain(rows);
  for (auto& r : plain) {
    r.month = static_cast<int64_t>(rng() % 12 + 1);
    r.kind = kKinds[rng() % 4];
    r.number = static_cast<int64_t>(rng() % 3000 + 1);
    // Eight summaries with a suffix from 0 to 999, so a summary takes one of up to 8,000 values.
    r.summary = std::string(kSummaries[rng() % 8]) + std::to_string(rng() % 1000);
    r.account = kAccounts[rng() % 10];
    // An odd draw gives a debit from 0.00 to 99,999.99 and an even draw gives 0, so about half the
    // rows have a debit.
    r.debit = (rng() % 2) ? static_cast<double>(rng() % 10'000'000) / 100 : 0.0;
  }

  std::vector<int64_t> months, numbers;
  std::vector<double> debits;
  // The builders take the column name and the row count; the summaries builder is also given rows
  // * 24.
  frame::TextColumnBuilder kinds("凭证种类", rows), summaries("摘要", rows, rows * 24), accounts("科目编号", rows);
  // The columns are filled from plain in the same order, so row i of the frame matches plain[i]
  // before the reference sort.
  for (const auto& r : plain) {
    months.push_back(r.month);
    numbers.push_back(r.number);
    debits.push_back(r.debit);
    kinds.push(r.kind);
    summaries.push(r.summary);
    accounts.push(r.account);
  }
  // The builders are consumed by std::move(...).finish(); the column order sets the frame's order.
  auto built = frame::Frame::from_columns({frame::Column::i64("会计月", months), std::move(kinds).finish(),
                                           frame::Column::i64("凭证编号", numbers), std::move(summaries).finish(),
                                           std::move(accounts).finish(), frame::Column::f64("借方发生额", debits)});
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  const frame::Frame& f = *built;

  auto start = std::chrono::steady_clock::now();
  // The same three keys as the reference sort, on the frame's integer and text columns.
  auto sorted = f.sort({{"会计月"}, {"凭证种类"}, {"凭证编号"}});
  const double sort_keys = seconds_since(start);

  start = std::chrono::steady_clock::now();
  auto by_account = f.sort({{"科目编号"}, {"摘要"}});
  const double sort_text = seconds_since(start);

  start = std::chrono::steady_clock::now();
  // One byte per row, 1 where the debit is above zero; building the mask is included in the filter
  // time.
  std::vector<uint8_t> mask(rows);
  const auto& d = f.find("借方发生额")->f64s();
  for (size_t i = 0; i < rows; ++i) mask[i] = d[i] > 0;
  auto filtered = f.filter(mask);
  const double filter = seconds_since(start);

  start = std::chrono::steady_clock::now();
  // The reference sorts plain in place and runs after the frame sorts, which read only f. Kinds
  // are compared as std::string values, byte by byte.
  std::stable_sort(plain.begin(), plain.end(), [](const Row& a, const Row& b) {
    if (a.month != b.month) return a.month < b.month;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.number < b.number;
  });
  const double reference = seconds_since(start);

  // The results are checked only after every timing is taken.
  if (!sorted || !by_account || !filtered) return 1;
  auto rate = [&](double s) { return static_cast<double>(rows) / s; };
  std::printf("rows: %zu\n", rows);
  std::printf("sort by month, kind, number: %.3f s  (%.0f rows/s)\n", sort_keys, rate(sort_keys));
  std::printf("sort by account, summary:    %.3f s  (%.0f rows/s)\n", sort_text, rate(sort_text));
  std::printf("filter debit > 0 (%zu kept): %.3f s  (%.0f rows/s)\n", filtered->height(), filter, rate(filter));
  std::printf("reference std::stable_sort of row structs by the same three keys: %.3f s\n", reference);
  // A value above 1 means the frame's three-key sort was slower than the reference.
  std::printf("frame sort / reference: %.2f\n", sort_keys / reference);
  return 0;
}
