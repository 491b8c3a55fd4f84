#!/usr/bin/env bash
# Runs one libFuzzer target coverage-guided for a while. The ctest entry
# fuzz.<name> of a fuzz build (OSTREL_FUZZ) and tools/fuzz call this.
#
#   run-fuzzer.sh <program> <work folder> <seconds> [seed corpus folder]
#
# The seeds are only read; new inputs go to <work>/corpus (kept between runs,
# so a build folder's fuzzing goes on where it stopped) and a crashing,
# leaking or hanging input to <work>/artifacts/. The exit status is the
# fuzzer's: 0 when nothing was found.
set -euo pipefail
program=$1
work=$2
seconds=$3
seeds=()
if [[ $# -ge 4 && -n "$4" ]]; then seeds=("$4"); fi
mkdir -p "$work/corpus" "$work/artifacts"
status=0
# -timeout: an input that runs longer than 25 s is a hang (a finding);
# -rss_limit_mb / -malloc_limit_mb: one input may use 2 GiB, no more.
"$program" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" "${seeds[@]}" || status=$?
if [[ $status -ne 0 ]]; then
  echo "run-fuzzer: $(basename "$program") found a fault (exit $status); its inputs:" >&2
  ls -l "$work/artifacts/" >&2 || true
  echo "run-fuzzer: reproduce with: $program <input>; keep it as a seed with tools/fuzz" >&2
fi
exit "$status"
