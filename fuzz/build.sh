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
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -I"$root/src" -I"$root/fuzz")
cflags=($(pkg-config --cflags libzip expat libisal fmt simdjson))
libs=($(pkg-config --libs libzip expat libisal fmt simdjson) -ltbb -lpthread)

# Each source once, on every core (ninja-like: only what changed since the last build), then
# the harnesses linked from the objects.
sources=("$root"/src/text/*.cpp "$root/src/utils/grid/grid.cpp" "$root/src/utils/grid/grid_json.cpp")
sources+=("$root"/src/workbook/*.cpp "$root"/src/workbook/xlsx/*.cpp)
harnesses=(fuzz_xlsx fuzz_sheet_scanner fuzz_shared_strings fuzz_grid)
mkdir -p "$out/obj"
printf '%s\n' "${flags[@]}" "${cflags[@]}" >"$out/obj/flags.new"
if cmp -s "$out/obj/flags.new" "$out/obj/flags"; then rm "$out/obj/flags.new"; else mv "$out/obj/flags.new" "$out/obj/flags"; fi
compile() {
  local src=$1 obj=$2 flags
  mapfile -t flags <"$FUZZ_FLAGS"
  # Compiled again when the source, or a header it includes, is newer than its object, or the
  # flags changed.
  if [ -f "$obj" ] && [ -f "$obj.d" ] && [ "$obj" -nt "$FUZZ_FLAGS" ]; then
    local deps
    deps=$(sed -e 's/^[^:]*://' -e 's/\\$//' "$obj.d")
    # shellcheck disable=SC2086
    if [ -z "$(find $deps -newer "$obj" 2>/dev/null | head -1)" ]; then return 0; fi
  fi
  clang++ "${flags[@]}" -MMD -MF "$obj.d" -c "$src" -o "$obj" || { rm -f "$obj"; return 1; }
}
export -f compile
export FUZZ_FLAGS="$out/obj/flags"
{
  for f in "${sources[@]}"; do printf '%s\0%s\0' "$f" "$out/obj/$(basename "${f%.cpp}").o"; done
  for h in "${harnesses[@]}"; do printf '%s\0%s\0' "$root/fuzz/$h.cpp" "$out/obj/$h.o"; done
} | xargs -0 -n 2 -P "$(nproc)" bash -c 'compile "$0" "$1"'

objects=()
for f in "${sources[@]}"; do objects+=("$out/obj/$(basename "${f%.cpp}").o"); done
link=(-fsanitize=fuzzer,address,undefined)
for harness in fuzz_xlsx fuzz_sheet_scanner fuzz_shared_strings; do
  workbook_objects=()
  for o in "${objects[@]}"; do
    case "$(basename "$o")" in grid.o|grid_json.o) ;; *) workbook_objects+=("$o") ;; esac
  done
  clang++ "${link[@]}" "$out/obj/$harness.o" "${workbook_objects[@]}" "${libs[@]}" -o "$out/$harness"
  echo "built $out/$harness"
done

# The page grid's read, one-pass against the checked read.
text_objects=()
for f in "$root"/src/text/*.cpp; do text_objects+=("$out/obj/$(basename "${f%.cpp}").o"); done
clang++ "${link[@]}" "$out/obj/fuzz_grid.o" "$out/obj/grid.o" "$out/obj/grid_json.o" "${text_objects[@]}" "${libs[@]}" -o "$out/fuzz_grid"
echo "built $out/fuzz_grid"
