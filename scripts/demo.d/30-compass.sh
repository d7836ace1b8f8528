# The compass daemons against the sensor simulator: each starts, runs the
# factory shipment self-test and hands its verdict to the driver, follows one
# open/close cycle of the sensor and keeps its calibration in the settings file.
set -euo pipefail
sim="$top/tools/sensorsim/sensorsim.py"
py=/usr/bin/python3

ctl() { "$py" "$sim" ctl "$1/sensorsim.ctl" "${@:2}"; }

# start ROOT PROGRAM CHIP [SET-JSON]: a simulator and a daemon under their own root.
start() {
  local root="$DEMO_ROOT/$1"
  mkdir -p "$root/data/misc/qmvd"
  "$py" "$sim" run --root "$root" --chip "$3" >"$root/sim.out" 2>&1 &
  echo $! >"$root/sim.pid"
  for _ in $(seq 1 500); do
    [[ -S "$root/sensorsim.ctl" ]] && ctl "$root" ping >/dev/null 2>&1 && break
    sleep 0.02
  done
  if [[ -n "${4:-}" ]]; then ctl "$root" "$4" >/dev/null; fi
  ANDROIDHOST_ROOT="$root" ANDROIDHOST_LOG="$root/log.txt" "$BUILD/compass/$2" >"$root/out.txt" 2>&1 &
  echo $! >"$root/daemon.pid"
  ctl "$root" '{"cmd":"wait","request":"MSENSOR_REQ_WAIT_OPEN","timeout":10}' >/dev/null
}

show() {
  local root="$DEMO_ROOT/$1" value
  grep -m1 "started" "$root/log.txt" | sed 's/^/  /'
  grep "cal_val" "$root/log.txt" | sed 's/^/  /'
  value=$(ctl "$root" '{"cmd":"records","request":"MSENSOR_REQ_SELFTEST_RESULT"}' |
    "$py" -c 'import json,sys; r=json.load(sys.stdin)["records"]; print(r[-1]["value"] if r else "none")')
  echo "  the driver received SELFTEST_RESULT $value"
}

cycle() {
  local root="$DEMO_ROOT/$1" file="$DEMO_ROOT/$1/data/misc/qmvd/qmvd_set.txt"
  ctl "$root" '{"cmd":"open"}' '{"cmd":"wait","request":"MSENSOR_REQ_WAIT_CLOSE","timeout":10}' >/dev/null
  ctl "$root" '{"cmd":"close"}' '{"cmd":"wait","request":"MSENSOR_REQ_WAIT_OPEN","timeout":10}' >/dev/null
  grep -E "Compass (Opened|Closed)" "$root/log.txt" | tr -s '\n' | sed 's/^/  /'
  echo "  settings file written on close: $(wc -l <"$file") lines, starting \"$(head -1 "$file")\""
}

stop() {
  local root="$DEMO_ROOT/$1" pid code=0
  pid=$(cat "$root/daemon.pid")
  kill "-$2" "$pid" 2>/dev/null || true
  wait "$pid" || code=$?
  echo "  SIG$2 -> exit status $code"
  if [[ $code -eq 0 ]]; then
    echo "  (a stop signal is a clean stop: measurement ended, settings saved as on a close, devices closed)"
  elif [[ $code -gt 128 ]]; then
    echo "  (128 + the signal's number: the signal itself ended the daemon)"
  fi
  grep "Android end" "$root/log.txt" | tr -s '\n' | sed 's/^/  /' || true
  ctl "$root" shutdown >/dev/null 2>&1 || true
  wait "$(cat "$root/sim.pid")" 2>/dev/null || true
}

echo "qmvd7163 on a simulated QM7163:"
start qm7163 qmvd7163 7163
show qm7163
cycle qm7163
stop qm7163 INT

echo "qmvd7175 on a simulated QM7175:"
start qm7175 qmvd7175 7175
show qm7175
cycle qm7175
stop qm7175 TERM

# track ROOT: turn the simulated device to a few attitudes and show the
# simulator's truth beside what the daemon reported for each.
track() {
  local root="$DEMO_ROOT/$1" since
  ctl "$root" '{"cmd":"set","orient_flag":1,"delay_ms":20,"measure_ms":0.5}' '{"cmd":"open"}' >/dev/null
  echo "  (the simulator turns the device to each attitude and works out, with numpy"
  echo "   rotation matrices, the yaw, pitch and roll the daemon should report)"
  printf '  %-14s %-22s %-22s %s\n' "attitude" "truth yaw/pitch/roll" "reported" "level"
  for att in "0,0,0" "45,0,0" "120,-20,10" "250,30,-25" "330,-10,40"; do
    since=$(ctl "$root" state | "$py" -c 'import json,sys; print(json.load(sys.stdin)["state"]["records"])')
    ctl "$root" "{\"cmd\":\"set\",\"orientation\":[$att]}" >/dev/null
    for _ in $(seq 1 200); do
      n=$(ctl "$root" "{\"cmd\":\"records\",\"request\":\"MSENSOR_REQ_SET_RESULT\",\"since\":$since}" |
        "$py" -c 'import json,sys; print(len(json.load(sys.stdin)["records"]))')
      [[ "$n" -ge 60 ]] && break
      sleep 0.05
    done
    ctl "$root" "{\"cmd\":\"records\",\"request\":\"MSENSOR_REQ_SET_RESULT\",\"since\":$since}" | "$py" -c '
import json, sys
r = json.load(sys.stdin)["records"][-1]
t, v = r["truth"], r["values"]
print("  %-14s %-22s %-22s %d" % (sys.argv[1], "%6.1f %6.1f %6.1f" % (t["yaw"], t["pitch"], t["roll"]),
                                  "%6.1f %6.1f %6.1f" % (v[0] / 64, v[1] / 64, v[2] / 64), v[4]))' "$att"
  done
  ctl "$root" '{"cmd":"close"}' '{"cmd":"wait","request":"MSENSOR_REQ_WAIT_OPEN","timeout":10}' >/dev/null
}

echo "qmvd7163 reporting the attitude of the simulated device:"
start qm7163-track qmvd7163 7163
track qm7163-track
stop qm7163-track INT

echo "qmvd7175 reporting the attitude of the simulated device:"
start qm7175-track qmvd7175 7175
track qm7175-track
stop qm7175-track TERM

echo "qmvd7175 on a QM7175 whose fuse ROM holds ASAX = 255:"
start qm7175-asa qmvd7175 7175 '{"cmd":"set","asa":[255,128,128]}'
show qm7175-asa
stop qm7175-asa TERM
