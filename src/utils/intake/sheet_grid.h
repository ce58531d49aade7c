#pragma once
// A read sheet as the SheetGrid JSON text the page receives: rows converted in chunks on the
// oneTBB pool, then assembled by chunk index so that the order never depends on the pool.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "workbook/workbook.h"

namespace utils {

inline constexpr size_t kChunkRows = 10'000;

// The JSON text of one chunk's rows, comma-separated, without the enclosing brackets.
struct ConvertedChunk {
  std::string json;
  size_t rows = 0;
};

// Filled by the chunk jobs of one read; the worker reads it only after every job has ended.
struct ChunkResults {
  std::mutex mutex;
  std::map<size_t, ConvertedChunk> chunks;
};

// Converts rows [first_row, first_row + row_count) of the used range and puts them under
// `chunk_index`, replacing what was there. Throws on a non-finite float or a date serial
// beyond the calendar (unexpected failures of the read).
void convert_rows_chunked(const workbook::Sheet& sheet, size_t chunk_index, size_t first_row, size_t row_count,
                          ChunkResults& results);
// One job per chunk of kChunkRows rows, run in parallel; returns when all are in `results`.
// A failure in any job is rethrown here.
void convert_rows_parallel(const workbook::Sheet& sheet, ChunkResults& results);
// "[" + the chunks in index order + "]"; empties `results` as it goes.
std::string assemble_grid(ChunkResults& results);

// The whole SheetGrid JSON text of a sheet: the empty array for a sheet without values.
std::string sheet_grid_json(const workbook::Sheet& sheet);

// "%Y-%m-%d" of a 1900-base serial: 1900-01-01 plus trunc(serial - 2) days, time dropped;
// NaN counts as 0 days. Throws std::out_of_range outside years 0001 to 9999.
std::string serial_date_text(double serial);
// Appends `text` as a JSON string: control characters escaped, invalid UTF-8 replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view text);

}  // namespace utils
