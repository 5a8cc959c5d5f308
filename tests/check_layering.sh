#!/usr/bin/env bash
# The layering, checked from the compiler's dependency files (*.o.d) of the build tree given: each
# library's sources include headers of the libraries on its allow-list only (directly or through
# another header), nothing below the window includes a Qt Widgets header, and tarvexa-cli links no
# Qt Widgets.
set -euo pipefail
build="$1"
cli="$2"
src="$(cd "$(dirname "$0")/../src" && pwd)"
declare -A allowed=(
  [platform]=""
  [text]=""
  [zk]="text"
  [device]="text zk platform"
  [settings]="platform text"
  [hrms]="platform text"
  [reporting]="text zk"
  [actions]="device hrms reporting settings text zk platform"
  [cli]="actions device hrms platform reporting settings text zk"
  [window]="actions device hrms platform reporting settings text zk"
)
checked=0
for lib in "${!allowed[@]}"; do
  for dep in "$build"/src/"$lib"/CMakeFiles/*.dir/*.o.d; do
    [ -e "$dep" ] || continue
    checked=$((checked + 1))
    if [ "$lib" != window ] && grep -q "QtWidgets" "$dep"; then
      echo "FAIL: ${dep#"$build"/} ($lib) pulls in a Qt Widgets header:"
      grep -o "[^ ]*QtWidgets[^ ]*" "$dep" | head -3
      exit 1
    fi
    for used in $(tr ' \\' '\n\n' <"$dep" | grep -o "^$src/[a-z_]*/" | sed "s|^$src/||; s|/$||" | sort -u); do
      [ "$used" = "$lib" ] && continue
      case " ${allowed[$lib]} " in
        *" $used "*) ;;
        *)
          echo "FAIL: ${dep#"$build"/} ($lib) includes a header of $used, which is not on its list: ${allowed[$lib]:-(none)}"
          exit 1
          ;;
      esac
    done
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
echo "OK: $checked sources include only the libraries on their lists; only the window includes Qt Widgets; tarvexa-cli links none"
