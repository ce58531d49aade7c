// Writes journal rows into a template-like voucher sheet and packs the package; prints the time
// to write the rows, the time to pack and the output size, beside a reference run in the same
// process (one plain copy of the written sheet text, and one read of the packed package).
// Usage: bench_surgery [rows]   (default 500,000)

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "text/cell_refs.h"
#include "xlsx_surgery/package.h"
#include "xlsx_surgery/row_writer.h"

namespace {

using namespace xlsx_surgery;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// getrusage reports ru_maxrss in kibibytes on Linux, so dividing by 1024 gives MiB; it is the
// high-water mark of the whole process, not of one step.
double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// The second field of /proc/self/statm is the count of resident pages. A failed open or scan
// leaves it at 0, so this returns 0 MiB rather than failing.
double resident_mib() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  // Pages times page size, over 1048576, gives MiB: 25,600 resident pages of 4096 bytes give 100
  // MiB.
  return resident * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

// Header rows and template rows 5 to 1001 as the templates hold them: styled empty cells in the
// data columns A to N, and formula columns O to Q.
std::string template_sheet() {
  // Row 1 holds the title in A1, rows 2 and 3 are empty, and row 4 is the header row.
  std::string rows =
      "<row r=\"1\" spans=\"1:17\"><c r=\"A1\" s=\"1\" t=\"inlineStr\"><is><t>凭证表</t></is></c></row>"
      "<row r=\"2\" spans=\"1:17\"/><row r=\"3\" spans=\"1:17\"/>";
  rows += "<row r=\"4\" spans=\"1:17\">";
  // There are 17 headers, one for each column A to Q, taken by column - 1.
  const char* headers[] = {"会计年", "会计月", "凭证种类", "凭证编号", "编号", "业务日期", "摘要", "科目编码",
                           "科目名称", "借方发生额", "贷方发生额", "币种", "原币金额", "汇率", "借贷差", "方向", "校验"};
  for (uint32_t column = 1; column <= 17; ++column)
    rows += fmt::format("<c r=\"{}4\" s=\"2\" t=\"inlineStr\"><is><t>{}</t></is></c>", text::column_letters(column), headers[column - 1]);
  rows += "</row>";
  // These are 997 template rows, 5 to 1001, the "997 in place" that main prints.
  for (uint32_t row = 5; row <= 1001; ++row) {
    rows += fmt::format("<row r=\"{}\" spans=\"1:17\" x14ac:dyDescent=\"0.4\">", row);
    for (uint32_t column = 1; column <= 14; ++column)
      rows += fmt::format("<c r=\"{}{}\" s=\"{}\"/>", text::column_letters(column), row, column >= 10 ? 4 : 3);
    rows += fmt::format("<c r=\"O{0}\" s=\"4\"><f>J{0}-K{0}</f><v>0</v></c>", row);
    // &gt; is the XML escape of > inside the formula text.
    rows += fmt::format("<c r=\"P{0}\" s=\"3\"><f>IF(O{0}&gt;=0,\"借\",\"贷\")</f><v>借</v></c>", row);
    // Q is a running sum of O from row 5 down to this row.
    rows += fmt::format("<c r=\"Q{0}\" s=\"4\"><f>SUM($O$5:O{0})</f><v>0</v></c></row>", row);
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
         "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\">"
         "<sheetData>" + rows + "</sheetData></worksheet>";
}

// The workbook part names the sheet 凭证表-1 with r:id rId1, and the relationships part maps rId1 to
// worksheets/sheet1.xml; main passes that same sheet name to write_sheet_rows.
Package template_package() {
  return {
      {"[Content_Types].xml",
       "<Types><Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"},
      {"xl/workbook.xml", "<workbook><sheets><sheet name=\"凭证表-1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"ws\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", template_sheet()},
      // The rest of a template package, about 350 KB of parts that are only re-packed.
      {"xl/styles.xml", std::string(120'000, ' ')},
      {"xl/media/image1.png", std::string(230'000, '\x7f')},
  };
}

// The summary, account code and account name tables share one index k, so each row's three values
// belong together.
const char* kSummaries[] = {"收到货款", "支付供应商材料款", "计提本月工资", "报销差旅费", "结转销售成本", "银行手续费"};
const char* kAccounts[] = {"1001", "100201", "1122", "220201", "6001", "660201"};
const char* kNames[] = {"库存现金", "银行存款-工行", "应收账款", "应付账款-材料", "主营业务收入", "管理费用-差旅费"};
const char* kKinds[] = {"记", "收", "付", "转"};

std::vector<DataRow> chronological_rows(size_t count) {
  // The fixed seed 7 gives the same rows on every run, so timings compare across runs.
  std::mt19937_64 rng(7);
  std::vector<DataRow> rows(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t k = rng() % 6;
    // The value is drawn as cents below 10,000,000 and divided by 100, giving 0.00 to 99,999.99.
    const double amount = static_cast<double>(rng() % 10'000'000) / 100.0;
    const bool debit = rng() % 2;
    // Only columns 1 to 14 are filled, the template's data columns A to N. The amount goes to J
    // when debit and to K otherwise, and the other of the two gets 0.
    rows[i] = {{1, Text{"2024"}},
               {2, Text{std::to_string(1 + i * 12 / count)}},
               {3, Text{kKinds[rng() % 4]}},
               {4, Text{std::to_string(1 + i / 4)}},
               {5, Text{std::to_string(1 + i % 4)}},
               {6, Text{"2024-03-15"}},
               {7, Text{kSummaries[k]}},
               {8, Text{kAccounts[k]}},
               {9, Text{kNames[k]}},
               {10, Number{debit ? amount : 0.0}},
               {11, Number{debit ? 0.0 : amount}},
               {12, Text{"人民币"}},
               {13, Number{amount}},
               {14, Number{1}}};
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500'000;
  Package package = template_package();
  // This is the sheet's size before writing, printed as the template size.
  const size_t template_size = find_entry(package, "xl/worksheets/sheet1.xml")->size();

  const double before_rows = resident_mib();
  auto start = std::chrono::steady_clock::now();
  const std::vector<DataRow> rows = chronological_rows(count);
  const double build_seconds = seconds_since(start);
  // The growth in resident memory while the rows were built estimates what the rows vector holds.
  const double rows_mib = resident_mib() - before_rows;

  start = std::chrono::steady_clock::now();
  auto errors = write_sheet_rows(package, "凭证表-1", rows);
  const double write_seconds = seconds_since(start);
  if (!errors) {
    std::fprintf(stderr, "%s\n", errors.error().c_str());
    return 1;
  }
  // The written sheet's size is the divisor for the MB/s figures and the output ratio.
  const std::string_view sheet = *find_entry(package, "xl/worksheets/sheet1.xml");

  // Reference: one plain copy of the finished sheet text.
  start = std::chrono::steady_clock::now();
  // The copy is kept so its size can check the read-back below.
  std::string copy(sheet);
  const double copy_seconds = seconds_since(start);

  start = std::chrono::steady_clock::now();
  auto zip = pack_entries(package);
  const double pack_seconds = seconds_since(start);
  if (!zip) {
    std::fprintf(stderr, "%s\n", zip.error().c_str());
    return 1;
  }

  // Reference: reading the packed package back (inflate and CRC of every member).
  start = std::chrono::steady_clock::now();
  auto back = read_package(*zip);
  const double read_seconds = seconds_since(start);
  // Read-back is checked only by the sheet's size. With value_or(""), a missing sheet entry fails
  // unless the copy is empty.
  if (!back || find_entry(*back, "xl/worksheets/sheet1.xml").value_or("").size() != copy.size()) {
    std::fprintf(stderr, "read back failed\n");
    return 1;
  }

  // The same rows produced on demand: what holding all rows in memory costs.
  Package second = template_package();
  start = std::chrono::steady_clock::now();
  // This writes into a fresh template and fills each row i from the held vector through the
  // callback, so its time includes one row copy per row.
  auto streamed = write_sheet_rows(second, "凭证表-1", rows.size(), [&](size_t i, DataRow& row) { row = rows[i]; });
  const double source_seconds = seconds_since(start);
  if (!streamed) return 1;

  // Sizes here are MB of 1e6 bytes, while memory is in MiB.
  const double mb = sheet.size() / 1e6;
  std::printf("rows                     %zu (997 in place, the rest appended)\n", count);
  std::printf("template sheet           %.1f KB\n", template_size / 1e3);
  std::printf("build data rows          %.3f s, %.0f MiB held\n", build_seconds, rows_mib);
  std::printf("write rows               %.3f s  (%.0f rows/s, %.0f MB/s of sheet text)\n", write_seconds, count / write_seconds,
              mb / write_seconds);
  std::printf("write rows, row source   %.3f s  (each row copied from the slice first)\n", source_seconds);
  std::printf("  reference: copy sheet  %.3f s  -> write = %.1f x copy\n", copy_seconds, write_seconds / copy_seconds);
  std::printf("sheet XML                %.1f MB\n", mb);
  std::printf("pack                     %.3f s  (%.0f MB/s of input)\n", pack_seconds, mb / pack_seconds);
  std::printf("  reference: read back   %.3f s  -> pack = %.1f x read\n", read_seconds, pack_seconds / read_seconds);
  // The ratio divides the whole package's size by the sheet XML alone: a 30 MB package of a 120 MB
  // sheet prints 25%.
  std::printf("output size              %.1f MB (%.1f%% of the sheet XML)\n", zip->size() / 1e6, 100.0 * zip->size() / sheet.size());
  std::printf("data-error cells         %zu\n", errors->size());
  // Peak resident memory covers both packages, the rows, the copy and the read-back, all held at
  // once.
  std::printf("peak memory              %.0f MiB (all of the above held at once)\n", peak_mib());
  return 0;
}
