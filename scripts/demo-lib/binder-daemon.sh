# Sourced by the demo parts that stand up a binder daemon: a runtime folder
# that clients of every uid can reach, the service manager, the daemon, and
# the wait until the daemon's service is registered. Everything started here
# is stopped, and the folder removed, when the part exits.

binder_demo_pids=()
binder_demo_cleanup() {
  local p
  for p in "${binder_demo_pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$ANDROIDHOST_BINDER_DIR"
}

# binder_demo_runtime NAME: the runtime folder and the service manager.
binder_demo_runtime() {
  # $DEMO_ROOT is private to this user: the folder lives beside it.
  ANDROIDHOST_BINDER_DIR=$(mktemp -d "/tmp/$1-binder.XXXXXX")
  chmod 01777 "$ANDROIDHOST_BINDER_DIR"
  export ANDROIDHOST_BINDER_DIR
  # Clients trust the service manager's socket only when the manager's uid
  # holds it: the one this demo runs as.
  export ANDROIDHOST_SERVICEMANAGER_UID=$(id -u)
  trap binder_demo_cleanup EXIT
  "$BUILD/androidhost/binder/servicemanager" 2>/dev/null &
  binder_demo_pids+=($!)
  local _
  for _ in $(seq 1 500); do [[ -S "$ANDROIDHOST_BINDER_DIR/manager/servicemanager" ]] && break; sleep 0.02; done
}

# binder_demo_daemon CLIENT DAEMON [ARGS...]: starts the daemon and waits
# until `CLIENT --check` succeeds. Sets binder_demo_daemon_pid; answers 1,
# with the daemon's exit status in binder_demo_daemon_status, when the daemon
# ended before its service was registered.
binder_demo_daemon() {
  local client=$1 _
  shift
  "$@" &
  binder_demo_daemon_pid=$!
  binder_demo_pids+=("$binder_demo_daemon_pid")
  for _ in $(seq 1 500); do
    "$client" --check && return 0
    kill -0 "$binder_demo_daemon_pid" 2>/dev/null || break
    sleep 0.02
  done
  # One that neither registered nor ended in time is stopped.
  kill "$binder_demo_daemon_pid" 2>/dev/null || true
  binder_demo_daemon_status=0
  wait "$binder_demo_daemon_pid" || binder_demo_daemon_status=$?
  return 1
}
