#include "utils/cleaning/voucher_line_cleaning.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>
#include <stdexcept>

#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include "utils/core/sheet_columns.h"
#include "utils/core/standard_columns.h"
#include "utils/mapping/grid_to_frame.h"
#include "utils/cleaning/voucher_keys.h"
#include "utils/core/cleaning_worker.h"

namespace utils {

using namespace column_names;

namespace {

constexpr std::string_view kNullText = "null";

// Text cells as the keys read them: a missing cell is "null".
struct TextCells {
  const frame::Column& column;
  std::string_view operator[](size_t row) const {
    return column.is_valid(row) ? column.texts().at(row) : kNullText;
  }
};

TextCells text_cells(const frame::Frame& frame, std::string_view name) {
  const frame::Column* column = must(frame.column(name));
  if (column->type() != frame::DType::Text) throw std::logic_error(std::string(name) + " is not text");
  return {*column};
}

const std::vector<double>& amounts(const frame::Frame& frame, std::string_view name) {
  return must(frame.column(name))->f64s();
}

constexpr size_t kKeyChunkRows = 65'536;

// 编号: position of each row inside its run of consecutive rows of one voucher. Chunks of rows
// count on the pool as if each began a voucher; one that begins inside the voucher the chunk
// before ends with then carries that count on through its first run.
std::vector<int32_t> line_numbers(const frame::Frame& sorted) {
  const TextCells month = text_cells(sorted, kMonth);
  const TextCells type = text_cells(sorted, kVoucherType);
  const TextCells number = text_cells(sorted, kVoucherNumber);
  const size_t n = sorted.height();
  std::vector<int32_t> out(n);
  const size_t chunks = (n + kKeyChunkRows - 1) / kKeyChunkRows;
  std::vector<std::string> first_key(chunks), last_key(chunks);
  std::vector<size_t> first_run(chunks);
  tbb::parallel_for(size_t{0}, chunks, [&](size_t c) {
    const size_t first = c * kKeyChunkRows, last = std::min(n, first + kKeyChunkRows);
    std::string previous, current;
    int32_t counter = 0;
    first_run[c] = last - first;
    for (size_t row = first; row < last; ++row) {
      current.clear();
      append_normalized_voucher_no(current, month[row]);
      current.push_back('|');
      current.append(type[row]);
      current.push_back('|');
      append_normalized_voucher_no(current, number[row]);
      if (row == first) {
        first_key[c] = current;
        counter = 1;
        std::swap(previous, current);
      } else if (current != previous) {
        if (first_run[c] == last - first) first_run[c] = row - first;
        counter = 1;
        std::swap(previous, current);
      } else {
        ++counter;
      }
      out[row] = counter;
    }
    last_key[c] = std::move(previous);
  });
  for (size_t c = 1; c < chunks; ++c) {
    if (first_key[c] != last_key[c - 1]) continue;
    const size_t first = c * kKeyChunkRows;
    const int32_t carried = out[first - 1];
    for (size_t row = first; row < first + first_run[c]; ++row) out[row] += carried;
  }
  return out;
}

// The voucher keys of a run of rows, built apart from the others so that chunks run in parallel.
struct KeyChunk {
  frame::TextData keys;
  std::vector<uint64_t> hashes;
};

KeyChunk build_key_chunk(const frame::Frame& sorted, size_t first, size_t last) {
  const TextCells month = text_cells(sorted, kMonth);
  const TextCells type = text_cells(sorted, kVoucherType);
  const TextCells number = text_cells(sorted, kVoucherNumber);
  const TextCells account = text_cells(sorted, kAccountCode);
  const std::vector<double>& debit = amounts(sorted, kDebitAmount);
  const std::vector<double>& credit = amounts(sorted, kCreditAmount);
  KeyChunk chunk;
  chunk.keys.reserve(last - first, (last - first) * 40);
  chunk.hashes.reserve(last - first);
  std::string debit_text, credit_text;
  for (size_t row = first; row < last; ++row) {
    debit_text.clear();
    credit_text.clear();
    append_key_amount(debit_text, debit[row]);
    append_key_amount(credit_text, credit[row]);
    const size_t start = chunk.keys.bytes.size();
    append_voucher_key(chunk.keys.bytes, month[row], type[row], number[row], account[row], debit_text, credit_text);
    chunk.keys.offsets.push_back(chunk.keys.bytes.size());
    chunk.hashes.push_back(std::hash<std::string_view>{}(std::string_view(chunk.keys.bytes).substr(start)));
  }
  return chunk;
}

// Counts the rows of each key in row order. Open addressing over row numbers, so no key is
// copied and no node is allocated per row.
class KeyCounter {
 public:
  explicit KeyCounter(size_t expected_keys) {
    const size_t capacity = std::bit_ceil(std::max<size_t>(16, expected_keys + expected_keys / 2 + 1));
    slots_.resize(capacity);
    mask_ = capacity - 1;
  }

  // `key_of(row)` gives the key text of an earlier row.
  template <class KeyOf>
  int32_t bump(std::string_view key, uint64_t hash, size_t row, const KeyOf& key_of) {
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.count == 0) {
        slot = {hash, row, 1};
        return 1;
      }
      if (slot.hash == hash && key_of(slot.row) == key) return ++slot.count;
    }
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    size_t row = 0;
    int32_t count = 0;  // 0 marks an empty slot
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// 比较: the voucher key of each row with "|n", n counting the rows of that key so far. The keys
// are shared out among the workers by hash: each walks all rows in order and counts its own.
frame::TextData match_keys(const frame::Frame& sorted) {
  const size_t n = sorted.height();
  std::vector<KeyChunk> chunks((n + kKeyChunkRows - 1) / kKeyChunkRows);
  tbb::parallel_for(size_t{0}, chunks.size(), [&](size_t c) {
    chunks[c] = build_key_chunk(sorted, c * kKeyChunkRows, std::min(n, (c + 1) * kKeyChunkRows));
  });
  auto key_of = [&](size_t row) { return chunks[row / kKeyChunkRows].keys.at(row % kKeyChunkRows); };
  auto hash_of = [&](size_t row) { return chunks[row / kKeyChunkRows].hashes[row % kKeyChunkRows]; };
  const size_t shares = std::bit_ceil(static_cast<size_t>(std::max(1, tbb::info::default_concurrency())));
  // The high bits choose the share, the low ones the slot within it.
  auto share_of = [&](uint64_t hash) { return static_cast<size_t>(hash >> 40) & (shares - 1); };
  std::vector<int32_t> counts(n);
  tbb::parallel_for(size_t{0}, shares, [&](size_t share) {
    size_t rows = 0;
    for (size_t row = 0; row < n; ++row) rows += share_of(hash_of(row)) == share;
    KeyCounter counter(rows);
    for (size_t row = 0; row < n; ++row) {
      const uint64_t hash = hash_of(row);
      if (share_of(hash) == share) counts[row] = counter.bump(key_of(row), hash, row, key_of);
    }
  });
  // The texts in place: each chunk's length known first.
  std::vector<size_t> starts(chunks.size() + 1, 0);
  tbb::parallel_for(size_t{0}, chunks.size(), [&](size_t c) {
    size_t bytes = chunks[c].keys.bytes.size();
    for (size_t row = c * kKeyChunkRows; row < std::min(n, (c + 1) * kKeyChunkRows); ++row) {
      char digits[16];
      bytes += 1 + static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, counts[row]).ptr - digits);
    }
    starts[c + 1] = bytes;
  });
  for (size_t c = 0; c < chunks.size(); ++c) starts[c + 1] += starts[c];
  frame::TextData out;
  out.offsets.resize(n + 1);
  // The length asked for, not the callback's size argument: libstdc++ 12 passes the grown
  // capacity there, and texts that stop short of their bytes do not stack.
  out.bytes.resize_and_overwrite(starts.back(), [&](char* bytes, size_t) {
    tbb::parallel_for(size_t{0}, chunks.size(), [&](size_t c) {
      char* at = bytes + starts[c];
      for (size_t row = c * kKeyChunkRows; row < std::min(n, (c + 1) * kKeyChunkRows); ++row) {
        const std::string_view key = key_of(row);
        std::memcpy(at, key.data(), key.size());
        at += key.size();
        *at++ = '|';
        at = std::to_chars(at, at + 16, counts[row]).ptr;
        out.offsets[row + 1] = static_cast<uint64_t>(at - bytes);
      }
    });
    return starts.back();
  });
  return out;
}

std::expected<frame::Frame, std::string> clean_voucher_line_frame(frame::Frame working, SheetType type,
                                                                  bool with_line_numbers) {
  // Only the mapped columns of the table go on; the others are dropped in place, without a copy.
  const auto mapped = mapped_columns(type);
  for (const std::string& name : working.names()) {
    if (std::find(mapped.begin(), mapped.end(), name) == mapped.end()) working.remove(name);
  }
  for (std::string_view name : required_columns(type)) {
    if (!working.has(name)) throw std::logic_error("required column absent: " + std::string(name));
  }
  std::vector<std::string_view> kept;
  kept.reserve(mapped.size());
  for (std::string_view name : mapped) {
    if (working.has(name)) kept.push_back(name);
  }
  auto with_nums = add_num_columns(std::move(working));
  if (!with_nums) return std::unexpected(with_nums.error());
  const std::vector<size_t> order = must(with_nums->sort_indices(voucher_sort_keys()));

  // Rows in sorted order and columns in the table's order, in one gather per column.
  std::vector<frame::Column> columns(kept.size());
  tbb::parallel_for(size_t{0}, kept.size(), [&](size_t k) { columns[k] = with_nums->find(kept[k])->take(order); });
  with_nums = frame::Frame();
  frame::Frame sorted = must(frame::Frame::from_columns(std::move(columns)));

  if (with_line_numbers) must(sorted.set_column(frame::Column::i32(std::string(kLineNumber), line_numbers(sorted))));
  frame::TextData keys_text = match_keys(sorted);
  must(sorted.set_column(frame::Column(std::string(kMatchKey), std::move(keys_text))));
  return sorted;
}

}  // namespace

std::expected<frame::Frame, std::string> clean_chronological_frame(frame::Frame working) {
  return clean_voucher_line_frame(std::move(working), SheetType::Chronological, /*with_line_numbers=*/true);
}

std::expected<frame::Frame, std::string> clean_subsidiary_frame(frame::Frame working) {
  return clean_voucher_line_frame(std::move(working), SheetType::Subsidiary, /*with_line_numbers=*/false);
}

std::expected<frame::Frame, std::string> clean_chronological_table(Grid data, const nlohmann::json& columns,
                                                                   const ClearingBalance& clearing) {
  auto working = grid_to_frame(std::move(data), columns, clearing, SheetType::Chronological);
  if (!working) return std::unexpected(working.error());
  return clean_chronological_frame(std::move(*working));
}

std::expected<frame::Frame, std::string> clean_subsidiary_table(Grid data, const nlohmann::json& columns,
                                                                const ClearingBalance& clearing) {
  auto working = grid_to_frame(std::move(data), columns, clearing, SheetType::Subsidiary);
  if (!working) return std::unexpected(working.error());
  return clean_subsidiary_frame(std::move(*working));
}

namespace {

template <class Table>
void run_voucher_line_worker(EventSink& sink, SheetType type, const std::string& file_path, Table table) {
  run_cleaning_worker(sink, type, file_path, [&]() -> std::expected<CleanResult, std::string> {
    auto cleaned = table();
    if (!cleaned) return std::unexpected(std::move(cleaned.error()));
    return CleanResult{std::move(*cleaned), {}};
  });
}

}  // namespace

void clean_chronological_worker(EventSink& sink, Grid data, nlohmann::json columns, ClearingBalance clearing,
                                std::string file_path) {
  run_voucher_line_worker(sink, SheetType::Chronological, file_path,
                          [&] { return clean_chronological_table(std::move(data), columns, clearing); });
}

void clean_subsidiary_worker(EventSink& sink, Grid data, nlohmann::json columns, ClearingBalance clearing,
                             std::string file_path) {
  run_voucher_line_worker(sink, SheetType::Subsidiary, file_path,
                          [&] { return clean_subsidiary_table(std::move(data), columns, clearing); });
}

}  // namespace utils
