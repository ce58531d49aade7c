#!/usr/bin/env bash
# Builds the libFuzzer harnesses of the xlsx reader (clang, AddressSanitizer + UBSan):
#   fuzz/build.sh [out-folder]      (default: build-fuzz)
# then for example (seeds outside the repository: made ones, plus the corpus's when given):
#   fuzz/seeds.py /tmp/seeds ../shared/corpus
#   build-fuzz/fuzz_xlsx -max_total_time=300 -rss_limit_mb=2048 -max_len=65536 /tmp/fuzz-xlsx /tmp/seeds/xlsx
#   build-fuzz/fuzz_sheet_scanner -max_total_time=300 -max_len=65536 /tmp/fuzz-sheet /tmp/seeds/sheet
#   build-fuzz/fuzz_grid -max_total_time=300 -max_len=65536 /tmp/fuzz-grid /tmp/seeds/grid
#   build-fuzz/fuzz_shared_strings -max_total_time=300 -max_len=65536 /tmp/fuzz-sst /tmp/seeds/sst
# or only the corpus's workbooks:
#   mkdir -p /tmp/seeds/xlsx && find ../shared/corpus -iname '*.xls[xm]' -exec cp {} /tmp/seeds/xlsx/ \;
# scripts/test builds these and runs each briefly (fuzz/run_brief.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"

# fuzz/compat/expected stands in for libstdc++'s <expected>, which clang 14 cannot compile.
flags=(-std=c++2b -isystem "$root/fuzz/compat" -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I"$root/src")
sources=("$root"/src/text/*.cpp)
for f in "$root"/src/workbook/*.cpp; do
  case "$(basename "$f")" in xls_*) ;; *) sources+=("$f") ;; esac
done
libs=($(pkg-config --cflags --libs libzip expat libisal fmt) -ltbb -lpthread)

for harness in fuzz_xlsx fuzz_sheet_scanner fuzz_shared_strings; do
  clang++ "${flags[@]}" "$root/fuzz/$harness.cpp" "${sources[@]}" "${libs[@]}" -o "$out/$harness"
  echo "built $out/$harness"
done

# The page grid's read, one-pass against the checked read.
clang++ "${flags[@]}" "$root/fuzz/fuzz_grid.cpp" "$root/src/utils/mapping/grid.cpp" "$root/src/utils/mapping/grid_json.cpp" \
  $(pkg-config --cflags --libs fmt simdjson) -ltbb -lpthread -o "$out/fuzz_grid"
echo "built $out/fuzz_grid"
