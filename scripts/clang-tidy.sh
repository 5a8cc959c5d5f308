#!/usr/bin/env bash
# Runs clang-tidy with the checks in .clang-tidy over every source of src/ (two at a time), from the
# compile commands of the build tree given (default build/); any warning fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure first" >&2; exit 1; }
# The Windows-only source is checked by the Windows build's compiler, not here.
git ls-files 'src/*.cpp' | grep -v '_windows\.cpp$' |
  xargs -P2 -n4 clang-tidy -p "$build" --quiet 2>/dev/null
echo "clang-tidy: clean"
