/*
 * Reads one BIFF worksheet substream into a Sheet. read_worksheet walks the records from the
 * sheet's BOF, ignores those inside nested BOF..EOF blocks, and turns each cell record into a Cell
 * that CellCollector stores with its row and column. Numbers become DateTime cells when their XF's
 * format is a date, and 1904-based serials are shifted onto the 1900 base. Shared strings are
 * copied into the sheet's texts once each, on first use. Text sizes are checked per cell and
 * summed per sheet as they are placed. build then lays the cells out as the used range.
 */
#include "workbook/xls/xls_cells.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "text/cell_refs.h"
#include "workbook/xls/xls_messages.h"
#include "workbook/xls/xls_strings.h"

namespace workbook::xls {
namespace {

constexpr uint32_t max_columns = 256;  // the format's own limit; more means a corrupt record
// The day count between the 1904 and 1900 date bases, added to 1904-based serials.
constexpr double days_1904_to_1900 = 1462;
// The index put returns for a cell whose row falls past the row limit; set_text ignores it.
constexpr size_t none = std::numeric_limits<size_t>::max();

ErrorValue error_of(uint8_t code) {
  switch (code) {
    case 0x00: return ErrorValue::Null;
    case 0x07: return ErrorValue::Div0;
    case 0x17: return ErrorValue::Ref;
    case 0x1D: return ErrorValue::Name;
    case 0x24: return ErrorValue::Num;
    case 0x2A: return ErrorValue::NA;
    case 0x2B: return ErrorValue::GettingData;
    // Any code outside the listed ones also shows as #VALUE!.
    default: return ErrorValue::Value;  // 0x0F, and codes no writer should use
  }
}

Cell error_cell(ErrorValue error) {
  Cell cell;
  cell.kind = CellKind::Error;
  cell.error = error;
  return cell;
}

// The format's counts allow 65,535 characters, twice what Excel lets one type; a text that
// long is read, as for the xlsx reader.
bool fits_in_cell(std::string_view text) { return text.size() <= kMaxCellBytes; }

// The sheet is named by the caller ("无法读取工作表 …"), as for the xlsx reader.
std::string long_text(uint16_t row, uint16_t col) { return text_too_long(text::cell_name(row, col)); }
std::string too_much_text(uint16_t row, uint16_t col) { return sheet_text_too_large(text::cell_name(row, col)); }

Cell bool_cell(bool value) {
  Cell cell;
  cell.kind = CellKind::Bool;
  cell.boolean = value;
  return cell;
}

// Collects the cells in record order (a later record for the same cell wins) and lays them
// out as the used range at the end.
class CellCollector {
 public:
  // The shared_text result for a shared string longer than a cell may hold.
  static constexpr uint32_t none32 = std::numeric_limits<uint32_t>::max();

  CellCollector(const Globals& globals, size_t row_limit) : globals_(globals), row_limit_(row_limit) {}

  // A row_limit_ of zero keeps every row.
  bool wanted(uint32_t row) const { return row_limit_ == 0 || row < row_limit_; }

  size_t put(uint16_t row, uint16_t col, const Cell& cell) {
    if (!wanted(row)) return none;
    placed_.push_back({row, col, cell});
    return placed_.size() - 1;
  }

  void set_text(size_t index, std::string text) {
    if (index == none) return;
    // Every placed text counts toward the sheet total, including empty ones added for formula
    // results.
    text_bytes_ += text.size();
    placed_[index].cell.kind = CellKind::Text;
    placed_[index].cell.text = add_text(std::move(text));
  }

  // A shared text placed in a cell counts as the grid will hold it: once per cell.
  void count_shared(uint32_t text) { text_bytes_ += texts_[text].size(); }
  // The texts placed so far pass what a sheet may hold.
  bool too_much_text() const { return text_bytes_ > kMaxSheetTextBytes; }

  uint32_t add_text(std::string text) {
    texts_.push_back(std::move(text));
    return uint32_t(texts_.size() - 1);
  }

  // The text index of a shared text, none32 when it is too long for a cell (checked once).
  uint32_t shared_text(uint32_t sst_index) {
    // The slot table is sized to the whole SST on the first shared text, and every slot starts as
    // unused32.
    if (sst_texts_.empty()) sst_texts_.assign(globals_.sst.size(), unused32);
    uint32_t& slot = sst_texts_[sst_index];
    // Only the first use of an SST entry copies it into texts_. Later cells reuse that index, and
    // a too-long entry is remembered as none32, so it is checked only once.
    if (slot == unused32) slot = fits_in_cell(globals_.sst[sst_index]) ? add_text(globals_.sst[sst_index]) : none32;
    return slot;
  }

  Cell number(double value, uint16_t xf) const {
    // Infinities and NaN become #NUM! errors.
    if (!std::isfinite(value)) return error_cell(ErrorValue::Num);  // no writer stores these
    Cell cell;
    if (globals_.formats.is_date(xf)) {
      cell.kind = CellKind::DateTime;
      // Example: a 1904-based serial of 0 becomes 1462 on the 1900 base.
      cell.number = globals_.date1904 ? value + days_1904_to_1900 : value;
    } else {
      cell.kind = CellKind::Float;
      cell.number = value;
    }
    return cell;
  }

  Cell rk(uint32_t raw, uint16_t xf) const {
    RkNumber value = decode_rk(raw);
    if (!value.is_int) return number(value.number, xf);
    // An integer RK under a date format goes through number so that it becomes a DateTime cell,
    // not an Int.
    if (globals_.formats.is_date(xf)) return number(double(value.integer), xf);
    Cell cell;
    cell.kind = CellKind::Int;
    cell.integer = value.integer;
    return cell;
  }

  Sheet build() {
    Sheet sheet;
    if (placed_.empty()) return sheet;
    // The bounds start at their extremes, so the first placed cell sets all four.
    uint16_t top = 0xFFFF, left = 0xFFFF, bottom = 0, right = 0;
    for (const auto& p : placed_) {
      top = std::min(top, p.row);
      bottom = std::max(bottom, p.row);
      left = std::min(left, p.col);
      right = std::max(right, p.col);
    }
    sheet.first_row = top;
    sheet.first_col = left;
    // Example: cells in rows 3 and 7 give first_row 3 and height 5.
    sheet.height = size_t(bottom - top) + 1;
    sheet.width = size_t(right - left) + 1;
    sheet.cells.assign(sheet.height * sheet.width, Cell{});
    // Cells are written in record order, so a later record for the same position overwrites an
    // earlier one.
    for (const auto& p : placed_) sheet.cells[size_t(p.row - top) * sheet.width + (p.col - left)] = p.cell;
    // texts_ is moved out, so build is meant to be called once.
    sheet.texts = SheetTexts(std::move(texts_));
    return sheet;
  }

 private:
  static constexpr uint32_t unused32 = std::numeric_limits<uint32_t>::max() - 1;
  struct Placed {
    uint16_t row;
    uint16_t col;
    Cell cell;
  };
  const Globals& globals_;
  size_t row_limit_;
  std::vector<Placed> placed_;
  std::vector<std::string> texts_;
  std::vector<uint32_t> sst_texts_;
  uint64_t text_bytes_ = 0;
};

std::string damaged(const BoundSheet& sheet) {
  return fmt::format("工作表“{}”的数据已损坏（有无法识别的单元格记录），请在 Excel 中打开并另存后再试", sheet.name);
}

}  // namespace

// With bit 1 set, the upper 30 bits are a signed integer; the arithmetic shift keeps the sign.
// Otherwise they are the top 30 bits of an IEEE double whose remaining bits are zero. In both
// forms, bit 0 set means the value is divided by 100. Example: 0x07 gives n = 1, then 0.01;
// 0x3FF00000 gives the double 1.0.
RkNumber decode_rk(uint32_t rk) {
  RkNumber value;
  if (rk & 0x02) {
    int32_t n = int32_t(rk) >> 2;
    if (rk & 0x01) {
      value.number = n / 100.0;
    } else {
      value.is_int = true;
      value.integer = n;
    }
  } else {
    uint64_t bits = uint64_t(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&value.number, &bits, sizeof value.number);
    if (rk & 0x01) value.number /= 100;
  }
  return value;
}

std::expected<Sheet, std::string> read_worksheet(std::span<const uint8_t> stream, const Globals& globals,
                                                 const BoundSheet& sheet, const ReadOptions& options) {
  const bool v8 = globals.biff == Biff::V8;
  RecordCursor cursor(stream, sheet.offset);
  Record rec;
  // Both checks must pass: the offset lies inside the stream, and the first record there is a BOF.
  if (sheet.offset >= stream.size() || cursor.next(rec) != RecordCursor::Step::Record || rec.id != record::Bof)
    return std::unexpected(fmt::format("工作表“{}”的数据位置无效，文件可能已损坏", sheet.name));

  CellCollector builder(globals, options.row_limit);
  // The code page is built only if the sheet holds an 8-bit text.
  std::unique_ptr<CodePage> code_page;  // made on the first 8-bit text
  auto byte_string = [&](ByteReader& in, std::string& out) {
    if (!code_page) code_page = std::make_unique<CodePage>(globals.code_page);
    return read_byte_string(in, 2, *code_page, out);
  };
  // Holds the collector index of the formula cell waiting for a STRING record, or none when no
  // formula is waiting.
  size_t string_formula = none;  // the formula cell whose text result the next STRING record holds
  uint16_t formula_row = 0, formula_col = 0;
  // The sheet's own BOF is already read, so the depth starts at 1. Each nested BOF raises it, and
  // the EOF that brings it back to 0 ends the sheet.
  int depth = 1;                 // charts embedded in the sheet bring their own BOF..EOF

  for (;;) {
    auto step = cursor.next(rec);
    if (step == RecordCursor::Step::Truncated) return std::unexpected(std::string(message::truncated));
    if (step == RecordCursor::Step::End) break;  // a missing EOF loses nothing
    if (rec.id == record::Bof) {
      ++depth;
      continue;
    }
    if (rec.id == record::Eof) {
      if (--depth == 0) break;
      continue;
    }
    // Records inside embedded chart substreams are skipped.
    if (depth > 1) continue;

    ByteReader in(rec.data);
    uint16_t row = 0, col = 0, xf = 0;
    // Reads the row, column and XF that these cell records begin with. MulRk has no single XF
    // there, since each of its pairs carries one.
    switch (rec.id) {
      case record::Number: case record::Rk: case record::LabelSst: case record::Label:
      case record::RString: case record::BoolErr: case record::Formula: case record::Formula3:
      case record::Formula4: case record::MulRk:
        row = in.u16();
        col = in.u16();
        if (rec.id != record::MulRk) xf = in.u16();
        if (!in.ok()) return std::unexpected(damaged(sheet));
        if (col >= max_columns)
          return std::unexpected(fmt::format(
              "工作表“{}”的数据已损坏：第 {} 行有一个第 {} 列的单元格，超出 xls 格式 256 列的上限", sheet.name,
              row + 1, col + 1));
        // Any cell record cancels a waiting formula, so only a STRING record that directly follows
        // its formula is used.
        string_formula = none;
        break;
      default:
        break;
    }

    switch (rec.id) {
      case record::Number: {
        double value = in.f64();
        if (!in.ok()) return std::unexpected(damaged(sheet));
        builder.put(row, col, builder.number(value, xf));
        break;
      }
      case record::Rk: {
        uint32_t raw = in.u32();
        if (!in.ok()) return std::unexpected(damaged(sheet));
        builder.put(row, col, builder.rk(raw, xf));
        break;
      }
      case record::MulRk: {
        // (XF, RK) pairs for consecutive columns, then the last column's number.
        if (rec.data.size() < 6) return std::unexpected(damaged(sheet));
        // After row and column (4 bytes), each cell takes 6 bytes, and 2 bytes of last column end
        // the record. Example: an 18-byte record gives (18 - 6) / 6 = 2 cells.
        size_t count = (rec.data.size() - 6) / 6;
        // Rejecting col + count > 256 also keeps col + i within uint16_t below.
        if (col + count > max_columns)
          return std::unexpected(fmt::format(
              "工作表“{}”的数据已损坏：第 {} 行的单元格超出 xls 格式 256 列的上限", sheet.name, row + 1));
        for (size_t i = 0; i < count; ++i) {
          uint16_t cell_xf = in.u16();
          uint32_t raw = in.u32();
          builder.put(row, uint16_t(col + i), builder.rk(raw, cell_xf));
        }
        break;
      }
      case record::LabelSst: {
        uint32_t index = in.u32();
        if (!in.ok()) return std::unexpected(damaged(sheet));
        // For a row past the limit, the index is neither checked nor copied.
        if (!builder.wanted(row)) break;
        if (index >= globals.sst.size())
          return std::unexpected(fmt::format(
              "工作表“{}”的数据已损坏：第 {} 行第 {} 列引用的第 {} 个共享文本不存在（共 {} 个）", sheet.name, row + 1,
              col + 1, uint64_t(index) + 1, globals.sst.size()));
        Cell cell;
        cell.kind = CellKind::Text;
        cell.text = builder.shared_text(index);
        // A too-long shared text is refused only when a wanted cell uses it.
        if (cell.text == CellCollector::none32) return std::unexpected(long_text(row, col));
        builder.put(row, col, cell);
        // Counted after put, which has stored the cell because the row is wanted.
        builder.count_shared(cell.text);
        if (builder.too_much_text()) return std::unexpected(too_much_text(row, col));
        break;
      }
      case record::Label:
      case record::RString: {
        std::string text;
        bool ok;
        // A BIFF8 text may run on into CONTINUE records. The body is read with them, and the 6
        // bytes of row, column and XF are skipped.
        if (v8) {
          ByteReader body(with_continues(rec, cursor));
          body.skip(6);
          ok = read_unicode_string(body, 2, text);
        } else {
          ok = byte_string(in, text);
        }
        if (!ok) return std::unexpected(damaged(sheet));
        // Only texts in wanted rows are refused for length.
        if (builder.wanted(row) && !fits_in_cell(text)) return std::unexpected(long_text(row, col));
        // For an unwanted row, put returns none and set_text drops the text.
        builder.set_text(builder.put(row, col, Cell{}), std::move(text));
        if (builder.too_much_text()) return std::unexpected(too_much_text(row, col));
        break;
      }
      case record::BoolErr: {
        uint8_t value = in.u8();
        uint8_t is_error = in.u8();
        if (!in.ok()) return std::unexpected(damaged(sheet));
        builder.put(row, col, is_error ? error_cell(error_of(value)) : bool_cell(value != 0));
        break;
      }
      case record::Formula:
      case record::Formula3:
      case record::Formula4: {
        // Row, column and XF take 6 bytes, and the 8-byte cached result follows, so 14 bytes is
        // the least usable size.
        if (rec.data.size() < 14) return std::unexpected(damaged(sheet));
        const uint8_t* result = rec.data.data() + 6;
        // A result whose last two bytes are not both 0xFF is a double, read by f64 straight after
        // the XF.
        if (result[6] != 0xFF || result[7] != 0xFF) {
          builder.put(row, col, builder.number(in.f64(), xf));
          break;
        }
        // When those two bytes are 0xFFFF, result[0] gives the type of the cached result.
        switch (result[0]) {
          case 0:  // text, in the STRING record that follows
            // The cell gets an empty text at once, which the following STRING record replaces. Its
            // row and column are kept for that record's refusal messages.
            string_formula = builder.put(row, col, Cell{});
            formula_row = row;
            formula_col = col;
            builder.set_text(string_formula, {});
            break;
          case 1: builder.put(row, col, bool_cell(result[2] != 0)); break;
          case 2: builder.put(row, col, error_cell(error_of(result[2]))); break;
          // Type 3 is an empty-string result and needs no STRING record.
          case 3: builder.set_text(builder.put(row, col, Cell{}), {}); break;
          default: break;  // no cached value
        }
        break;
      }
      case record::String: {
        // A STRING with no formula waiting is skipped, including one whose formula row fell past
        // the limit, since put returned none.
        if (string_formula == none) break;
        std::string text;
        bool ok;
        if (v8) {
          ByteReader body(with_continues(rec, cursor));
          ok = read_unicode_string(body, 2, text);
        } else {
          ok = byte_string(in, text);
        }
        if (!ok) return std::unexpected(damaged(sheet));
        if (!fits_in_cell(text)) return std::unexpected(long_text(formula_row, formula_col));
        builder.set_text(string_formula, std::move(text));
        if (builder.too_much_text()) return std::unexpected(too_much_text(formula_row, formula_col));
        // Clearing the waiting index keeps a second STRING record from overwriting the text.
        string_formula = none;
        break;
      }
      default:
        break;
    }
  }
  // Reached at the sheet's closing EOF or at the end of the stream.
  return builder.build();
}

}  // namespace workbook::xls
