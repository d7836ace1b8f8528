# The map engine library in a JVM: Mj loads libzmengine.so, the engine starts
# with the device information from Java and calls back.
set -euo pipefail
classes="$BUILD/java/java_mapsdk-classes:$BUILD/java/java_mapsdk_demo-classes"
if [[ ! -d "$BUILD/java/java_mapsdk_demo-classes" ]]; then
  echo "  (map engine not built)"
  exit 0
fi
java -Xcheck:jni -Djava.library.path="$BUILD/mapengine/service" -cp "$classes" \
  com.zorvan.mapapi.demo.EngineDemo "$DEMO_ROOT/mapengine/data"
