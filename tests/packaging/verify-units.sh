#!/usr/bin/env bash
# The scheduled backup's units: systemd reads them without a word, a run has
# a start time-out, the command lines they run take every option they pass,
# with the defaults of /etc/brennholt/backup.conf and, within the unit's
# open-file limit, with the most jobs it allows; and a failed run reaches
# the administrator's command with its summary on standard input. Exit 77
# (skipped) where systemd is absent.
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
fail() { echo "$*"; exit 1; }

units=(brennholt-backup.service brennholt-backup.timer brennholt-notify@.service)
for unit in "${units[@]}"; do
    cp "$packaging/systemd/$unit" "$work/"
done
# The installed programs' paths, pointed at this build's and this tree's.
sed -i "s|/usr/bin/brennholt-cli|$cli|; s|/usr/libexec/brennholt/brennholt-notify|$packaging/systemd/brennholt-notify|" \
    "$work"/*.service
if ! out=$(cd "$work" && systemd-analyze verify --man=no "${units[@]/#/./}" 2>&1) || [ -n "$out" ]; then
    fail "systemd-analyze verify: $out"
fi

service=$work/brennholt-backup.service
notify=$work/brennholt-notify@.service
# A oneshot waits for ever unless told otherwise.
for unit in "$service" "$notify"; do
    timeout=$(sed -n 's/^TimeoutStartSec=//p' "$unit")
    case "$timeout" in
        "" | 0 | infinity) fail "$(basename "$unit"): TimeoutStartSec is not set to a limit: '$timeout'" ;;
    esac
done
nofile=$(sed -n 's/^LimitNOFILE=//p' "$service")
[ -n "$nofile" ] || fail "LimitNOFILE is not set"
# verify does not look for the unit OnFailure= names: it must be the template shipped.
onfailure=$(sed -n 's/^OnFailure=//p' "$service")
[ "$onfailure" = "brennholt-notify@%n.service" ] || fail "OnFailure= names '$onfailure'"
grep -q "brennholt-notify@.service" "$packaging/CMakeLists.txt" || fail "the notify template is not installed"

# Every default of the service is shown in backup.conf, and the notify unit
# starts from the same ones.
declare -A env
defaults=$(sed -n 's/^Environment=//p' "$service")
for pair in $defaults; do
    key=${pair%%=*}
    env[$key]=${pair#*=}
    if [ -n "${env[$key]}" ]; then
        grep -q "^#${pair}\$" "$packaging"/systemd/backup.conf || fail "backup.conf does not show the default $pair"
    else
        grep -q "^#${key}=" "$packaging"/systemd/backup.conf || fail "backup.conf does not show $key"
    fi
done
for pair in $(sed -n 's/^Environment=//p' "$notify"); do
    key=${pair%%=*}
    [ "$key" = NOTIFY ] && continue
    [ "${env[$key]-unset}" = "${pair#*=}" ] || fail "the notify unit's default $pair is not the service's"
done
grep -q "^#NOTIFY=" "$packaging"/systemd/backup.conf || fail "backup.conf does not show NOTIFY"

# A command line as systemd makes it: ${KEY} and $KEY from the environment
# (an empty $KEY is no word at all), %n and %i.
expand() {
    local line=$1 key
    for key in "${!env[@]}"; do
        line=${line//\$\{$key\}/${env[$key]}}
        line=${line//\$$key/${env[$key]}}
    done
    line=${line//%n/brennholt-backup.service}
    line=${line//%i/brennholt-backup.service}
    echo "$line"
}

mkdir -m 0700 "$work"/backups
: >"$work"/gateways
env[INVENTORY]=$work/gateways
mapfile -t starts < <(sed -n 's/^ExecStart=//p' "$service")
[ "${#starts[@]}" = 2 ] || fail "the service runs ${#starts[@]} commands, not the backup and its status"
[[ ${starts[0]} == *" backup --all "*"--if-changed"* ]] || fail "the first command is no backup --all --if-changed: ${starts[0]}"
[[ ${starts[1]} == *" status /var/lib/brennholt/backups --max-age "* ]] || fail "the run does not end with status: ${starts[1]}"
# A run of the service: its commands in turn, as long as each succeeds;
# what the last command said on standard error is in $err, its exit status in $status.
run() {
    local limit=$1 command
    status=0
    for command in "${starts[@]}"; do
        command=$(expand "$command")
        command=${command//\/var\/lib\/brennholt\/backups/$work/backups}
        err=$( ( [ -z "$limit" ] || ulimit -n "$limit"; $command ) 2>&1 >/dev/null) || status=$?
        [ "$status" = 0 ] || return 0
    done
}

# Once as configured, once with --jobs 4096 (the most it takes) under the
# unit's open-file limit, which must not refuse it: an inventory that lists
# no gateway fails the run, saying so, before its status.
run ""
if [ "$status" != 1 ] || [ "$err" != "brennholt-cli: the inventory $work/gateways lists no gateway (and the search is off)" ]; then
    fail "the service with an empty inventory exited $status: $err"
fi
[[ ${starts[0]} == *"--jobs \${JOBS} "* ]] || fail "ExecStart passes no --jobs: ${starts[0]}"
hard=$(ulimit -Hn)
if [ "$hard" != unlimited ] && [ "$hard" -lt "$nofile" ]; then
    # systemd would set it; here it cannot be had.
    echo "not checked: --jobs 4096 under the unit's limit of $nofile open files (this process may have only $hard)"
else
    env[JOBS]=4096
    run "$nofile"
    if [ "$status" != 1 ] || [ "$err" != "brennholt-cli: the inventory $work/gateways lists no gateway (and the search is off)" ]; then
        fail "the service with --jobs 4096 under ulimit -n $nofile exited $status: $err"
    fi
    env[JOBS]=16
fi

# A gateway that cannot be reached fails the run; the failure unit then
# hands the run's summary to the administrator's command (here a stub that
# keeps what it reads), naming the gateway and why.
echo "127.0.0.1:1" >"$work"/gateways
run ""
[ "$status" = 1 ] || fail "a run with a gateway that refuses exited $status: $err"
[ -f "$work/backups/.brennholt-last-run.json" ] || fail "the failed run left no summary"
notify_start=$(expand "$(sed -n 's/^ExecStart=//p' "$notify")")
env[NOTIFY]="cat >'$work/told'; echo told"
stub_out=$(BRENNHOLT_BACKUP_DIR=$work/backups BRENNHOLT_CLI=$cli MAXAGE=${env[MAXAGE]} STATUS_OPTIONS="--metrics $work/metrics.prom" \
    NOTIFY=${env[NOTIFY]} $notify_start) || fail "the notify unit's command failed: $stub_out"
told=$(cat "$work/told" 2>/dev/null) || fail "the command was not run"
[[ $told == "brennholt-backup.service failed on "* ]] || fail "the summary does not say what failed: $told"
[[ $told == *"brennholt-cli: 127.0.0.1:1: no good backup; the last run failed: Connection refused"* ]] ||
    fail "the summary does not name the gateway and why: $told"
[[ $stub_out == *"$told"*"told" ]] || fail "the journal did not get the summary: $stub_out"
grep -q '^brennholt_backup_controllers_short 1$' "$work/metrics.prom" || fail "the metrics were not renewed"
# Without a command, the summary goes to the journal alone.
out=$(BRENNHOLT_BACKUP_DIR=$work/backups BRENNHOLT_CLI=$cli NOTIFY= $notify_start) || fail "notify without a command failed"
[[ $out == *"127.0.0.1:1: no good backup"* ]] || fail "notify without a command said: $out"
# A command that fails fails the notify unit, so that the journal shows it.
if BRENNHOLT_BACKUP_DIR=$work/backups BRENNHOLT_CLI=$cli NOTIFY="exit 3" $notify_start >/dev/null; then
    fail "a failing command went unnoticed"
fi
echo "units verified; the service's commands take their options; a failed run reaches the command"
