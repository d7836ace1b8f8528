# The DRM manager: the service manager and drmmanagerd run as daemons with one
# test plug-in (which "decrypts" by XOR with 0x5a); a client in another
# process opens a decrypt session and gets its plain text back, and requests
# the daemon refuses are shown beside it.
set -euo pipefail
client="$BUILD/services/drm/drm_request"
plugin="$BUILD/services/drm/tests/libdrm_test_plugin_alpha.so"
ANDROIDHOST_BINDER_DIR=$(mktemp -d /tmp/drm-binder.XXXXXX)
chmod 01777 "$ANDROIDHOST_BINDER_DIR"
export ANDROIDHOST_BINDER_DIR
export ANDROIDHOST_SERVICEMANAGER_UID=$(id -u)
# Plug-in files must belong to root; the demo's own uid is trusted too.
export DRMMANAGERD_PLUGIN_OWNER=$(id -u)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$ANDROIDHOST_BINDER_DIR"
}
trap cleanup EXIT

if [[ ! -f "$plugin" ]]; then
  echo "the test plug-in is not built ($plugin); skipping"
  exit 0
fi
mkdir -p "$DEMO_ROOT/system/lib/drm"
chmod 755 "$DEMO_ROOT" "$DEMO_ROOT/system" "$DEMO_ROOT/system/lib" "$DEMO_ROOT/system/lib/drm"
install -m 644 "$plugin" "$DEMO_ROOT/system/lib/drm/alpha.so"
echo "plug-in folder: $DEMO_ROOT/system/lib/drm (alpha.so)"

"$BUILD/androidhost/binder/servicemanager" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 500); do [[ -S "$ANDROIDHOST_BINDER_DIR/manager/servicemanager" ]] && break; sleep 0.02; done
"$BUILD/services/drm/drmmanagerd" 2>/dev/null &
daemon=$!
pids+=("$daemon")
up=0
for _ in $(seq 1 500); do
  if "$client" --check; then up=1; break; fi
  kill -0 "$daemon" 2>/dev/null || break
  sleep 0.02
done
if [[ $up -eq 0 ]]; then
  code=0
  wait "$daemon" || code=$?
  echo "drmmanagerd could not register \"drm.drmManager\" as uid $(id -u) and ended with status $code"
  exit 0
fi
echo "service manager and drmmanagerd (pid $daemon) started, \"drm.drmManager\" registered"

if [[ $(id -u) -eq 0 ]]; then
  echo "an application (uid 10001) decrypts \"hello, drm\":"
  "$client" --uid 10001 --text "hello, drm" | sed 's/^/  /'
  echo "the shell (uid 2000) may not open decrypt sessions:"
  "$client" --uid 2000 | sed 's/^/  /' || true
  echo "an application (uid 10001) asks to remove every plug-in's rights (system and root only):"
  "$client" --uid 10001 --wipe | sed 's/^/  /'
else
  echo "not run as root, so no client can take another uid; this user (uid $(id -u)) asks:"
  "$client" --text "hello, drm" | sed 's/^/  /' || true
  "$client" --wipe | sed 's/^/  /'
fi
