# The misc agent: the service manager and mirelagent run as daemons, clients
# in other processes ask "MiscAgent" to arm the factory data wipe, and the misc
# partition (a file under ANDROIDHOST_ROOT) shows what reached it.
set -euo pipefail
py=/usr/bin/python3
client="$BUILD/services/miscagent/tools/miscagent_request"
source "$top/scripts/demo-lib/binder-daemon.sh"
misc="$DEMO_ROOT/dev/misc"
mkdir -p "$DEMO_ROOT/dev"
head -c 4096 /dev/zero | tr '\0' '\377' >"$misc"
cp "$misc" "$DEMO_ROOT/misc.before"
echo "misc partition: $misc, 4096 bytes of 0xFF"

binder_demo_runtime miscagent
if ! binder_demo_daemon "$client" "$BUILD/services/miscagent/mirelagent"; then
  echo "mirelagent could not register \"MiscAgent\" as uid $(id -u) and ended with status $binder_demo_daemon_status"
  echo "(the service manager takes registrations from uids below 10000 only)"
  exit 0
fi
echo "service manager and mirelagent (pid $binder_demo_daemon_pid) started, \"MiscAgent\" registered"

unchanged() {
  if cmp -s "$misc" "$DEMO_ROOT/misc.before"; then echo "  misc partition unchanged"; else echo "  misc partition CHANGED"; fi
}

echo "a client with the wrong interface token:"
"$client" --token NotMiscAgent | sed 's/^/  /'
echo "  (-1: the agent refuses a request whose interface token is not its own)"
unchanged
if [[ $(id -u) -eq 0 ]]; then
  echo "an application (uid 10001) asks:"
  "$client" --uid 10001 | sed 's/^/  /'
  echo "  (the call went through, and the agent answered 0: refused, an application may not arm the wipe)"
  unchanged
  echo "the system (uid 1000) asks:"
  "$client" --uid 1000 | sed 's/^/  /'
  echo "  (answered 1: the agent wrote the bootloader message, which reads:)"
  "$py" - "$misc" <<'PY'
import sys
b = open(sys.argv[1], "rb").read()
print("  command  @0:  %r" % b[0:32].rstrip(b"\0").decode())
print("  status   @32: %s" % ("all zero" if b[32:64] == bytes(32) else b[32:64].hex()))
print("  recovery @64: %r" % b[64:1088].rstrip(b"\0").decode())
print("  bytes 1088..4095 still 0xFF: %s" % (b[1088:] == b"\xff" * (len(b) - 1088)))
PY
else
  echo "not run as root, so no client can take uid 1000 or 10001; this user"
  echo "(uid $(id -u)) asks, and only the system (1000) and root are let through:"
  "$client" | sed 's/^/  /'
  unchanged
fi
