#!/usr/bin/env bash
# Builds the fuzz harnesses and runs each over its seeds for a short fixed time, so that
# the fuzz build cannot rot: fuzz/run_brief.sh [seconds-per-harness] [out-folder]
# Seeds are made at run time (fuzz/seeds.py), with the corpus's files added when ../shared/corpus
# is there. Any crash, leak, sanitizer report, timeout or out-of-memory fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
out=$(realpath -m "${2:-$root/build-fuzz}")  # the harnesses run from another folder
"$root/fuzz/build.sh" "$out" &
xlsx_build=$!
"$root/fuzz/build_xls.sh" "$out"
wait $xlsx_build

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus="$root/../shared/corpus"
if [ -d "$corpus" ]; then
  /usr/bin/python3 "$root/fuzz/seeds.py" "$work/seeds" "$corpus"
else
  /usr/bin/python3 "$root/fuzz/seeds.py" "$work/seeds" "$work/no-corpus"
fi

status=0
run() {
  local harness=$1 seeds=$2; shift 2
  mkdir -p "$work/found-$harness"
  echo "-- $harness (${seconds} s)"
  # -close_fd_mask=1: the harnesses print nothing worth keeping; libFuzzer's own lines go to stderr.
  if (cd "$work" && "$out/$harness" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 -close_fd_mask=1 \
        -print_final_stats=1 "$@" "$work/found-$harness" "$seeds") >"$work/$harness.log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+INITED' "$work/$harness.log" || echo "(seeds not all run)"
    grep -E '^#[0-9]+.* cov: ' "$work/$harness.log" | tail -1
    grep -E '^Done [0-9]+ runs' "$work/$harness.log"
  else
    tail -60 "$work/$harness.log"
    echo "$harness FAILED"
    status=1
  fi
}
# One limit for all: larger inputs take seconds each, and a brief run would not get through
# its seeds (seeds.py cuts the workbooks and sheets to it).
run fuzz_xlsx "$work/seeds/xlsx" -max_len=65536
run fuzz_sheet_scanner "$work/seeds/sheet" -max_len=65536
run fuzz_shared_strings "$work/seeds/sst" -max_len=65536
run fuzz_grid "$work/seeds/grid" -max_len=65536
LSAN_OPTIONS=suppressions="$root/fuzz/xls_lsan.supp" run xls_fuzz "$work/seeds/xls" -max_len=65536
exit $status
