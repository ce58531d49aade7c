// Reading benchmark of the xlsx reader:
//   bench_read [workbook [sheet]] [--json out.json] [--sheets] [--read-only]
//              [--idle S [--runs N [--against PROGRAM]]]
// Without a workbook it reads /tmp/journal.xlsx (make it with: bench_generate journal 1000000
// /tmp/journal.xlsx). Prints, from one run: the time to read the sheet into cells beside
// libdeflate inflating the sheet member whole (the floor) and their ratio, the time to build
// the JSON grid, the peak memory, the stream inflate of the members the read touches; then
// the sheet as the Grid the backend holds for the mapping page, against the old road's parse
// of the JSON grid. --json writes that grid to a file (to check any workbook against a
// reference reader); --sheets prints the sheet list as JSON and reads nothing; --read-only
// reads the sheet, prints its size and read time and stops (to time the whole process).
// --idle S holds still S seconds before the read: on a virtual machine that hands freed memory
// back to its host, the read then meets fresh memory as a user does who picks a folder, thinks
// and clicks. --runs N times the whole process instead: it runs itself with --read-only N times
// back to back (after one run not counted), then N times each after S seconds of idle, and
// prints every run's wall, kernel and read times, the medians and the ratio of the two.
// --against PROGRAM (another build's bench_read) alternates its runs with this one's, so that
// a before and an after meet the same load.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <libdeflate.h>
#include <nlohmann/json.hpp>

#include "utils/grid/grid_json.h"
#include "utils/intake/held_sheet.h"
#include "utils/intake/sheet_grid.h"
#include "workbook/workbook.h"
#include "workbook/xlsx/xlsx_workbook.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

size_t peak_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

bool write_file(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok;
}

double seconds_of(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

struct Run {
  double wall = 0, kernel = 0, user = 0, read = 0;
};

// One whole process of `program --read-only workbook [sheet]`, or nothing if it failed.
std::optional<Run> run_whole(const std::string& program, const std::vector<std::string>& positional) {
  std::vector<std::string> args = {program, "--read-only"};
  args.insert(args.end(), positional.begin(), positional.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string printed;
  char chunk[4096];
  ssize_t n = 0;
  while (spawned == 0 && (n = read(out[0], chunk, sizeof chunk)) > 0) printed.append(chunk, n);
  close(out[0]);
  if (spawned != 0) {
    std::fprintf(stderr, "cannot run %s\n", program.c_str());
    return std::nullopt;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return std::nullopt;
  Run run;
  run.wall = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed: %s", program.c_str(), printed.c_str());
    return std::nullopt;
  }
  run.kernel = seconds_of(usage.ru_stime);
  run.user = seconds_of(usage.ru_utime);
  const size_t at = printed.rfind(" in ");
  if (at != std::string::npos) run.read = std::atof(printed.c_str() + at + 4);
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Whole processes back to back, then each after `idle` seconds; with another program to
// compare, its runs alternate with this one's.
int time_whole(const std::vector<std::string>& positional, int runs, double idle, const std::string& against) {
  std::vector<std::string> programs = {"/proc/self/exe"};
  if (!against.empty()) programs.push_back(against);
  std::vector<Run> series[2][2];
  for (const auto& program : programs) {
    if (!run_whole(program, positional)) return 3;
  }
  for (int idled = 0; idled < 2; ++idled) {
    for (int i = 0; i < runs; ++i) {
      for (size_t p = 0; p < programs.size(); ++p) {
        if (idled) std::this_thread::sleep_for(std::chrono::duration<double>(idle));
        const auto run = run_whole(programs[p], positional);
        if (!run) return 3;
        series[p][idled].push_back(*run);
        std::printf("%s%s run %d: whole %.3f s, kernel %.3f s, user %.3f s, read %.3f s\n", p ? "against, " : "",
                    idled ? "after idle" : "back to back", i + 1, run->wall, run->kernel, run->user, run->read);
      }
    }
  }
  for (size_t p = 0; p < programs.size(); ++p) {
    double medians[2][3];
    for (int idled = 0; idled < 2; ++idled) {
      std::vector<double> wall, kernel, read;
      for (const Run& run : series[p][idled]) {
        wall.push_back(run.wall);
        kernel.push_back(run.kernel);
        read.push_back(run.read);
      }
      medians[idled][0] = median(wall);
      medians[idled][1] = median(kernel);
      medians[idled][2] = median(read);
    }
    std::printf("%s:\n", p ? against.c_str() : "this program");
    std::printf("  median of %d, back to back:      whole %.3f s, kernel %.3f s, read %.3f s\n", runs, medians[0][0],
                medians[0][1], medians[0][2]);
    std::printf("  median of %d, after %.1f s idle: whole %.3f s, kernel %.3f s, read %.3f s\n", runs, idle,
                medians[1][0], medians[1][1], medians[1][2]);
    std::printf("  after idle / back to back: whole %.2f x, read %.2f x\n", medians[1][0] / medians[0][0],
                medians[1][2] / medians[0][2]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string json_path;
  bool list_sheets = false, read_only = false;
  double idle = 0;
  int runs = 0;
  std::string against;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json" && i + 1 < argc) {
      json_path = argv[++i];
    } else if (arg == "--sheets") {
      list_sheets = true;
    } else if (arg == "--read-only") {
      read_only = true;
    } else if (arg == "--idle" && i + 1 < argc) {
      idle = std::atof(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (arg == "--against" && i + 1 < argc) {
      against = argv[++i];
    } else {
      positional.push_back(arg);
    }
  }
  if (runs > 0) return time_whole(positional, runs, idle, against);
  const std::string path = positional.size() > 0 ? positional[0] : "/tmp/journal.xlsx";
  const bool is_xls = path.ends_with(".xls");

  auto opened = is_xls ? workbook::open_xls(path) : workbook::open_xlsx(path);
  if (!opened) {
    std::fprintf(stderr, "无法打开文件 %s：%s\n", path.c_str(), opened.error().c_str());
    return 2;
  }
  workbook::Workbook& book = **opened;
  if (list_sheets) {
    nlohmann::json sheets = nlohmann::json::array();
    for (const auto& info : book.sheets()) sheets.push_back({{"name", info.name}, {"hidden", info.hidden}});
    std::printf("%s\n", sheets.dump().c_str());
    return 0;
  }
  if (book.sheets().empty()) {
    std::fprintf(stderr, "%s: no sheets\n", path.c_str());
    return 2;
  }
  const std::string sheet_name = positional.size() > 1 ? positional[1] : book.sheets()[0].name;

  if (idle > 0) std::this_thread::sleep_for(std::chrono::duration<double>(idle));
  const auto read_start = std::chrono::steady_clock::now();
  auto sheet = book.read_sheet(sheet_name);
  const double read_seconds = seconds_since(read_start);
  if (!sheet) {
    std::fprintf(stderr, "无法读取工作表 %s：%s\n", sheet_name.c_str(), sheet.error().c_str());
    return 3;
  }
  const size_t cells = sheet->height * sheet->width;
  if (read_only) {
    std::printf("%s [%s]: %zu rows x %zu columns, read into cells in %.3f s\n", path.c_str(), sheet_name.c_str(),
                sheet->height, sheet->width, read_seconds);
    return 0;
  }

  const auto json_start = std::chrono::steady_clock::now();
  std::string json;
  try {
    json = utils::sheet_grid_json(*sheet);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "读取文件时发生异常，请重试 (%s)\n", e.what());
    return 4;
  }
  const double json_seconds = seconds_since(json_start);
  const size_t peak = peak_bytes();

  const auto held_start = std::chrono::steady_clock::now();
  size_t held_cells = 0;
  try {
    held_cells = utils::held_grid_of(*sheet).cell_count();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "held grid: %s\n", e.what());
  }
  const double held_seconds = seconds_since(held_start);
  const auto parse_start = std::chrono::steady_clock::now();
  const auto parsed = utils::parse_grid(json);
  const double parse_seconds = seconds_since(parse_start);

  // References, after the read so that it does not run on memory they left warm: the stream
  // inflate of the members the read touches, and libdeflate inflating the sheet member whole
  // into a buffer touched beforehand (the floor).
  double inflate_seconds = 0, whole_seconds = 0, strings_seconds = 0, strings_inflate_seconds = 0;
  uint64_t inflated = 0, member_size = 0, strings_size = 0;
  size_t strings_count = 0;
  bool strings_scanned = false;
  if (auto* xlsx = dynamic_cast<workbook::XlsxWorkbook*>(&book)) {
    try {
      std::vector<char> buffer(1 << 20);
      const auto start = std::chrono::steady_clock::now();
      for (auto& member : xlsx->members_read(sheet_name)) {
        while (const size_t n = member->read(buffer.data(), buffer.size())) inflated += n;
      }
      inflate_seconds = seconds_since(start);
      const std::string stored = xlsx->sheet_stored(sheet_name, member_size);
      std::vector<char> whole(member_size + 1, 1);
      libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
      size_t out = 0;
      const auto whole_start = std::chrono::steady_clock::now();
      const auto rc = libdeflate_deflate_decompress(decompressor, stored.data(), stored.size(), whole.data(),
                                                    whole.size(), &out);
      whole_seconds = seconds_since(whole_start);
      if (rc != LIBDEFLATE_SUCCESS || out != member_size) {
        std::fprintf(stderr, "libdeflate: the sheet member does not inflate whole (%d)\n", static_cast<int>(rc));
        whole_seconds = 0;
      }
      // The shared-strings part alone: its reading afresh beside libdeflate inflating it whole.
      const std::string strings_stored = xlsx->shared_strings_stored(strings_size);
      if (!strings_stored.empty()) {
        const auto strings_start = std::chrono::steady_clock::now();
        const workbook::SharedStrings strings = xlsx->read_shared_strings();
        strings_seconds = seconds_since(strings_start);
        strings_count = strings.size();
        strings_scanned = strings.scanned();
        std::vector<char> strings_whole(strings_size + 1, 1);
        size_t strings_out = 0;
        const auto inflate_start = std::chrono::steady_clock::now();
        const auto strings_rc = libdeflate_deflate_decompress(decompressor, strings_stored.data(), strings_stored.size(),
                                                              strings_whole.data(), strings_whole.size(), &strings_out);
        strings_inflate_seconds = seconds_since(inflate_start);
        if (strings_rc != LIBDEFLATE_SUCCESS || strings_out != strings_size) {
          std::fprintf(stderr, "libdeflate: the shared strings do not inflate whole (%d)\n", static_cast<int>(strings_rc));
          strings_inflate_seconds = 0;
        }
      }
      libdeflate_free_decompressor(decompressor);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "inflate: %s\n", e.what());
    }
  }

  if (!json_path.empty()) {
    if (!write_file(json_path, json)) {
      std::fprintf(stderr, "cannot write %s\n", json_path.c_str());
      return 5;
    }
    return 0;
  }

  std::printf("%s [%s]: %zu rows x %zu columns = %zu cells, %zu texts\n", path.c_str(), sheet_name.c_str(), sheet->height,
              sheet->width, cells, sheet->texts.size());
  std::printf("read into cells:      %.3f s  (%.0f MB/s of sheet XML, %.0f cells/s)%s\n", read_seconds,
              member_size / 1e6 / read_seconds, cells / read_seconds,
              idle > 0 ? fmt::format(", after {:.1f} s idle", idle).c_str() : "");
  if (whole_seconds > 0) {
    std::printf("libdeflate, whole sheet member: %.3f s  (%.1f MB, %.0f MB/s)\n", whole_seconds, member_size / 1e6,
                member_size / 1e6 / whole_seconds);
    std::printf("read / libdeflate:    %.2f x  (target <= 2.0)\n", read_seconds / whole_seconds);
  }
  if (strings_inflate_seconds > 0) {
    std::printf("shared strings read:  %.4f s  (%zu items, %s; %.0f MB/s)\n", strings_seconds, strings_count,
                strings_scanned ? "scanned" : "read by expat", strings_size / 1e6 / strings_seconds);
    std::printf("libdeflate, whole shared strings: %.4f s  (%.1f MB, %.0f MB/s)\n", strings_inflate_seconds,
                strings_size / 1e6, strings_size / 1e6 / strings_inflate_seconds);
    std::printf("strings read / libdeflate: %.2f x\n", strings_seconds / strings_inflate_seconds);
    if (whole_seconds > 0) {
      std::printf("read / libdeflate of sheet and shared strings: %.2f x  (target <= 4.0)\n",
                  read_seconds / (whole_seconds + strings_inflate_seconds));
    }
  }
  if (inflate_seconds > 0) {
    std::printf("stream inflate of the members read: %.3f s  (%.1f MB, %.0f MB/s)\n", inflate_seconds, inflated / 1e6,
                inflated / 1e6 / inflate_seconds);
  }
  std::printf("JSON grid:            %.3f s  (%.1f MB of JSON)\n", json_seconds, json.size() / 1e6);
  std::printf("held grid:            %.3f s  (%zu cells; the old road's parse_grid of the JSON: %.3f s%s)\n",
              held_seconds, held_cells, parse_seconds, parsed ? "" : ", failed");
  std::printf("peak memory:          %.1f MB  (%.1f bytes per cell, JSON included)\n", peak / 1e6,
              cells ? static_cast<double>(peak) / cells : 0.0);
  return 0;
}
