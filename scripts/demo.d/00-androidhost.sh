# The host layers: device-path mapping, the Android log, and a JVM loading a
# library of ours through registered natives.
set -euo pipefail
echo "device paths map under ANDROIDHOST_ROOT=$DEMO_ROOT:"
"$BUILD/androidhost/tools/devpath" /dev/misc /data/data/com.quenor.android.dmclient/reg.db | sed 's/^/  /'
echo "log lines go to stderr or \$ANDROIDHOST_LOG:"
ANDROIDHOST_LOG="$DEMO_ROOT/log.txt" "$BUILD/androidhost/tools/logwrite" I demo "hello from the host log layer"
sed 's/^/  /' "$DEMO_ROOT/log.txt"
echo "a JVM loads a library whose JNI_OnLoad registers natives, calls them and gets a callback:"
java -Djava.library.path="$BUILD/androidhost/tests" -cp "$BUILD/androidhost/tests/androidhost_probe_classes-classes" \
  androidhost.test.JniProbe 2>&1 | sed 's/^/  /'
echo "(the \"Native registration unable to find class\" line is the refusal the probe asks for: it"
echo " registers natives on androidhost/test/NoSuchClass on purpose and checks that the answer is -1)"
