package com.zorvan.mapapi.bridge;

import static com.zorvan.mapapi.bridge.Checks.check;

import android.os.Bundle;

import java.io.File;
import java.util.Arrays;
import java.util.List;

/**
 * A map application's session end to end in a real JVM: every call goes
 * through the natives of Mj from Java threads, against the map-service
 * fixture. Arguments: the scenario, the golden folder, the folder the frames
 * are written to as PNG.
 *
 *   view     480 x 800: start, a pan, a fling, zoom to levels 3 and 18 and
 *            back, the screen rotated to 800 x 480, resized to 1080 x 1920
 *   search   a place search and its markers; a tap on a marker hits it and
 *            its record is read; a car and a bus route with their focus
 *            steps
 */
public final class SessionJvmTest {
    private static File golden;
    private static File out;

    /** The frame moved by (dx, dy) pixels: now(x, y) == before(x - dx, y - dy) wherever both exist. */
    static String shiftedBy(short[] before, short[] now, int w, int h, int dx, int dy) {
        int bad = 0, first = -1;
        for (int y = Math.max(0, dy); y < Math.min(h, h + dy); ++y)
            for (int x = Math.max(0, dx); x < Math.min(w, w + dx); ++x)
                if (now[y * w + x] != before[(y - dy) * w + x - dx] && bad++ == 0) first = y * w + x;
        return bad == 0 ? null : bad + " pixels differ, first at (" + first % w + ", " + first / w + ")";
    }

    /** The centre square of side `side` of two frames of different sizes is the same. */
    static boolean sameCentre(short[] a, int aw, int ah, short[] b, int bw, int bh, int side) {
        for (int y = -side / 2; y < side / 2; ++y)
            for (int x = -side / 2; x < side / 2; ++x)
                if (a[(ah / 2 + y) * aw + aw / 2 + x] != b[(bh / 2 + y) * bw + bw / 2 + x]) return false;
        return true;
    }

    /** The last level the engine reported (code 505), or -1. */
    static int level(List<int[]> calls) {
        int level = -1;
        for (int[] c : calls)
            if (c[0] == 505) level = c[1];
        return level;
    }

    /** A Bundle array of a result, or null. */
    static Bundle[] bundles(Bundle b, String key) {
        android.os.Parcelable[] p = b == null ? null : b.getParcelableArray(key);
        if (p == null) return null;
        Bundle[] out = new Bundle[p.length];
        for (int i = 0; i < p.length; ++i) out[i] = (Bundle) p[i];
        return out;
    }

    private static void touch(Session s, int type, int x, int y) throws InterruptedException {
        s.onEngine(() -> s.mj.MapProc(type, x, y));
    }

    private static void view(Session s, Fixture fixture) throws Exception {
        check(s.start(fixture, 480, 800, false, false), "engine and map control up at 480 x 800");
        check(s.settle(true), "every tile of the first view arrived");
        check(level(s.rec.take()) == 12, "the start view is at level 12");
        s.compare(golden, out, "first_480x800");
        short[] before = s.frame.clone();

        // A pan that ends still: the finger's last two points are the same,
        // so the view moves with the finger and no fling follows.
        touch(s, 4, 200, 400);
        touch(s, 3, 260, 430);
        touch(s, 3, 300, 460);
        touch(s, 3, 300, 460);
        touch(s, 5, 300, 460);
        check(s.settle(true), "the panned view is drawn in full");
        String shift = shiftedBy(before, s.frame, 480, 800, 100, 60);
        check(shift == null, "the pan moved the map with the finger, 100 right and 60 down: " + shift);
        s.compare(golden, out, "session_pan_480x800");
        before = s.frame.clone();

        // A fling to the left: 140 pixels dragged, then steps of 17, 16, ...,
        // 5 pixels, 143 in all.
        touch(s, 4, 400, 500);
        touch(s, 3, 340, 500);
        touch(s, 3, 300, 500);
        touch(s, 5, 260, 500);
        check(s.settle(true), "the fling came to rest with every tile drawn");
        shift = shiftedBy(before, s.frame, 480, 800, -283, 0);
        check(shift == null, "the drag and its fling moved the map 283 pixels left: " + shift);
        s.compare(golden, out, "session_fling_480x800");
        final short[] flung = s.frame.clone();
        s.rec.take();

        // Levels below 3 and above 18 are held at the ends of the range.
        final int[][] zooms = {{1, 3}, {20, 18}, {12, 12}};
        for (int[] z : zooms) {
            touch(s, 4098, z[0], 0);
            check(s.settle(true), "level " + z[1] + " drawn in full");
            check(level(s.rec.take()) == z[1], "zoom to " + z[0] + " reported level " + z[1]);
            if (z[1] != 12) s.compare(golden, out, "session_level" + z[1] + "_480x800");
        }
        check(Arrays.equals(s.frame, flung), "back at level 12 the frame is the one before the zooms");

        // The screen rotated, then a large screen: the centre stays.
        final int[][] sizes = {{800, 480}, {1080, 1920}};
        for (int[] size : sizes) {
            short[] last = s.frame;
            int lw = s.width, lh = s.height;
            s.resize(size[0], size[1]);
            check(s.settle(true), size[0] + " x " + size[1] + " drawn in full");
            check(sameCentre(last, lw, lh, s.frame, size[0], size[1], Math.min(Math.min(lw, lh), size[0])),
                    size[0] + " x " + size[1] + " keeps the view's centre");
            s.compare(golden, out, "session_" + size[0] + "x" + size[1]);
        }
        s.stop();
    }

    /** The box around a polyline of screen points, widened by m pixels. */
    static int[] box(int m, int[]... pts) {
        int[] b = {Integer.MAX_VALUE, Integer.MAX_VALUE, Integer.MIN_VALUE, Integer.MIN_VALUE};
        for (int[] p : pts) {
            b[0] = Math.min(b[0], p[0] - m);
            b[1] = Math.min(b[1], p[1] - m);
            b[2] = Math.max(b[2], p[0] + m);
            b[3] = Math.max(b[3], p[1] + m);
        }
        return b;
    }

    private static void places(Session s) throws Exception {
        final int[][] at = {{240, 330}, {120, 200}, {380, 250}, {150, 560}, {330, 650}};
        check(s.send(SearchReplies.placeSearch()) == 1, "place search sent: 1");
        String missed = s.awaitCallback(10001, 0, 11);
        check(missed == null, "place search announced (10001, 0, 11): " + missed);
        Bundle list = s.result(11010204, 11);
        check(list != null && list.getInt("iCurrNumPois") == at.length, "getNewBundle: the five places");
        check(s.settle(true), "the markers are drawn");
        s.compare(golden, out, "session_places_480x800");
        final short[] marked = s.frame.clone();
        final int[] centre = s.centre();

        // A tap just above the third place's anchor, where its pin is drawn.
        final int tx = at[2][0], ty = at[2][1] - 10;
        String[] hit = BridgeProbe.clickOnVector(tx, ty);
        check(hit != null && hit[0].equals("1") && hit[1].equals("3"), "the tap hits a place: "
                + (hit == null ? null : Arrays.toString(hit)));
        int index = hit == null ? -1 : Integer.parseInt(hit[2]);
        check(index == 2 && "Cafe 3".equals(hit[6]), "the hit is the third place, Cafe 3");
        long[] g = SearchReplies.geo(480, 800, at[2][0], at[2][1]);
        check(hit != null && Integer.parseInt(hit[4]) == g[0] / 100 && Integer.parseInt(hit[5]) == g[1] / 100,
                "the hit point is the place's point in map units");
        String[] miss = BridgeProbe.clickOnVector(60, 760);
        check(miss != null && miss[0].equals("0"), "a tap on the bare map hits nothing");

        // The same tap through the natives: the feature takes it, no drag.
        touch(s, 4, tx, ty);
        touch(s, 3, tx + 80, ty);
        touch(s, 5, tx + 80, ty);
        check(s.settle(true) && Arrays.equals(s.frame, marked) && Arrays.equals(s.centre(), centre),
                "a touch on a marker moves nothing");

        // Its record, read as the application reads it.
        String[] names = list == null ? null : list.getStringArray("aryCaption");
        int[] xs = list == null ? null : list.getIntArray("aryX"), ys = list == null ? null : list.getIntArray("aryY");
        check(names != null && index >= 0 && index < names.length && names[index].equals(hit[6]),
                "the stored list names the hit place the same");
        String[] addr = list == null ? null : list.getStringArray("aryAddr");
        check(addr != null && index >= 0 && "Street 3".equals(addr[index]), "with its address");
        if (xs != null && ys != null && index >= 0) {
            int[] p = s.toScreen(xs[index], ys[index]);
            check(Math.abs(p[0] - at[2][0]) <= 1 && Math.abs(p[1] - at[2][1]) <= 1,
                    "its point lies under the marker: " + p[0] + ", " + p[1]);
        }
    }

    /** Sends a route search, waits for its announcement and its frame; the plain route frame. */
    private static short[] route(Session s, Bundle search, int code, int type, String name) throws Exception {
        check(s.send(search) == 1, name + " sent: 1");
        String missed = s.awaitCallback(code, 0, type);
        check(missed == null, name + " announced (" + code + ", 0, " + type + "): " + missed);
        check(s.settle(true), name + " drawn");
        s.compare(golden, out, "session_" + name.replace(' ', '_') + "_480x800");
        return s.frame.clone();
    }

    /** Focuses (kind, index) of the route and checks that only the boxes changed. */
    private static void focus(Session s, short[] plain, String name, int kind, int index, int[][] boxes)
            throws Exception {
        check(BridgeProbe.setRouteFocus(0, kind, index) == 1, "focus set");
        check(s.settle(true), name + " focus " + kind + "/" + index + " drawn");
        String where = Frames.changedOnlyIn(plain, s.frame, s.width, boxes, 1);
        check(where == null, name + " focus " + kind + "/" + index + " changes its part only: " + where);
        s.compare(golden, out, "session_" + name.replace(' ', '_') + "_focus" + kind + "_" + index + "_480x800");
    }

    private static void routes(Session s, Fixture fixture) throws Exception {
        final int w = 480, h = 800;
        final int[][] car = {{100, 650}, {100, 450}, {300, 450}, {300, 250}, {400, 150}};
        SearchReplies.carRoute(fixture, w, h, car);
        short[] plain = route(s, SearchReplies.carRouteSearch(), 10003, 20, "car route");
        Bundle r = s.result(11020204, 20);
        Bundle[] plans = bundles(r, "aryRoute");
        check(plans != null && plans.length == 1 && plans[0].getInt("link") == car.length - 1,
                "the stored car route has its four steps");
        // Each step: its line and the key points at its two ends.
        for (int step = 0; step + 1 < car.length; ++step)
            focus(s, plain, "car route", 0, step, new int[][] {box(24, car[step], car[step + 1])});

        // A bus route: walk, line 1, walk, line 2 (subway), walk.
        final int[][][] legs = {
            {{80, 700}, {80, 620}},
            {{80, 620}, {240, 620}, {240, 420}},
            {{240, 420}, {280, 380}},
            {{280, 380}, {280, 200}, {400, 200}},
            {{400, 200}, {420, 120}},
        };
        SearchReplies.busRoute(fixture, w, h, legs);
        BridgeProbe.setRouteFocus(0, 255, 0);
        plain = route(s, SearchReplies.busRouteSearch(), 10002, 14, "bus route");
        r = s.result(11020204, 14);
        Bundle[] schemes = bundles(r, "aryPlan");
        check(schemes != null && schemes.length == 1, "the stored bus route has one scheme");
        if (schemes != null && schemes.length == 1) {
            Bundle[] lines = bundles(schemes[0], "aryLine");
            Bundle[] walks = bundles(schemes[0], "aryRoute");
            check(lines != null && lines.length == 2 && walks != null && walks.length == 3
                    && "Line 2".equals(lines[1].getString("title")),
                    "with two lines and three walks, the second line named Line 2");
        }
        // Kind 0: a bus line with its two stops; kind 1: a walk with its ends.
        focus(s, plain, "bus route", 0, 0, new int[][] {box(24, legs[1])});
        focus(s, plain, "bus route", 0, 1, new int[][] {box(24, legs[3])});
        focus(s, plain, "bus route", 1, 1, new int[][] {box(24, legs[2])});
    }

    private static void search(Session s, Fixture fixture) throws Exception {
        SearchReplies.places(fixture, 480, 800, new int[][] {{240, 330}, {120, 200}, {380, 250}, {150, 560}, {330, 650}});
        check(s.start(fixture, 480, 800, true, false), "engine, map control and search control up");
        check(s.settle(true), "the plain map is drawn");
        places(s);
        routes(s, fixture);
        s.stop();
    }

    public static void main(String[] args) throws Exception {
        String scenario = args[0];
        golden = new File(args[1]);
        out = new File(args[2]);
        File root = new File(System.getenv("ANDROIDHOST_ROOT"));
        Checks.deleteTree(root);
        File moduleDir = ModuleDir.prepare(new File(root, "module"));
        System.setProperty("zmengine.libname", "zmengine_bridge_probe");
        Fixture fixture = new Fixture("zmsession");
        try {
            check(fixture.port > 0, "fixture ready");
            Session s = new Session(moduleDir);
            switch (scenario) {
                case "view": view(s, fixture); break;
                case "search": search(s, fixture); break;
                default: check(false, "known scenario " + scenario);
            }
        } finally {
            fixture.stop();
            Checks.deleteTree(root);
        }
        Checks.finish("session JVM test (" + scenario + ")");
        // The engine's socket thread stays attached, as in the application's
        // process, so the VM is ended here.
        System.exit(0);
    }
}
