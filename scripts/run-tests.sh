#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs the whole test suite, runs
# clang-tidy, builds the fuzz targets, then runs the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
XDG_RUNTIME_DIR="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT

# install-deps.sh installs clang-format; without it the check fails rather than passing unseen.
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

bash scripts/build.sh -DTARVEXA_WARNINGS_AS_ERRORS=ON
ctest --test-dir build --output-on-failure --no-tests=error -j2

# The checks in .clang-tidy over src/, every warning an error.
bash scripts/clang-tidy.sh build

# The fuzz targets are not run here, only built, so that they keep compiling (fuzz/run.sh runs them).
bash fuzz/run.sh 0

cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan --no-tests=error -j2
