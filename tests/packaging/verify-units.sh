#!/usr/bin/env bash
# The scheduled backup's units: systemd reads them without a word, a run has
# a start time-out, and the command line they run takes every option they
# pass, with the defaults of /etc/brennholt/backup.conf and, within the unit's
# open-file limit, with the most jobs it allows. Exit 77 (skipped) where
# systemd is absent.
#
#   verify-units.sh PACKAGING_DIR BRENNHOLT_CLI
set -euo pipefail
packaging=$1
cli=$2
if ! command -v systemd-analyze >/dev/null; then
    echo "skipped: systemd-analyze is not installed (no systemd here)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$packaging"/systemd/brennholt-backup.service "$packaging"/systemd/brennholt-backup.timer "$work"/
# The installed program's path, pointed at this build's.
sed -i "s|/usr/bin/brennholt-cli|$cli|" "$work"/brennholt-backup.service
if ! out=$(systemd-analyze verify --man=no "$work"/brennholt-backup.service "$work"/brennholt-backup.timer 2>&1) ||
    [ -n "$out" ]; then
    echo "systemd-analyze verify: $out"
    exit 1
fi

# A oneshot waits for ever unless told otherwise.
timeout=$(sed -n 's/^TimeoutStartSec=//p' "$work"/brennholt-backup.service)
case "$timeout" in
    "" | 0 | infinity) echo "TimeoutStartSec is not set to a limit: '$timeout'"; exit 1 ;;
esac
nofile=$(sed -n 's/^LimitNOFILE=//p' "$work"/brennholt-backup.service)
[ -n "$nofile" ] || { echo "LimitNOFILE is not set"; exit 1; }

# ExecStart with the unit's defaults and an empty inventory: every option is
# taken (a usage error would exit 2), and an inventory that lists no gateway
# fails the run, saying so.
defaults=$(sed -n 's/^Environment=//p' "$packaging"/systemd/brennholt-backup.service)
for pair in $defaults; do
    grep -q "^#${pair}\$" "$packaging"/systemd/backup.conf ||
        { echo "backup.conf does not show the default $pair"; exit 1; }
done
command=$(sed -n 's/^ExecStart=//p' "$work"/brennholt-backup.service)
: >"$work"/gateways
mkdir -m 0700 "$work"/backups
command=${command//\/var\/lib\/brennholt\/backups/$work/backups}
command=${command//\$\{INVENTORY\}/$work/gateways}
for pair in $defaults; do
    key=${pair%%=*}
    [ "$key" = INVENTORY ] && continue
    command=${command//\$\{$key\}/${pair#*=}}
done
# Once as configured, once with --jobs 256 (the most it takes) under the
# unit's open-file limit, which must not refuse it.
most=$(sed -E 's/--jobs [0-9]+ /--jobs 256 /' <<<"$command")
[[ $most == *"--jobs 256 "* ]] || { echo "ExecStart passes no --jobs: $command"; exit 1; }
for run in defaults most; do
    limit=""
    if [ "$run" = most ]; then
        command=$most
        limit=$nofile
    fi
    status=0
    err=$( ( [ -z "$limit" ] || ulimit -n "$limit"; $command ) 2>&1) || status=$?
    if [ "$status" != 1 ] || [ "$err" != "brennholt-cli: the inventory $work/gateways lists no gateway (and the search is off)" ]; then
        echo "ExecStart ($command${limit:+, ulimit -n $limit}) exited $status: $err"
        exit 1
    fi
done
echo "units verified; ExecStart takes its options"
