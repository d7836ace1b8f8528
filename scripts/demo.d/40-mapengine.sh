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

# The map drawn from the map-service fixture at 480 x 800, the markers of a
# place search and the place under a tap, a car route with one step focused,
# a bus route, then one level in; the module directory carries the engine's
# default styles and marker images; the frames stay as PNG in
# $DEMO_OUT/mapengine, each named as it is written.
echo "  the map from the map-service fixture, a place search, a tap, a car and a bus route, then zoomed in once:"
ZM_PYTHON3=/usr/bin/python3 ZM_MAPSERVICE="$top/tools/mapservice/mapservice.py" \
  ZM_MAP_RES="$BUILD/mapengine/map/res" ANDROIDHOST_ROOT="$DEMO_ROOT/mapengine/map" \
  java -Xcheck:jni -Djava.library.path="$BUILD/mapengine/service/tests" \
  -cp "$BUILD/java/java_mapsdk-classes:$BUILD/java/java_bridge_tests-classes" \
  com.zorvan.mapapi.bridge.MapDemo "$DEMO_OUT/mapengine" "$DEMO_ROOT/mapengine/map/module"
