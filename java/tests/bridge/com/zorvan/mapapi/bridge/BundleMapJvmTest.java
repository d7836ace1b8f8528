package com.zorvan.mapapi.bridge;

import static com.zorvan.mapapi.bridge.Checks.check;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

import java.io.File;
import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;

/**
 * The map commands of sendBundle in a real JVM with the map control against
 * the map-service fixture: whether the centre tile is there, the traffic
 * layer on and off, the zoom with its move, and screen and degrees both ways.
 */
public final class BundleMapJvmTest {
    private static final int GATEWAY = 0;
    private static final int IMAGE = 2;

    private static Mj mj;
    private static Recorder rec;

    static int onEngine(java.util.function.IntSupplier call) throws InterruptedException {
        return Checks.onEngine(mj, call);
    }

    static Bundle bundle(int... kv) {
        Bundle b = new Bundle();
        b.putInt("act", kv[0]);
        b.putInt("opt", kv[1]);
        return b;
    }

    static Bundle with(Bundle b, String key, int value) {
        b.putInt(key, value);
        return b;
    }

    static Bundle move(int x, int y, int dx, int dy) {
        return with(with(with(with(bundle(1001, 10020600), "x", x), "y", y), "dx", dx), "dy", dy);
    }

    static int send(Bundle b) throws InterruptedException {
        return onEngine(() -> mj.sendBundle(b));
    }

    static int[] centre() throws InterruptedException {
        final Bundle[] b = new Bundle[1];
        onEngine(() -> (b[0] = mj.GetMapStatus()) == null ? 0 : 1);
        return new int[] {b[0].getInt("x"), b[0].getInt("y")};
    }

    static int[] toDegrees(int x, int y) throws InterruptedException {
        Bundle b = with(with(bundle(15010100, 0), "x", x), "y", y);
        check(send(b) == 1, "screen to degrees: 1");
        return new int[] {b.getInt("x"), b.getInt("y")};
    }

    static boolean near(int[] a, int[] b, int tolerance) {
        return Math.abs(a[0] - b[0]) <= tolerance && Math.abs(a[1] - b[1]) <= tolerance;
    }

    /** How many map image requests of the given type ("tra": traffic) the fixture saw. */
    static int imageRequests(File log, String type) throws Exception {
        int n = 0;
        String text = new String(Files.readAllBytes(log.toPath()), StandardCharsets.ISO_8859_1);
        for (String line : text.split("\r?\n")) {
            if (!line.startsWith("GET ")) continue;
            String target = URLDecoder.decode(line, StandardCharsets.UTF_8);
            if (target.contains("/mapimg/") && target.contains("?type=" + type + "&")) ++n;
        }
        return n;
    }

    /** Runs the engine's posted work until the centre tile is there. */
    static boolean centreCovered() throws InterruptedException {
        for (int i = 0; i < 500; ++i) {
            Bundle r = bundle(15010001, 0);
            if (send(r) == 1 && r.getInt("r") == 1) return true;
            Thread.sleep(10);
        }
        return false;
    }

    /** Runs the engine's posted work until the fixture saw more traffic requests than before. */
    static int trafficAfter(File log, int before) throws Exception {
        int n = before;
        for (int i = 0; i < 300 && n <= before; ++i) {
            mj.drainEngineThread(5000);
            n = imageRequests(log, "tra");
            if (n <= before) Thread.sleep(10);
        }
        return n;
    }

    public static void main(String[] args) throws Exception {
        File root = new File(System.getenv("ANDROIDHOST_ROOT"));
        Checks.deleteTree(root);
        Fixture fixture = new Fixture("zmbundlemap");
        try {
            check(fixture.port > 0, "fixture ready");
            System.setProperty("zmengine.libname", "zmengine_bridge_probe");
            mj = new Mj();
            ModuleDir.attach(mj, root);
            rec = new Recorder();
            mj.setListener(rec);
            final short[] frame = new short[480 * 800];
            final int port = fixture.port;
            int up = onEngine(() -> {
                BridgeProbe.setServiceHost(GATEWAY, "gw.fixture.test");
                BridgeProbe.setServiceHost(IMAGE, "img.fixture.test/mapimg/full");
                int ok = mj.initClass(new Bundle(), 0) & mj.InitMapApiEngine();
                mj.SetProxyInfo("127.0.0.1", port);
                ok &= mj.InitMapControlCC(480, 800);
                mj.renderUpdateScreen(frame, 480, 800);
                return ok;
            });
            check(up == 1, "engine and map control up");
            Bundle early = bundle(15010001, 0);
            check(send(early) == 1 && early.containsKey("r") && early.getInt("r") == 0,
                    "15010001 before any tile arrived: r 0");
            onEngine(() -> mj.StartApiEngineCC("key", null));
            check(centreCovered(), "15010001 once the first batch arrived: r 1");
            // The frame that shows the first batch.
            boolean tiles = false;
            for (int i = 0; i < 500 && !tiles; ++i) {
                mj.drainEngineThread(5000);
                for (short px : frame) tiles |= px != 0 && px != (short) 0xD69A && px != (short) 0x8410 && px != (short) 0xF79E;
                if (!tiles) Thread.sleep(10);
            }
            check(tiles, "a frame with tiles");
            check(imageRequests(fixture.log, "tra") == 0, "no traffic images asked for before the layer is on");

            // Screen to degrees and back.
            int[][] points = {{240, 400}, {0, 0}, {479, 799}, {17, 650}};
            for (int[] p : points) {
                int[] d = toDegrees(p[0], p[1]);
                Bundle back = with(with(bundle(15010200, 0), "x", d[0]), "y", d[1]);
                check(send(back) == 1 && near(new int[] {back.getInt("x"), back.getInt("y")}, p, 1),
                        "15010100 then 15010200 gives back (" + p[0] + ", " + p[1] + ") within a pixel: "
                                + back.getInt("x") + ", " + back.getInt("y"));
            }

            // Traffic on: the layer asks for its images once the next batch of
            // map images is through, here the one a move far enough needs.
            check(send(with(bundle(1001, 10020400), "on", 1)) == 1, "10020400 on 1: 1");
            int[] c0 = centre();
            int[] target = toDegrees(240 + 470, 400 + 300);
            check(send(move(240, 400, -470, -300)) == 1, "10020600: 1");
            int[] c1 = centre();
            check(!near(c0, c1, 20) && near(c1, target, 20), "the move by dx, dy changes the view's centre");
            int tra = trafficAfter(fixture.log, 0);
            check(tra > 0, "with the traffic layer on, its images are asked for");

            rec.take();
            final List<int[]> during = new ArrayList<>();
            int off = onEngine(() -> {
                int r = mj.sendBundle(with(bundle(1001, 10020400), "on", 0));
                during.addAll(rec.take());
                return r;
            });
            boolean redrawn = false;
            for (int[] c : during) redrawn |= c[0] == 9;
            check(off == 1 && redrawn, "10020400 on 0: 1, and the frame redrawn before it returns "
                    + Recorder.show(during));

            // Another far move: with traffic off only map images follow.
            int maps = imageRequests(fixture.log, "m256");
            tra = imageRequests(fixture.log, "tra");
            int[] further = toDegrees(240 + 470, 400 + 300);
            check(send(move(240, 400, -470, -300)) == 1 && near(centre(), further, 20), "10020600 again: 1");
            int now = maps;
            for (int i = 0; i < 300 && now == maps; ++i) {
                mj.drainEngineThread(5000);
                now = imageRequests(fixture.log, "m256");
                if (now == maps) Thread.sleep(10);
            }
            for (int i = 0; i < 30; ++i) {
                mj.drainEngineThread(5000);
                Thread.sleep(10);
            }
            check(now > maps && imageRequests(fixture.log, "tra") == tra,
                    "traffic off: map images asked for, no more traffic images");

            // The zoom about a screen point: that point becomes the centre.
            int[] about = toDegrees(100, 200);
            int span = toDegrees(200, 200)[0] - about[0];
            check(send(with(with(with(bundle(1001, 10020600), "x", 100), "y", 200), "level", 1)) == 1,
                    "10020600 with a level: 1");
            int[] c2 = centre();
            int after = toDegrees(340, 400)[0] - c2[0];
            check(near(c2, about, 20), "the zoom keeps the given point, now the centre");
            check(Math.abs(after * 2 - span) <= 40, "one level in: 100 pixels span half the degrees");

            onEngine(mj::StopApiEngineCC);
        } finally {
            fixture.stop();
        }
        Checks.finish("Bundle map commands JVM test");
        // The engine's socket thread stays attached, so the VM is ended here.
        System.exit(0);
    }
}
