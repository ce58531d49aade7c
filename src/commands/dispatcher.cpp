#include "commands/dispatcher.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include "commands/arguments.h"
#include "export/export_job.h"
#include "commands/help_viewer.h"
#include "commands/page_state.h"
#include "commands/settings_file.h"
#include "commands/store_commands.h"
#include "commands/update_check.h"
#include "utils/cleaning/auxiliary_cleaning.h"
#include "utils/cleaning/balance_cleaning.h"
#include "utils/mapping/derived_columns.h"
#include "utils/intake/held_sheet.h"
#include "utils/cleaning/voucher_line_cleaning.h"
#include "utils/intake/read_excel.h"
#include "utils/core/cleaning_worker.h"

namespace app {

namespace {

// PooledThread: as Thread, but the work is prepared on the command pool (the cleaning commands
// copy and derive a whole sheet first).
enum class Mode { Inline, Task, Thread, PooledThread };

// Inline and task commands: the answer's JSON text, or the error the call fails with.
using Body = std::function<std::expected<std::string, std::string>(const PageCall&, const Arguments&)>;
// Thread commands: read everything on the calling thread, then give the work to run.
using Starter = std::function<std::expected<std::function<void()>, std::string>(const PageCall&, const Arguments&)>;

struct Command {
  std::string_view name;
  Mode mode;
  Body body;        // Inline, Task
  Starter starter;  // Thread
};

const std::string kNull = "null";

// Argument readers run in the table's order; the first that fails ends the call.
#define READ(var, expr)              \
  auto var = (expr);                 \
  if (!var) return std::unexpected(var.error())

// What a cleaning thread is given; it owns all of it, the grid included.
struct CleaningCall {
  std::shared_ptr<utils::EventSink> window;
  utils::Grid data;
  nlohmann::json columns;
  utils::ClearingBalance clearing;
  std::string select_type;
  std::string file_path;
};

void clean_balance(CleaningCall c) {
  utils::clean_balance_worker(*c.window, std::move(c.data), std::move(c.columns), std::move(c.clearing),
                              std::move(c.select_type));
}
void clean_chronological(CleaningCall c) {
  utils::clean_chronological_worker(*c.window, std::move(c.data), std::move(c.columns), std::move(c.clearing),
                                    std::move(c.file_path));
}
void clean_auxiliary(CleaningCall c) {
  utils::clean_auxiliary_worker(*c.window, std::move(c.data), std::move(c.columns), std::move(c.clearing),
                                std::move(c.select_type), std::move(c.file_path));
}
void clean_subsidiary(CleaningCall c) {
  utils::clean_subsidiary_worker(*c.window, std::move(c.data), std::move(c.columns), std::move(c.clearing),
                                 std::move(c.file_path));
}

// Reads the arguments every cleaning takes; `with_path` for the map-store cleanings. The grid
// comes as `data`, or as `sheet`, the held sheet, whose derived columns are added to a copy:
// a refused call leaves the held sheet for a corrected one.
std::expected<CleaningCall, std::string> read_cleaning(const PageCall& call, const Arguments& args,
                                                       utils::SheetType type, bool with_path) {
  const bool held = !args.has("data") && args.has("sheet");
  CleaningCall out{call.window, {}, {}, {}, {}, {}};
  uint64_t sheet_id = 0;
  if (held) {
    READ(sheet, args.u64("sheet"));
    sheet_id = *sheet;
  } else {
    READ(data, args.grid("data"));
    out.data = std::move(*data);
  }
  READ(columns, args.value_list("columns"));
  READ(clearing, args.clearing("clearing"));
  READ(select_type, args.text("selectType"));
  out.columns = std::move(*columns);
  out.clearing = std::move(*clearing);
  out.select_type = std::move(*select_type);
  if (with_path) {
    READ(file_path, args.text("filePath"));
    out.file_path = std::move(*file_path);
  }
  if (!held) return out;

  nlohmann::json direction_rows;
  if (type == utils::SheetType::Balance && utils::lacks_direction_column(out.columns)) {
    READ(rows, args.value_list("directionRows"));
    direction_rows = std::move(*rows);
  }
  auto grid = utils::held_sheet(sheet_id);
  if (!grid) return std::unexpected(std::string(utils::kStaleSheetText));
  READ(derived, utils::derive_columns(*grid, std::move(out.columns), out.clearing, type, direction_rows));
  grid.reset();
  utils::release_sheet(sheet_id);
  out.data = std::move(derived->grid);
  out.columns = std::move(derived->columns);
  return out;
}

Starter cleaning_starter(void (*start)(CleaningCall), utils::SheetType type, bool with_path) {
  return [start, type, with_path](const PageCall& call, const Arguments& args) -> std::expected<std::function<void()>, std::string> {
    std::expected<CleaningCall, std::string> read;
    try {
      read = read_cleaning(call, args, type, with_path);
    } catch (const std::bad_alloc&) {
      // The sheet's copy or its derived columns: a cleaning that could not start for memory.
      return std::unexpected(std::string(utils::kCleanOutOfMemoryText));
    }
    if (!read) return std::unexpected(std::move(read.error()));
    read->window = track_cleaning(std::move(read->window), type);
    // std::function needs a copyable callable; the grid moves through a shared holder.
    return [start, type, read = std::make_shared<CleaningCall>(std::move(*read))] {
      const std::shared_ptr<utils::EventSink> window = read->window;
      try {
        start(std::move(*read));
      } catch (const std::bad_alloc&) {
        // Past the cleaning's own guard: the table's storing or a send. The page still gets
        // its final event.
        utils::emit_text(*window, utils::cleaning_events(type).error, utils::kCleanOutOfMemoryText);
      }
    };
  };
}

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      {"request_version", Mode::Task,
       [](const PageCall&, const Arguments&) -> std::expected<std::string, std::string> { return update_check_json(request_version()); },
       {}},
      {"open_file", Mode::Inline,
       [](const PageCall&, const Arguments&) -> std::expected<std::string, std::string> {
         if (auto opened = open_file(); !opened) return std::unexpected(opened.error());
         return kNull;
       },
       {}},
      {"get_file_info", Mode::Task,
       [](const PageCall&, const Arguments& args) -> std::expected<std::string, std::string> {
         READ(folder, args.text("folderPath"));
         return get_file_info(*folder);
       },
       {}},
      {"read_excel_file", Mode::Thread, {},
       [](const PageCall& call, const Arguments& args) -> std::expected<std::function<void()>, std::string> {
         READ(path, args.text("path"));
         READ(sheet, args.text("sheet"));
         READ(sheet_type, args.text("sheetType"));
         utils::stamp_open_time("read-asked");
         // Begun here, in the order the pages asked, so that only the last page's sheet is held.
         return [window = call.window, path = std::move(*path), sheet = std::move(*sheet),
                 sheet_type = std::move(*sheet_type), ticket = utils::begin_read()]() mutable {
           utils::read_excel_worker(*window, std::move(path), std::move(sheet), std::move(sheet_type), ticket);
         };
       }},
      // On the pool: just after the data event the sheet's grid may still be being written, and
      // the UI thread must not wait for it.
      {"read_sheet_rows", Mode::Task,
       [](const PageCall&, const Arguments& args) -> std::expected<std::string, std::string> {
         READ(sheet, args.u64("sheet"));
         READ(from, args.u64("from"));
         READ(count, args.u64("count"));
         auto grid = utils::held_sheet(*sheet);
         if (!grid) return std::unexpected(std::string(utils::kStaleSheetText));
         const size_t first = std::min<uint64_t>(*from, grid->rows());
         const size_t end = first + std::min<uint64_t>({*count, utils::kMaxWindowRows, grid->rows() - first});
         return utils::grid_rows_json(*grid, first, end);
       },
       {}},
      // Detection's searches over the whole held sheet: on the pool, a million rows being no
      // work for the UI thread.
      {"find_header_row", Mode::Task,
       [](const PageCall&, const Arguments& args) -> std::expected<std::string, std::string> {
         READ(sheet, args.u64("sheet"));
         READ(words, args.texts("words"));
         READ(from, args.u64("from"));
         auto grid = utils::held_sheet(*sheet);
         if (!grid) return std::unexpected(std::string(utils::kStaleSheetText));
         const auto row = utils::find_header_row(*grid, *words, *from);
         return row ? std::to_string(*row) : std::string("-1");
       },
       {}},
      {"find_code_rows", Mode::Task,
       [](const PageCall&, const Arguments& args) -> std::expected<std::string, std::string> {
         READ(sheet, args.u64("sheet"));
         READ(column, args.u64("column"));
         READ(from, args.u64("from"));
         auto grid = utils::held_sheet(*sheet);
         if (!grid) return std::unexpected(std::string(utils::kStaleSheetText));
         const utils::CodeRows rows = utils::find_code_rows(*grid, *column, *from);
         const auto row = [](const std::optional<size_t>& r) { return r ? std::to_string(*r) : std::string("null"); };
         return fmt::format(R"({{"first":{},"last":{}}})", row(rows.first), row(rows.last));
       },
       {}},
      {"has_duplicate_codes", Mode::Task,
       [](const PageCall&, const Arguments& args) -> std::expected<std::string, std::string> {
         READ(sheet, args.u64("sheet"));
         READ(code_index, args.i64("codeIndex"));
         READ(clearing, args.clearing("clearing"));
         auto grid = utils::held_sheet(*sheet);
         if (!grid) return std::unexpected(std::string(utils::kStaleSheetText));
         return std::string(utils::has_duplicate_codes(*grid, *code_index, *clearing) ? "true" : "false");
       },
       {}},
      {"release_sheet", Mode::Inline,
       [](const PageCall&, const Arguments& args) -> std::expected<std::string, std::string> {
         READ(sheet, args.u64("sheet"));
         utils::release_sheet(*sheet);
         return kNull;
       },
       {}},
      {"cleaning_balance", Mode::PooledThread, {}, cleaning_starter(clean_balance, utils::SheetType::Balance, false)},
      {"cleaning_chronological", Mode::PooledThread, {},
       cleaning_starter(clean_chronological, utils::SheetType::Chronological, true)},
      {"cleaning_auxiliary", Mode::PooledThread, {}, cleaning_starter(clean_auxiliary, utils::SheetType::Auxiliary, true)},
      {"cleaning_subsidiary", Mode::PooledThread, {},
       cleaning_starter(clean_subsidiary, utils::SheetType::Subsidiary, true)},
      {"get_config", Mode::Task,
       [](const PageCall&, const Arguments& args) -> std::expected<std::string, std::string> {
         READ(signature, args.text("signature"));
         READ(sheet_type, args.text("sheetType"));
         utils::stamp_open_time("saved-lookup");
         std::string answer = get_config(settings_folder(), *signature, *sheet_type).dump();
         utils::stamp_open_time("saved-answered");
         return answer;
       },
       {}},
      {"save_config", Mode::Task,
       [](const PageCall&, const Arguments& args) -> std::expected<std::string, std::string> {
         READ(signature, args.text("signature"));
         READ(sheet_type, args.text("sheetType"));
         READ(columns, args.value_list("columns"));
         READ(clearing, args.clearing("clearing"));
         READ(borrowing, args.value_list("borrowing"));
         READ(checkbox, args.flag("checkbox"));
         return save_config(settings_folder(), *signature, *sheet_type, *columns, *clearing, *borrowing, *checkbox)
             .dump();
       },
       {}},
      {"save_excel_file", Mode::Task,
       [](const PageCall& call, const Arguments& args) -> std::expected<std::string, std::string> {
         READ(select_type, args.text("selectType"));
         READ(file_path, args.text("filePath"));
         // Absent: the page asked nothing, so nothing already there may be replaced.
         bool replace = false;
         if (args.has("replace")) {
           READ(agreed, args.flag("replace"));
           replace = *agreed;
         }
         export_workbook(*call.window, *select_type, *file_path, replace);
         return kNull;
       },
       {}},
      {"clear_data", Mode::Inline,
       [](const PageCall&, const Arguments&) -> std::expected<std::string, std::string> {
         clear_data();
         return kNull;
       },
       {}},
      {"keep_page_state", Mode::Inline,
       [](const PageCall&, const Arguments& args) -> std::expected<std::string, std::string> {
         READ(state, args.object_or_null("state"));
         keep_page_state(std::move(*state));
         return kNull;
       },
       {}},
      // On the pool: it waits for the stores, which a running export may hold for a while.
      {"get_page_state", Mode::Task,
       [](const PageCall& call, const Arguments&) -> std::expected<std::string, std::string> {
         send_page_state(*call.window);
         return kNull;
       },
       {}},
      {"clear_readed_excel_file", Mode::Task,
       [](const PageCall&, const Arguments& args) -> std::expected<std::string, std::string> {
         READ(path, args.text("path"));
         READ(old, args.text("old"));
         clear_readed_excel_file(*path, *old);
         return kNull;
       },
       {}},
  };
  return table;
}

#undef READ

// The command pool, made on first use and kept for the rest of the process.
asio::thread_pool& command_pool() {
  static auto* pool = new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

void run_body(const Command& command, PageCall& call) {
  std::expected<std::string, std::string> result;
  try {
    Arguments args(call.command, call.arguments);
    result = command.body(call, args);
  } catch (const std::bad_alloc&) {
    result = std::unexpected(std::string(kOutOfMemoryText));
  } catch (...) {
    result = std::unexpected(std::string(kTaskFailedText));
  }
  if (result) call.answer->answer(std::move(*result));
  else call.answer->fail(std::move(result.error()));
}

void start_thread(const Command& command, PageCall& call) {
  std::expected<std::function<void()>, std::string> work;
  try {
    Arguments args(call.command, call.arguments);
    work = command.starter(call, args);
  } catch (const std::bad_alloc&) {
    work = std::unexpected(std::string(kOutOfMemoryText));
  } catch (...) {
    work = std::unexpected(std::string(kTaskFailedText));
  }
  if (!work) {
    call.answer->fail(std::move(work.error()));
    return;
  }
  try {
    std::thread([job = std::move(*work)] {
      // The workers report their own failures; what escapes them must not end the program.
      try {
        job();
      } catch (...) {
        std::fputs("a command's worker ended by an exception\n", stderr);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had (memory, or the system's limit): the work is dropped unstarted.
    call.answer->fail(std::string(kNoThreadText));
    return;
  }
  call.answer->answer(kNull);
}

// Work on the pool: a failure there would end the process. The call's answer, if it was not
// given, fails as it is let go.
template <class Work>
void on_pool(Work work) {
  asio::post(command_pool(), [work = std::move(work)]() mutable {
    try {
      work();
    } catch (...) {
      std::fputs("a command's task ended by an exception\n", stderr);
    }
  });
}

}  // namespace

void launch_worker_threads() {
  (void)command_pool();
  // oneTBB launches its worker threads as work first asks for them, from within its own
  // threads, where a launch that fails (no room left for a stack) ends the process. All of them
  // are launched here instead, while there is room, by work that waits until each has come (or
  // a second has passed); they stay as long as this thread's arena, which is the program's.
  const int threads = oneapi::tbb::this_task_arena::max_concurrency();
  std::atomic<int> arrived{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  oneapi::tbb::parallel_for(
      0, threads,
      [&](int) {
        ++arrived;
        while (arrived.load() < threads && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      },
      oneapi::tbb::static_partitioner{});
}

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

bool dispatch_invoke(PageCall call) {
  const Command* command = nullptr;
  for (const auto& entry : command_table()) {
    if (entry.name == call.command) {
      command = &entry;
      break;
    }
  }
  if (!command) return false;

  switch (command->mode) {
    case Mode::Inline:
      run_body(*command, call);
      break;
    case Mode::Task:
      on_pool([command, call = std::move(call)]() mutable { run_body(*command, call); });
      break;
    case Mode::Thread:
      start_thread(*command, call);
      break;
    case Mode::PooledThread:
      on_pool([command, call = std::move(call)]() mutable { start_thread(*command, call); });
      break;
  }
  return true;
}

}  // namespace app
