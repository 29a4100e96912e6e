#!/usr/bin/env bash
# ctest's entry: runs run.mjs MODE with the installed host driver; skips
# (exit 77) with one line where Node is too old, or where the driver is not
# installed and the bounded install cannot fetch it.
#
#   run.sh MODE PREFIX SIM [CLI]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mode="$1" prefix="$2" sim="$3" cli="${4:-}"
if ! command -v node >/dev/null; then
    echo "SKIP: node is missing (scripts/setup installs nodejs)"
    exit 77
fi
# The pinned driver declares Node 20 or newer (README, "The two commands").
if [ "$(node -p 'process.versions.node.split(".")[0]')" -lt 20 ]; then
    echo "SKIP: Node $(node --version) is older than the 20 the host driver needs"
    exit 77
fi
installed() {
    cmp -s "$here/package-lock.json" "$prefix/.installed-lock"
}
mkdir -p "$(dirname "$prefix")"
# One install for both tests, and one copy of the scripts at a time (two cp
# at once into an empty prefix trip over each other's new files); a script
# is replaced whole, under a node that may be reading it.
exec 9>"$prefix.lock"
flock 9
# The install is bounded and checks the Node version; its last line says why it failed.
if ! installed && ! "$here/install" "$prefix" 2>"$prefix.install.log"; then
    echo "SKIP: $(tail -n 1 "$prefix.install.log")"
    exit 77
fi
# The scripts run from the prefix, where node finds the installed packages.
for script in "$here"/*.mjs; do
    name="$(basename "$script")"
    if ! cmp -s "$script" "$prefix/$name"; then
        cp "$script" "$prefix/.$name.new"
        mv -f "$prefix/.$name.new" "$prefix/$name"
    fi
done
flock -u 9
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [ "$mode" = start ] || [ "$mode" = convert ]; then
    exec node "$prefix/run.mjs" "$mode" "$sim" "$cli" "$work"
fi
exec node "$prefix/run.mjs" "$mode" "$sim" "$work"
