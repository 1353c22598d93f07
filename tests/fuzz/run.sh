#!/usr/bin/env bash
# Runs the fuzz targets in parallel, each on a scratch copy of its seed corpus, for a fixed time
# or a fixed number of executions:
#   tests/fuzz/run.sh BUILD_DIR (--time SECONDS | --runs N) [TARGET...]
# BUILD_DIR is a build configured with -DNEBRIX_FUZZ=ON; without TARGETs every target runs.
# Crashes, sanitizer reports, leaks and inputs running over 25 s fail the run; their inputs are
# left in BUILD_DIR/fuzz-out/<target>/ with the target's log. Prints each target's executions.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

if [ $# -lt 3 ]; then
  echo "usage: $0 BUILD_DIR (--time SECONDS | --runs N) [TARGET...]" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
case "$2" in
  --time) limit=(-max_total_time="$3") ;;
  --runs) limit=(-runs="$3") ;;
  *) echo "$0: expected --time or --runs, got $2" >&2; exit 2 ;;
esac
shift 3
if [ $# -gt 0 ]; then targets=("$@"); else mapfile -t targets < "$build/tests/fuzz/targets.txt"; fi

out="$build/fuzz-out"
pids=()
for t in "${targets[@]}"; do
  rm -rf "${out:?}/$t"
  mkdir -p "$out/$t/corpus"
  seeds="$root/tests/fuzz/corpus/$t"
  [ -d "$seeds" ] || seeds=
  # The first corpus directory receives new inputs; the committed seeds are only read. The
  # instrumented build runs some sound inputs for seconds (an FXM length search), hence the
  # generous per-input limit.
  "$build/tests/fuzz/fuzz_$t" "${limit[@]}" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$out/$t/" "$out/$t/corpus" $seeds >"$out/$t/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t/log" | tail -1)
  printf '%-10s %-6s %12s executions\n' "$t" "$status" "${execs:-?}"
done
if [ $failed -ne 0 ]; then
  for t in "${targets[@]}"; do
    if grep -qE '^==[0-9]+==ERROR|^SUMMARY|fuzz expectation broken|deadly signal|ALARM' "$out/$t/log"; then
      echo "---- $t ($out/$t/log)"
      grep -E -A30 '^==[0-9]+==ERROR|fuzz expectation broken|runtime error|ALARM' "$out/$t/log" | head -60
    fi
  done
  exit 1
fi
