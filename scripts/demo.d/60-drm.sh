# The DRM manager: the service manager and drmmanagerd run as daemons with one
# test plug-in (which "decrypts" by XOR with 0x5a); a client in another
# process opens a decrypt session and gets its plain text back, and requests
# the daemon refuses are shown beside it.
set -euo pipefail
client="$BUILD/services/drm/drm_request"
plugin="$BUILD/services/drm/tests/libdrm_test_plugin_alpha.so"
source "$top/scripts/demo-lib/binder-daemon.sh"
# Plug-in files must belong to root; the demo's own uid is trusted too.
export DRMMANAGERD_PLUGIN_OWNER=$(id -u)

if [[ ! -f "$plugin" ]]; then
  echo "the test plug-in is not built ($plugin); skipping"
  exit 0
fi
mkdir -p "$DEMO_ROOT/system/lib/drm"
chmod 755 "$DEMO_ROOT" "$DEMO_ROOT/system" "$DEMO_ROOT/system/lib" "$DEMO_ROOT/system/lib/drm"
install -m 644 "$plugin" "$DEMO_ROOT/system/lib/drm/alpha.so"
echo "plug-in folder: $DEMO_ROOT/system/lib/drm (alpha.so)"

binder_demo_runtime drm
if ! binder_demo_daemon "$client" "$BUILD/services/drm/drmmanagerd" 2>/dev/null; then
  echo "drmmanagerd could not register \"drm.drmManager\" as uid $(id -u) and ended with status $binder_demo_daemon_status"
  exit 0
fi
echo "service manager and drmmanagerd (pid $binder_demo_daemon_pid) started, \"drm.drmManager\" registered"

if [[ $(id -u) -eq 0 ]]; then
  echo "an application (uid 10001) decrypts \"hello, drm\":"
  "$client" --uid 10001 --text "hello, drm" | sed 's/^/  /'
  echo "the shell (uid 2000) may not open decrypt sessions:"
  "$client" --uid 2000 | sed 's/^/  /' || true
  echo "an application (uid 10001) asks to remove every plug-in's rights (system and root only):"
  "$client" --uid 10001 --wipe | sed 's/^/  /'
  echo "  (-2000 is the daemon's \"nothing served\" status: the application's request went to no plug-in)"
else
  echo "not run as root, so no client can take another uid; this user (uid $(id -u)) asks:"
  "$client" --text "hello, drm" | sed 's/^/  /' || true
  "$client" --wipe | sed 's/^/  /'
fi
