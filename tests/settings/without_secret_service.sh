#!/usr/bin/env bash
# Runs "$@" on a private D-Bus session that offers no services at all (so no Secret Service).
set -eu
dir="$(cd "$(dirname "$0")" && pwd)"
exec dbus-run-session --config-file="$dir/no-services.conf" -- "$@"
