#!/bin/sh
# Runs a command in a private D-Bus session with a gnome-keyring of its own, unlocked with a throw-away
# password (an empty one would make it prompt), so tests store and read real secrets and never touch
# the user's keyring. Every run has its own data and runtime folders, so runs in parallel stay apart.
set -eu
if [ "${ORMIVA_PRIVATE_KEYRING:-}" != 1 ]; then
    ORMIVA_PRIVATE_KEYRING=1 exec dbus-run-session -- "$0" "$@"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/data" "$scratch/runtime"
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime"
for variable in $(printf '%s' ormiva-test-keyring | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null); do
    export "$variable"
done
"$@"
