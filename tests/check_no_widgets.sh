#!/usr/bin/env bash
# Fails when a source of a library below the window, or of the command-line tool, includes a Qt
# Widgets header (directly or through another header), or when tarvexa-cli links Qt Widgets. Reads the
# compiler's dependency files (*.o.d) of the build tree given.
set -euo pipefail
build="$1"
cli="$2"
checked=0
for lib in platform text zk device settings hrms reporting actions cli; do
  for dep in "$build"/src/"$lib"/CMakeFiles/*.dir/*.o.d; do
    [ -e "$dep" ] || continue
    checked=$((checked + 1))
    if grep -q "QtWidgets" "$dep"; then
      echo "FAIL: ${dep#"$build"/} pulls in a Qt Widgets header:"
      grep -o "[^ ]*QtWidgets[^ ]*" "$dep" | head -3
      exit 1
    fi
  done
done
if [ "$checked" -eq 0 ]; then
  echo "FAIL: no dependency files found under $build/src" >&2
  exit 1
fi
if ldd "$cli" | grep -q "libQt6Widgets"; then
  echo "FAIL: tarvexa-cli links Qt Widgets"
  exit 1
fi
echo "OK: $checked sources below the window and of the tool include no Qt Widgets header; tarvexa-cli links none"
