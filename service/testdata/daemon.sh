#!/bin/sh
# Stand-in for one of the package's daemons in service-control tests. Installed
# under the daemon's program name; records its start and arguments, then
# detaches: a copy of itself in a session of its own writes its own pid to the
# daemon's pid file and runs until it is signalled. The command itself exits
# at once, as a daemon's starter does.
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
if [ -n "${STANDIN_DETACHED:-}" ]; then
  if [ "$name" = cloud-cached ]; then
    # The cache daemon is ready once its socket is there; only the file counts here.
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$root/tmp/cloud-cached-socket"
  fi
  echo $$ > "$root/var/run/$pid_file"
  while :; do sleep 1; done
fi
if [ -e "$root/fail-$name" ]; then exit 1; fi
echo "$name $*" >> "$root/daemon-starts.log"
mkdir -p "$root/var/run"
STANDIN_DETACHED=1 setsid "$0" "$@" </dev/null >/dev/null 2>&1 &
