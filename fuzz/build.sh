#!/usr/bin/env bash
# Builds the libFuzzer harnesses of the xlsx reader (clang, AddressSanitizer + UBSan):
#   fuzz/build.sh [out-folder]      (default: build-fuzz)
# then for example:
#   mkdir -p /tmp/seeds && cp ../shared/corpus/**/*.xlsx /tmp/seeds/
#   build-fuzz/fuzz_xlsx -max_total_time=300 -rss_limit_mb=2048 /tmp/fuzz-xlsx /tmp/seeds
# Seeds stay outside the repository.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"

# fuzz/compat/expected stands in for libstdc++'s <expected>, which clang 14 cannot compile.
flags=(-std=c++2b -isystem "$root/fuzz/compat" -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -I"$root/src")
sources=()
for f in "$root"/src/workbook/*.cpp; do
  case "$(basename "$f")" in xls_*) ;; *) sources+=("$f") ;; esac
done
libs=($(pkg-config --cflags --libs libzip expat zlib fmt) -lpthread)

for harness in fuzz_xlsx fuzz_sheet_scanner; do
  clang++ "${flags[@]}" "$root/fuzz/$harness.cpp" "${sources[@]}" "${libs[@]}" -o "$out/$harness"
  echo "built $out/$harness"
done
