#!/usr/bin/env bash
# ctest's entry: runs run.mjs MODE with the installed host driver; skips
# (exit 77) where it is not installed and npm cannot reach its registry.
#
#   run.sh MODE PREFIX SIM [CLI]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mode="$1" prefix="$2" sim="$3" cli="${4:-}"
if ! command -v node >/dev/null; then
    echo "SKIP: node is missing (scripts/setup installs nodejs)"
    exit 77
fi
installed() {
    cmp -s "$here/package-lock.json" "$prefix/.installed-lock"
}
if ! installed; then
    mkdir -p "$(dirname "$prefix")"
    # One install for both tests; a quick look first whether npm reaches its registry at all.
    exec 9>"$prefix.lock"
    flock 9
    if ! installed; then
        if ! timeout 20 npm ping --fetch-retries=0 --fetch-timeout=10000 >/dev/null 2>&1 ||
            ! timeout 240 "$here/install" "$prefix" 2>"$prefix.install.log"; then
            echo "SKIP: the host driver is not installed in $prefix and npm cannot reach its registry from here"
            echo "(tests/hostdriver/install installs it where npm can; the tests run in a network namespace without)"
            exit 77
        fi
    fi
    flock -u 9
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The scripts run from the prefix, where node finds the installed packages.
cp "$here"/*.mjs "$prefix/"
if [ "$mode" = start ]; then
    exec node "$prefix/run.mjs" start "$sim" "$cli" "$work"
fi
exec node "$prefix/run.mjs" "$mode" "$sim" "$work"
