#!/usr/bin/env bash
# Builds every fuzz target with clang and runs each for SECONDS (0: build only), as many at once as
# there are cores. New inputs go to a scratch corpus; the committed seeds in fuzz/corpus/ are only
# read. Findings land in fuzz/findings/, each target's log in fuzz/logs/.
set -euo pipefail
seconds="${1:?usage: fuzz/run.sh SECONDS}"
cd "$(dirname "$0")"
CXX=clang++ cmake -S . -B ../build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build ../build-fuzz -j2
[[ "$seconds" == 0 ]] && exit 0
mkdir -p findings logs
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
run_one() {
  local target="$1"
  mkdir -p "$scratch/$target"
  # Inputs up to 1 MB, each allowed 2 s: a parse that grows with the square of its input shows as a
  # time-out finding rather than as a slow run.
  ../build-fuzz/fuzz_$target -max_total_time="$seconds" -timeout=2 -max_len=1048576 -rss_limit_mb=2048 \
    -print_final_stats=1 \
    -artifact_prefix="findings/$target-" "$scratch/$target" "corpus/$target" >"logs/$target.log" 2>&1 || true
  printf '== %s: %s\n' "$target" "$(grep -E '^#[0-9]+[[:space:]]+DONE' "logs/$target.log" | tail -1)"
  grep -E '^(SUMMARY|invariant)' "logs/$target.log" || true
}
export -f run_one
export seconds scratch
printf '%s\n' tcp_stream udp_datagram records time_and_options ini dates_and_quoted server_answers |
  xargs -P "$(nproc)" -I{} bash -c 'run_one {}'
