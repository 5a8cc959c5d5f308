#!/usr/bin/env bash
# Runs "$@" with an unlocked gnome-keyring on the current (private) D-Bus session, in a throwaway home.
set -eu
HOME="$(mktemp -d)"
export HOME XDG_DATA_HOME="$HOME/.local/share"
eval "$(printf '%s' 'tarvexa-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
rc=0
"$@" || rc=$?
rm -rf "$HOME"
exit $rc
