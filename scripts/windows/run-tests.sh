#!/usr/bin/env bash
# The Windows stage: the SDK (cached, or built from Debian's sources), the package with the test
# programs, the suite under Wine, then the package itself in a fresh Wine prefix. Prints each step's time.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
stage_started=$SECONDS
step() { echo "== Windows stage: $1 ($((SECONDS - stage_started)) s so far)"; }

step "SDK"
sdk="$(bash scripts/windows/build-sdk.sh | tail -1)"
step "package, with the test programs"
bash scripts/windows/package.sh --with-tests

step "suite under Wine"
# shellcheck source=scripts/windows/wine-env.sh
source scripts/windows/wine-env.sh
wine_env_start "$root/build-windows/wine-prefix" "$sdk/bin"
trap wine_env_stop EXIT
# The window's tests draw on Qt's offscreen platform, as on Linux; the smoke test shows the real window.
ctest --test-dir build-windows --output-on-failure --no-tests=error -j2 --timeout 600
echo "== Cases skipped on Windows or under Wine (each case's output in build-windows/Testing says why):"
{ grep -h '^\[  SKIPPED \] .* ([0-9]* ms)$' build-windows/Testing/Temporary/LastTest.log |
  sed 's/ ([0-9]* ms)$//' | sort -u; } || true
wine_env_stop
trap - EXIT

step "the package in a fresh Wine prefix"
bash scripts/windows/smoke-test.sh
step "done"
