// Writes realistic test workbooks, shaped like clients' accounting exports:
//   bench_generate journal|detail|balance|texts N out.xlsx [--shared|--inline]
// journal: a voucher journal of N lines (balanced vouchers of 2 to 5 lines), 15 columns;
// detail: an auxiliary detail ledger of N lines; balance: an account balance table of N
// accounts; texts: N lines of 3 columns whose summaries are long texts (0 to 9,999
// characters, Chinese and ASCII mixed), every one different. Row 0 is the header. The content
// is the same for the same N on every run.
// Strings are shared (as Excel writes them) below 200,000 rows and inline (libxlsxwriter's
// constant-memory mode) from there on; --shared or --inline chooses either at any size
// (shared strings hold the whole workbook in memory while it is written).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <xlsxwriter.h>

namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  template <class T>
  const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }
  // An amount in cents, spread over a few orders of magnitude as real postings are.
  int64_t cents() { return cents_at(below(6)); }
  int64_t cents_at(size_t scale) {
    static constexpr int64_t kScale[] = {100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000};
    return 1 + static_cast<int64_t>(below(static_cast<size_t>(kScale[scale % 6] * 100)));
  }

 private:
  uint64_t state_;
};

struct Account {
  std::string code;
  std::string name;
  bool debit_side;  // normal balance on the debit side
};

const std::vector<Account>& accounts() {
  static const std::vector<Account> list = {
      {"1001", "库存现金", true},
      {"100201", "银行存款_工商银行基本户", true},
      {"100202", "银行存款_建设银行一般户", true},
      {"112201", "应收账款_货款", true},
      {"1123", "预付账款", true},
      {"122101", "其他应收款_员工借款", true},
      {"1403", "原材料", true},
      {"1405", "库存商品", true},
      {"1601", "固定资产", true},
      {"1602", "累计折旧", false},
      {"220201", "应付账款_货款", false},
      {"221101", "应付职工薪酬_工资", false},
      {"22210101", "应交税费_应交增值税_进项税额", true},
      {"22210102", "应交税费_应交增值税_销项税额", false},
      {"222106", "应交税费_应交企业所得税", false},
      {"2241", "其他应付款", false},
      {"4001", "实收资本", false},
      {"4104", "利润分配", false},
      {"6001", "主营业务收入", false},
      {"6051", "其他业务收入", false},
      {"6401", "主营业务成本", true},
      {"6403", "税金及附加", true},
      {"660101", "销售费用_广告费", true},
      {"660201", "管理费用_办公费", true},
      {"660202", "管理费用_差旅费", true},
      {"660203", "管理费用_工资", true},
      {"660301", "财务费用_手续费", true},
      {"6711", "营业外支出", true},
  };
  return list;
}

const std::vector<std::string> kCustomers = {
    "北京华信科技有限公司", "上海东方贸易有限公司", "广州南粤电子有限公司", "深圳前海供应链管理有限公司",
    "杭州西湖文化传媒有限公司", "成都天府建设工程有限公司", "武汉长江物流有限公司", "南京金陵机械制造有限公司",
};
const std::vector<std::string> kDepartments = {"财务部", "销售部", "采购部", "行政部", "生产车间", "研发中心"};
const std::vector<std::string> kPeople = {"张伟", "王芳", "李娜", "刘洋", "陈静", "杨磊"};
const std::vector<std::string> kSummaries = {
    "收到{}货款", "支付{}材料款", "{}报销差旅费", "计提本月工资", "结转本月销售成本", "缴纳上月增值税",
    "支付银行手续费", "{}购买办公用品", "预付{}设备款", "确认{}销售收入", "计提固定资产折旧", "收到{}退回多付款项",
};

std::string summary(Random& random) {
  std::string text = random.pick(kSummaries);
  if (auto at = text.find("{}"); at != std::string::npos) {
    const bool person_or_dept = text.find("报销") != std::string::npos || text.find("购买") != std::string::npos;
    text.replace(at, 2, person_or_dept ? random.pick(kDepartments) : random.pick(kCustomers));
  }
  return text;
}

constexpr int kDaysInMonth2024[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr double kSerial20240101 = 45292;
constexpr size_t kConstantMemoryRows = 200'000;

class Writer {
 public:
  Writer(const std::string& path, bool inline_strings) {
    lxw_workbook_options options{};
    // Big files go row by row to disk; that mode writes inline strings, the smaller ones get a
    // shared-string table as Excel's own files have.
    inline_strings_ = inline_strings;
    options.constant_memory = inline_strings_ ? LXW_TRUE : LXW_FALSE;
    book_ = workbook_new_opt(path.c_str(), &options);
    if (!book_) {
      std::fprintf(stderr, "cannot create %s\n", path.c_str());
      std::exit(1);
    }
    sheet_ = workbook_add_worksheet(book_, "Sheet1");
    date_ = workbook_add_format(book_);
    format_set_num_format(date_, "yyyy-mm-dd");
    money_ = workbook_add_format(book_);
    format_set_num_format(money_, "#,##0.00");
    bold_ = workbook_add_format(book_);
    format_set_bold(bold_);
  }
  void header(const std::vector<std::string_view>& names) {
    for (size_t c = 0; c < names.size(); ++c) text(0, c, std::string(names[c]), bold_);
  }
  void text(size_t row, size_t col, const std::string& value, lxw_format* format = nullptr) {
    worksheet_write_string(sheet_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), value.c_str(), format);
  }
  void number(size_t row, size_t col, double value) {
    worksheet_write_number(sheet_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), value, nullptr);
  }
  void money(size_t row, size_t col, int64_t cents) {
    worksheet_write_number(sheet_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                           static_cast<double>(cents) / 100.0, money_);
  }
  void date(size_t row, size_t col, double serial) {
    worksheet_write_number(sheet_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), serial, date_);
  }
  bool inline_strings() const { return inline_strings_; }
  void close() {
    if (workbook_close(book_) != LXW_NO_ERROR) {
      std::fprintf(stderr, "cannot write the workbook\n");
      std::exit(1);
    }
  }

 private:
  lxw_workbook* book_;
  lxw_worksheet* sheet_;
  lxw_format* date_;
  lxw_format* money_;
  lxw_format* bold_;
  bool inline_strings_;
};

// One voucher line, shared by the journal and the detail ledger.
struct Line {
  int month;
  double date_serial;
  int voucher_no;
  int line_no;
  std::string summary;
  const Account* account;
  int64_t debit_cents;  // one of the two is zero
  int64_t credit_cents;
};

// Balanced vouchers of 2 to 5 lines, spread over the twelve months of 2024 in date order.
class VoucherStream {
 public:
  VoucherStream(Random& random, size_t total) : random_(random), per_month_(std::max<size_t>(1, total / 12)) {}

  Line next() {
    if (pending_.empty()) make_voucher();
    Line line = pending_.back();
    pending_.pop_back();
    return line;
  }

 private:
  void make_voucher() {
    if (emitted_ >= per_month_ && month_ < 12) ++month_, voucher_no_ = 0, emitted_ = 0;
    ++voucher_no_;
    const size_t lines = 2 + random_.below(4);
    emitted_ += lines;
    const int day = 1 + static_cast<int>(std::min<size_t>(emitted_ * kDaysInMonth2024[month_ - 1] / per_month_,
                                                         kDaysInMonth2024[month_ - 1] - 1));
    double serial = kSerial20240101 + day - 1;
    for (int m = 1; m < month_; ++m) serial += kDaysInMonth2024[m - 1];
    const std::string text = summary(random_);
    const auto& all = accounts();
    int64_t total = 0;
    std::vector<Line> voucher;
    for (size_t i = 0; i + 1 < lines; ++i) {
      const int64_t cents = random_.cents();
      total += cents;
      voucher.push_back({month_, serial, voucher_no_, static_cast<int>(i + 1), text, &all[random_.below(all.size())],
                         cents, 0});
    }
    voucher.push_back({month_, serial, voucher_no_, static_cast<int>(lines), text, &all[random_.below(all.size())], 0,
                       total});
    pending_.assign(voucher.rbegin(), voucher.rend());
  }

  Random& random_;
  size_t per_month_;
  size_t emitted_ = 0;
  int month_ = 1;
  int voucher_no_ = 0;
  std::vector<Line> pending_;
};

void write_chronological(Writer& out, size_t rows) {
  out.header({"会计年", "会计月", "凭证日期", "凭证种类", "凭证编号", "分录号", "摘要", "科目编码", "科目名称",
              "借方金额", "贷方金额", "辅助核算", "制单人", "审核人", "记账人"});
  Random random(20240101);
  VoucherStream vouchers(random, rows);
  for (size_t r = 1; r <= rows; ++r) {
    const Line line = vouchers.next();
    out.number(r, 0, 2024);
    out.number(r, 1, line.month);
    out.date(r, 2, line.date_serial);
    out.text(r, 3, "记");
    out.number(r, 4, line.voucher_no);
    out.number(r, 5, line.line_no);
    out.text(r, 6, line.summary);
    out.text(r, 7, line.account->code);
    out.text(r, 8, line.account->name);
    if (line.debit_cents) out.money(r, 9, line.debit_cents);
    if (line.credit_cents) out.money(r, 10, line.credit_cents);
    if (line.account->code.starts_with("1122") || line.account->code.starts_with("2202")) {
      out.text(r, 11, "客户:" + random.pick(kCustomers));
    } else if (line.account->code.starts_with("6602")) {
      out.text(r, 11, "部门:" + random.pick(kDepartments));
    }
    out.text(r, 12, random.pick(kPeople));
    out.text(r, 13, "赵敏");
    out.text(r, 14, "孙丽");
  }
}

void write_subsidiary(Writer& out, size_t rows) {
  out.header({"会计年", "会计月", "凭证日期", "凭证种类", "凭证编号", "摘要", "科目编码", "科目名称",
              "核算项目类型编号", "核算项目类型名称", "核算项目编号", "核算项目名称", "借方金额", "贷方金额", "方向",
              "余额"});
  Random random(20240202);
  VoucherStream vouchers(random, rows);
  int64_t balance = 0;
  for (size_t r = 1; r <= rows; ++r) {
    const Line line = vouchers.next();
    const bool customer = random.below(3) != 0;
    const size_t who = random.below(customer ? kCustomers.size() : kDepartments.size());
    out.number(r, 0, 2024);
    out.number(r, 1, line.month);
    out.date(r, 2, line.date_serial);
    out.text(r, 3, "记");
    out.number(r, 4, line.voucher_no);
    out.text(r, 5, line.summary);
    out.text(r, 6, line.account->code);
    out.text(r, 7, line.account->name);
    out.text(r, 8, customer ? "01" : "02");
    out.text(r, 9, customer ? "客户" : "部门");
    out.text(r, 10, (customer ? "KH" : "BM") + std::to_string(1001 + who));
    out.text(r, 11, customer ? kCustomers[who] : kDepartments[who]);
    if (line.debit_cents) out.money(r, 12, line.debit_cents);
    if (line.credit_cents) out.money(r, 13, line.credit_cents);
    balance += line.debit_cents - line.credit_cents;
    out.text(r, 14, balance >= 0 ? "借" : "贷");
    out.money(r, 15, balance >= 0 ? balance : -balance);
  }
}

void write_balance(Writer& out, size_t rows) {
  out.header({"科目编号", "科目名称", "借贷方向", "期初余额借方", "期初余额贷方", "借方发生额", "贷方发生额",
              "期末余额借方", "期末余额贷方"});
  Random random(20240303);
  const auto& base = accounts();
  for (size_t r = 1; r <= rows; ++r) {
    // the base accounts first, then numbered sub-accounts under them
    const size_t i = (r - 1) % base.size();
    const size_t round = (r - 1) / base.size();
    const Account& account = base[i];
    std::string code = account.code, name = account.name;
    if (round > 0) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%03zu", round);
      code += suffix;
      name += "_明细" + std::to_string(round);
    }
    const size_t scale = random.below(6);  // one account's amounts share an order of magnitude
    const int64_t opening = random.cents_at(scale), debit = random.cents_at(scale), credit = random.cents_at(scale);
    const int64_t closing = account.debit_side ? opening + debit - credit : opening + credit - debit;
    out.text(r, 0, code);
    out.text(r, 1, name);
    out.text(r, 2, account.debit_side ? "借" : "贷");
    out.money(r, account.debit_side ? 3 : 4, opening);
    out.money(r, 5, debit);
    out.money(r, 6, credit);
    // a negative closing balance shows on the other side, as exports do
    const bool closing_debit = account.debit_side == (closing >= 0);
    out.money(r, closing_debit ? 7 : 8, closing >= 0 ? closing : -closing);
  }
}

// Phrases of a long summary, Chinese and ASCII mixed as clients' notes are.
const std::vector<std::string> kPhrases = {
    "收到客户货款", "支付供应商材料款", "根据合同约定", "按照董事会决议", "本期计提", "冲销上月暂估",
    "银行回单已核对", "发票已认证抵扣", "详见附件清单", "经办人签字确认", "调整以前年度损益",
    "结转未分配利润", "代扣代缴个人所得税", "固定资产清理收入", "其他应收款转销", "。", "，", "；",
    " invoice ", " PO-", " ref ", " contract ", " VAT ", " USD ", " bank slip ", " see attachment ",
    " approved by ", " batch ", " (adjusted) ", " 2024Q", " account ", " memo: ",
};
constexpr size_t kChinesePhrases = 18;  // the first ones

// A text of about `chars` characters, made distinct by its row number at the front. Three
// phrases in five are Chinese: the texts hold about 2.3 bytes per character.
std::string long_text(Random& random, size_t row, size_t chars) {
  std::string text = "第" + std::to_string(row) + "行：";
  size_t count = 0;
  while (count < chars) {
    const std::string& phrase = random.below(5) < 3 ? kPhrases[random.below(kChinesePhrases)] : random.pick(kPhrases);
    text += phrase;
    for (unsigned char c : phrase) count += (c & 0xC0) != 0x80;  // characters, not bytes
    if (random.below(8) == 0) {
      const std::string number = std::to_string(random.below(1'000'000));
      text += number;
      count += number.size();
    }
  }
  return text;
}

void write_texts(Writer& out, size_t rows) {
  out.header({"凭证编号", "摘要", "金额"});
  Random random(20240404);
  for (size_t r = 1; r <= rows; ++r) {
    out.number(r, 0, static_cast<double>(r));
    out.text(r, 1, long_text(random, r, random.below(10'000)));
    out.money(r, 2, random.cents());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s journal|detail|balance|texts N out.xlsx [--shared|--inline]\n", argv[0]);
    return 2;
  }
  const std::string_view strings = argc == 5 ? argv[4] : "";
  if (argc == 5 && strings != "--shared" && strings != "--inline") {
    std::fprintf(stderr, "unknown option %s: --shared or --inline\n", argv[4]);
    return 2;
  }
  const std::string_view kind = argv[1];
  char* end = nullptr;
  const unsigned long long rows = std::strtoull(argv[2], &end, 10);
  if (!end || *end != '\0' || rows == 0 || rows > 1'048'575) {
    std::fprintf(stderr, "N must be a row count from 1 to 1048575\n");
    return 2;
  }
  if (kind != "journal" && kind != "detail" && kind != "balance" && kind != "texts") {
    std::fprintf(stderr, "unknown kind %s: journal, detail, balance or texts\n", argv[1]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const bool inline_strings = strings.empty() ? rows >= kConstantMemoryRows : strings == "--inline";
  Writer out(argv[3], inline_strings);
  if (kind == "journal") write_chronological(out, rows);
  if (kind == "detail") write_subsidiary(out, rows);
  if (kind == "balance") write_balance(out, rows);
  if (kind == "texts") write_texts(out, rows);
  out.close();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto bytes = std::filesystem::file_size(argv[3]);
  std::printf("%s: %llu rows, %.2f s, %.1f MB (%.0f rows/s), %s strings\n", argv[3], rows, seconds, bytes / 1e6,
              rows / seconds, out.inline_strings() ? "inline" : "shared");
  return 0;
}
