# The misc agent: the service manager and mirelagent run as daemons, clients
# in other processes ask "MiscAgent" to arm the factory data wipe, and the misc
# partition (a file under ANDROIDHOST_ROOT) shows what reached it.
set -euo pipefail
py=/usr/bin/python3
client="$BUILD/services/miscagent/tools/miscagent_request"
# Clients of other uids must reach the binder sockets, and $DEMO_ROOT is
# private to this user: the runtime folder lives beside it.
ANDROIDHOST_BINDER_DIR=$(mktemp -d /tmp/miscagent-binder.XXXXXX)
chmod 01777 "$ANDROIDHOST_BINDER_DIR"
export ANDROIDHOST_BINDER_DIR
# Clients trust the service manager's socket only when the manager's uid
# holds it: the one this demo runs as.
export ANDROIDHOST_SERVICEMANAGER_UID=$(id -u)
misc="$DEMO_ROOT/dev/misc"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$ANDROIDHOST_BINDER_DIR"
}
trap cleanup EXIT

mkdir -p "$DEMO_ROOT/dev"
head -c 4096 /dev/zero | tr '\0' '\377' >"$misc"
cp "$misc" "$DEMO_ROOT/misc.before"
echo "misc partition: $misc, 4096 bytes of 0xFF"

"$BUILD/androidhost/binder/servicemanager" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 500); do [[ -S "$ANDROIDHOST_BINDER_DIR/manager/servicemanager" ]] && break; sleep 0.02; done
"$BUILD/services/miscagent/mirelagent" &
agent=$!
pids+=("$agent")
up=0
for _ in $(seq 1 500); do
  if "$client" --check; then up=1; break; fi
  kill -0 "$agent" 2>/dev/null || break
  sleep 0.02
done
if [[ $up -eq 0 ]]; then
  code=0
  wait "$agent" || code=$?
  echo "mirelagent could not register \"MiscAgent\" as uid $(id -u) and ended with status $code"
  echo "(the service manager takes registrations from uids below 10000 only)"
  exit 0
fi
echo "service manager and mirelagent (pid $agent) started, \"MiscAgent\" registered"

unchanged() {
  if cmp -s "$misc" "$DEMO_ROOT/misc.before"; then echo "  misc partition unchanged"; else echo "  misc partition CHANGED"; fi
}

echo "a client with the wrong interface token:"
"$client" --token NotMiscAgent | sed 's/^/  /'
unchanged
if [[ $(id -u) -eq 0 ]]; then
  echo "an application (uid 10001) asks:"
  "$client" --uid 10001 | sed 's/^/  /'
  unchanged
  echo "the system (uid 1000) asks:"
  "$client" --uid 1000 | sed 's/^/  /'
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
