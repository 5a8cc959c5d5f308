#!/usr/bin/env bash
# Installs what is missing, builds and starts Tarvexa. Without a display it runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec ./build/src/window/tarvexa
fi
echo "No display: starting Tarvexa under Xvfb (a virtual screen)."
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" ./build/src/window/tarvexa
