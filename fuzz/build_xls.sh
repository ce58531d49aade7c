#!/usr/bin/env bash
# Builds the xls reader's libFuzzer harness with clang (ASan + UBSan): fuzz/build_xls.sh [out-dir]
# Seeds: fuzz/xls_seeds.py writes the corpus's workbook streams and files into a folder;
#        fuzz/seeds.py also writes made ones (its xls/ folder), for when there is no corpus.
# Run:   LSAN_OPTIONS=suppressions=fuzz/xls_lsan.supp \
#          <out-dir>/xls_fuzz -max_total_time=300 -rss_limit_mb=2048 -max_len=65536 <work-folder> <seed-folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-fuzz-xls}
mkdir -p "$out"
# fuzz/compat/expected stands in for libstdc++'s <expected>, which clang 14 cannot compile.
# shellcheck disable=SC2046
clang++ -std=c++2b -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -isystem "$root/fuzz/compat" -I"$root/src" $(pkg-config --cflags libgsf-1) \
  "$root/fuzz/xls_fuzz.cpp" "$root"/src/workbook/xls/*.cpp "$root"/src/text/*.cpp "$root/src/workbook/formats.cpp" \
  "$root/src/workbook/cell.cpp" "$root/src/workbook/file_access.cpp" "$root/src/workbook/sheet_texts.cpp" \
  $(pkg-config --libs libgsf-1) -lfmt -o "$out/xls_fuzz"
echo "$out/xls_fuzz"
