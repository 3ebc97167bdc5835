#!/bin/sh
# Stand-in for one of the package's daemons in service-control tests. Installed
# under the daemon's program name; records its start and arguments, leaves a
# process running in its own process group and writes that process's pid file.
set -eu
root="${TESSARINE_ROOT:?}"
name=$(basename "$0")
case "$name" in
  cloud-cached) pid_file=cloud-cached.pid ;;
  cloud-authd) pid_file=cloud-authd.pid ;;
  cloud-cleand) pid_file=cloud-cleand.pid ;;
  orva-cloud-clientd) pid_file=cloud-clientd.pid ;;
  syncd) pid_file=orvasyncfolder.pid ;;
  *) echo "unknown daemon $name" >&2; exit 2 ;;
esac
if [ -e "$root/fail-$name" ]; then exit 1; fi
echo "$name $*" >> "$root/daemon-starts.log"
mkdir -p "$root/var/run"
setsid sleep 300 &
echo $! > "$root/var/run/$pid_file"
