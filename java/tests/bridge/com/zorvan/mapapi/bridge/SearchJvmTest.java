package com.zorvan.mapapi.bridge;

import static com.zorvan.mapapi.bridge.Checks.check;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/**
 * A place search and a car route from Java through sendBundle, against the
 * map-service fixture, with the search control the bridge makes: the result
 * callbacks arrive and getNewBundle reads the stored results back.
 * Arguments: the folder of the reply corpus.
 */
public final class SearchJvmTest {
    private static final int GATEWAY = 0;
    private static final int POI_SEARCH = 11010203;
    private static final int ROUTE_SEARCH = 11020203;
    private static final int POI_RESULT = 11010204;
    private static final int ROUTE_RESULT = 11020204;

    private static Mj mj;
    private static Recorder rec;

    static int onEngine(java.util.function.IntSupplier call) throws InterruptedException {
        return Checks.onEngine(mj, call);
    }

    /** Runs the engine's posted work until the callback (code, error, type) came; what came. */
    static String awaitCallback(int code, int error, int type) throws InterruptedException {
        StringBuilder seen = new StringBuilder();
        for (int i = 0; i < 500; ++i) {
            mj.drainEngineThread(5000);
            List<int[]> calls = rec.take();
            seen.append(Recorder.show(calls));
            for (int[] c : calls)
                if (c[0] == code && c[1] == error && c[2] == type) return null;
            Thread.sleep(10);
        }
        return seen.toString();
    }

    static int requests(File log, String qt) throws Exception {
        String text = new String(Files.readAllBytes(log.toPath()), StandardCharsets.ISO_8859_1);
        int n = 0;
        for (int at = 0; (at = text.indexOf("%3Fqt%3D" + qt + "%26", at)) >= 0; ++at) ++n;
        return n;
    }

    public static void main(String[] args) throws Exception {
        File root = new File(System.getenv("ANDROIDHOST_ROOT"));
        Checks.deleteTree(root);
        Fixture fixture = new Fixture("zmsearch");
        try {
            check(fixture.port > 0, "fixture ready");
            Path replies = new File(args[0]).toPath();
            Path search = new File(fixture.dir, "search").toPath();
            Files.createDirectories(search);
            Files.copy(replies.resolve("poi_list.json"), search.resolve("con_cafe.json"));
            Files.copy(replies.resolve("car_route.json"), search.resolve("nav.json"));

            System.setProperty("zmengine.libname", "zmengine_bridge_probe");
            mj = new Mj();
            rec = new Recorder();
            mj.setListener(rec);
            final int port = fixture.port;
            int up = onEngine(() -> {
                BridgeProbe.setServiceHost(GATEWAY, "gw.fixture.test");
                int ok = mj.initClass(new Bundle(), 0) & mj.InitMapApiEngine();
                mj.SetProxyInfo("127.0.0.1", port);
                return ok & mj.initSearchCC();
            });
            check(up == 1, "engine and search control up");
            onEngine(() -> mj.StartApiEngineCC("key", null));
            check(onEngine(() -> mj.getNewBundle(POI_RESULT, 11, 0) == null ? 1 : 0) == 1,
                    "before any search: no POI result");

            // A place search.
            Bundle poi = new Bundle();
            poi.putInt("act", POI_SEARCH);
            poi.putInt("opt", 11010101);
            poi.putString("key", "cafe");
            poi.putInt("page_num", 0);
            poi.putInt("cnt", 10);
            check(onEngine(() -> mj.sendBundle(poi)) == 1, "place search sent: 1");
            String missed = awaitCallback(10001, 0, 11);
            check(missed == null, "place search announced (10001, 0, 11): " + missed);
            final Bundle[] got = new Bundle[1];
            onEngine(() -> (got[0] = mj.getNewBundle(POI_RESULT, 11, 0)) == null ? 0 : 1);
            check(got[0] != null && got[0].getInt("iCurrNumPois") == 2, "getNewBundle: the stored list of 2 places");
            String[] names = got[0] == null ? null : got[0].getStringArray("aryCaption");
            check(names != null && names.length == 2 && "星光咖啡".equals(names[0]) && "Cafe B".equals(names[1]),
                    "the places' names, from code page 0");
            // The same search again is answered from the cache.
            check(onEngine(() -> mj.sendBundle(poi)) == 1, "the same search again: 1");
            missed = awaitCallback(10001, 0, 11);
            check(missed == null, "announced again: " + missed);
            check(requests(fixture.log, "con") == 1, "one request for both searches");

            // A car route between two points.
            Bundle route = new Bundle();
            route.putInt("act", ROUTE_SEARCH);
            route.putInt("opt", 11020102);
            route.putInt("start_x", 116300000);
            route.putInt("start_y", 39900000);
            route.putByteArray("start_name", "home".getBytes(StandardCharsets.US_ASCII));
            route.putInt("end_x", 116400000);
            route.putInt("end_y", 39950000);
            route.putByteArray("end_name", "work".getBytes(StandardCharsets.US_ASCII));
            route.putInt("policy", 0);
            check(onEngine(() -> mj.sendBundle(route)) == 1, "car route sent: 1");
            missed = awaitCallback(10003, 0, 20);
            check(missed == null, "car route announced (10003, 0, 20): " + missed);
            onEngine(() -> (got[0] = mj.getNewBundle(ROUTE_RESULT, 20, 0)) == null ? 0 : 1);
            check(got[0] != null && !got[0].isEmpty(), "getNewBundle: the stored car route");
            check(requests(fixture.log, "nav") == 1, "one route request");

            onEngine(mj::StopApiEngineCC);
        } finally {
            fixture.stop();
        }
        Checks.finish("Search JVM test");
        System.exit(0);
    }
}
