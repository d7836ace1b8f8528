# The device-management client in a JVM: the application's classes load
# libdmtalvo.so, a device fresh from the factory makes its account from
# dmfactorybootstrap.xml, the user asks for a session, and the test DM server
# (plain HTTP on loopback, Basic both ways) reads the device's identity and
# account and replaces a setting, which Java receives as a plug-in request.
# What the server asked and what the client answered are read from the
# server's record of each client message; the device folder (reg.db, the
# bootstrap, the DDF files) stays in $DEMO_ROOT/dmtalvo.
set -euo pipefail
py=/usr/bin/python3
out="$DEMO_OUT/dmtalvo"
lib="$BUILD/DM/code/jni"
classes="$BUILD/java/java_dmclient-classes:$BUILD/java/java_dmclient_tests-classes"
peer="$BUILD/DM/tests/xml/dm_wbxmlpeer_classes-classes"
if [[ ! -f "$lib/libdmtalvo.so" || ! -d "$BUILD/java/java_dmclient_tests-classes" || ! -d "$peer" ]]; then
  echo "  (libdmtalvo, its Java harness or the WBXML peer is not built)"
  exit 0
fi
device="$DEMO_ROOT/dmtalvo"
mkdir -p "$out" "$device"
echo "a JVM loads libdmtalvo.so; the test DM server listens on a free loopback port:"
start=$(date +%s%N)
status=0
# HotSpot's suspend signal moves off the DM thread's signals, and -Xrs leaves
# SIGQUIT to the library (DM/README.md).
ANDROIDHOST_ROOT="$device" _JAVA_SR_SIGNUM=60 \
  DM_SERVER="$top/tools/dmserver/dmserver.py" DM_DDF="$top/DM/code/custom/src/mos/ddf" \
  DM_WBXML_PEER="java -cp $peer:/usr/share/java/kxml2.jar WbxmlPeer" \
  timeout 60 java -Xrs -Xcheck:jni -Djava.library.path="$lib" -cp "$classes" \
  com.quenor.android.dmclient.harness.FactoryDemo "$out" >"$out/jvm.log" 2>&1 || status=$?
took=$(( ($(date +%s%N) - start) / 100000000 ))
"$py" - "$out" "$device" <<'PY'
import collections, json, os, sys
out, device = sys.argv[1:3]
def lines(name):
    p = os.path.join(out, name)
    return open(p, encoding="utf-8").read().splitlines() if os.path.exists(p) else []
server = lines("server.log")
script_path = os.path.join(device, "script.json")
if not server or not os.path.exists(script_path):
    print("  the session did not run: no record of the test DM server")
    sys.exit(0)
script = json.load(open(script_path, encoding="utf-8"))
port = next((l.split()[1] for l in server if l.startswith("PORT ")), "?")
print("  server on 127.0.0.1:%s (plain HTTP), account %r, Basic both ways;" % (port, script["server_id"]))
print("  the client's account came from dmfactorybootstrap.xml; Java started the DM thread,")
print("  the device started up, and the user asked for a session")
seen = [json.loads(l[5:]) for l in server if l.startswith("SEEN ")]
for i, m in enumerate(seen):
    cmds = m["commands"]
    what = {c[0] for c in cmds}
    enc = "WBXML" if m["wbxml"] else "XML"
    head = "  client message %s (%d bytes %s, credentials %s):" % (
        m["msg"], m["bytes"], enc, "accepted" if m["client_ok"] else "REFUSED")
    print(head)
    if i == 0:
        alerts = [c[2] for c in cmds if c[0] == "Alert"]
        devinfo = [s for c in cmds if c[0] == "Replace" for s in c[4]]
        print("    opens the session (Alert %s) and sends its device information (%s)"
              % (", ".join(alerts), ", ".join(s.rsplit("/", 1)[-1] for s in devinfo)))
        asked = script["packages"][0]["commands"]
        print("  the server asks:")
        gets = [u for c in asked if c[0] == "Get" for u in c[1:]]
        if gets:
            print("    Get " + ", ".join(gets))
        for c in asked:
            if c[0] == "Replace":
                print("    Replace %s" % ", ".join("%s = %s" % (u, v) for u, v in c[1:]))
        continue
    results = [(c[4][0] if c[4] else "?", c[5][0] if c[5] else "") for c in cmds if c[0] == "Results"]
    statuses = [(c[1], c[2]) for c in cmds if c[0] == "Status" and c[3] != "0"]
    if results:
        print("    answers " + ", ".join("%s = %r" % r for r in results))
    if statuses:
        counted = collections.Counter("%s %s" % s for s in statuses)
        print("    statuses: " + ", ".join("%s (%d)" % kv if kv[1] > 1 else kv[0] for kv in counted.items()))
    if not cmds or what <= {"Status"} and not statuses:
        print("    (statuses only)")
events = lines("java-events.log")
replaced = [v for c in script["packages"][0]["commands"] if c[0] == "Replace" for _, v in c[1:]]
page = [e for e in events if e[:1] == "2" and any("mSParamValue=%s " % v in e for v in replaced)]
if page:
    print("  Java received the Replace as plug-in request %s (%s) and answered it"
          % (page[0].split()[0], page[0].split(" ", 1)[1].split("{", 1)[0]))
else:
    print("  the Replace did NOT reach Java")
end = [e for e in events if e.startswith("105 DMSessionIndEvt{m_ISessionStatus=2 ")]
print("  the session ended %s" % ("normally (status 2, fail reason 0)" if end else "WITHOUT its normal end"))
PY
[[ $status -eq 0 ]] || echo "  the JVM ended with status $status; the reasons:"
grep -h "^FAILED\|WARNING in native method" "$out/jvm.log" | sed 's/^/  /' || true
echo "  JVM exit status $status, $((took / 10)).$((took % 10)) s in all; its output is in $out/jvm.log"
