#!/bin/sh
# Stand-in for the database updater in service-control tests: leaves the
# status named in $TESSARINE_ROOT/updater-outcome ("done" when missing).
set -eu
root="${TESSARINE_ROOT:?}"
outcome=done
if [ -e "$root/updater-outcome" ]; then outcome=$(cat "$root/updater-outcome"); fi
echo "updater-svr" >> "$root/daemon-starts.log"
printf 'status="%s"\n' "$outcome" > "$root/var/packages/Tessarine/etc/enable_status"
