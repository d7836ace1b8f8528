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
 *   location GPS, then the cell and then Wi-Fi through the fixture, the
 *            notifications at the set intervals
 *   cycles   the engine started and stopped as often as the fourth argument
 *            says, with nothing left behind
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

    /** What the device reports when the engine asks (506), as the application keeps it. */
    private static final class Device {
        double lon, lat;
        float accuracy = 10f;
        boolean moving;
        int cell, area;
        String wifi = "", key = "";
        final List<Long> notified = new java.util.ArrayList<>();
        volatile Bundle status;
    }

    /** Waits until `count` more notifications than `from` reached Java; whether they did. */
    private static boolean notifications(Session s, Device d, int from, int count) throws InterruptedException {
        for (int i = 0; i < 3000; ++i) {
            synchronized (d) {
                if (d.notified.size() >= from + count) return true;
            }
            if (!s.mj.drainEngineThread(5000)) return false;
            Thread.sleep(10);
        }
        return false;
    }

    /** The gaps in ms between the notifications from index `from` on. */
    private static long[] gaps(Device d, int from) {
        synchronized (d) {
            long[] g = new long[Math.max(0, d.notified.size() - from - 1)];
            for (int i = 0; i < g.length; ++i) g[i] = d.notified.get(from + i + 1) - d.notified.get(from + i);
            return g;
        }
    }

    /**
     * Every gap at least `ms`; the engine and Java read their clocks a
     * moment apart, so the callers leave a quarter second of the interval.
     */
    private static boolean atLeast(long[] gaps, long ms) {
        for (long g : gaps)
            if (g < ms) return false;
        return gaps.length > 0;
    }

    /** The location log of the fixture: every position request's payload. */
    private static String asked(Fixture fixture) throws Exception {
        File f = new File(fixture.dir, "location.log");
        return f.exists() ? new String(java.nio.file.Files.readAllBytes(f.toPath()), java.nio.charset.StandardCharsets.ISO_8859_1) : "";
    }

    /**
     * GPS first, stationary and then moving; the fix lost indoors, so the
     * cell is located by the fixture; then the cell gone and only Wi-Fi
     * left. Notifications come at the set intervals: a stationary fix at the
     * longest (3 s), a moving one at most at the shortest (2 s).
     */
    private static void location(Session s, Fixture fixture, File cache) throws Exception {
        final Device d = new Device();
        final com.zorvan.mapapi.Mj mj = s.mj;
        mj.setListener((code, a, b) -> {
            s.rec.onCallBack(code, a, b);
            if (code == 506) {
                synchronized (d) {
                    if (d.moving) d.lon += 0.001;
                    mj.UpdataGPS(d.lon, d.lat, 1.5f, 90f, d.accuracy, 6);
                    mj.SetCellData(d.cell, d.area, 460, 0, "", d.wifi, d.key);
                }
            } else if (code == 10005) {
                synchronized (d) {
                    d.notified.add(System.nanoTime() / 1000000);
                }
                // The application reads the position after the notice, as a
                // handler would, once the callback has returned.
                mj.runOnEngineThread(() -> d.status = mj.GetGPSStatus());
            }
        });
        synchronized (d) {
            d.lon = 116.40;
            d.lat = 39.90;
        }
        check(cache.mkdirs(), "cache directory made");
        check(s.start(fixture, 0, 0, false, true,
                () -> mj.SetCacheDirectoryCC(cache.getPath()) & mj.SetNoitifyInternal(3, 2)),
                "engine and location control up, with a cache directory and intervals of 3 and 2 s");
        final Bundle[] iv = new Bundle[1];
        s.onEngine(() -> (iv[0] = mj.GetNoitifyInternal()) == null ? 0 : 1);
        check(iv[0] != null && iv[0].getInt("max") == 3 && iv[0].getInt("min") == 2, "the intervals read back");

        check(notifications(s, d, 0, 2), "a stationary GPS fix is notified, and again later");
        Bundle gps = d.status;
        check(gps != null && gps.getInt("t") == 2 && gps.getInt("r") == 10, "GetGPSStatus: a GPS fix of radius 10");
        if (gps != null) {
            float x = gps.getFloat("x"), y = gps.getFloat("y");
            check(Math.abs(x - 116.40) < 0.05 && Math.abs(y - 39.90) < 0.05 && (x != 116.40f || y != 39.90f),
                    "in the service's offset degrees near the fix: " + x + ", " + y);
        }
        long[] g = gaps(d, 0);
        check(atLeast(g, 2750), "stationary: notified no more often than every 3 s " + Arrays.toString(g));

        int n;
        synchronized (d) {
            d.moving = true;
            n = d.notified.size();
        }
        check(notifications(s, d, n, 3), "a moving fix is notified");
        g = gaps(d, n);
        check(atLeast(g, 1750), "moving: notified no more often than every 2 s " + Arrays.toString(g));
        check(asked(fixture).isEmpty(), "while GPS has a fix no position is asked of the service");

        // Indoors: no fix, the cell 5 in area 4.
        synchronized (d) {
            d.moving = false;
            d.lon = 0;
            d.lat = 0;
            d.cell = 5;
            d.area = 4;
            d.key = "cell-5";
            n = d.notified.size();
        }
        boolean located = false;
        for (int i = 0; i < 3000 && !located; ++i) {
            Bundle b = d.status;
            located = b != null && b.getInt("t") == 1;
            if (!located) {
                s.mj.drainEngineThread(5000);
                Thread.sleep(10);
            }
        }
        Bundle cell = d.status;
        check(located && cell.getInt("r") == 150, "the cell's position from the fixture, radius 150");
        check(asked(fixture).contains("&cl=460|0|4|5&wf=&"), "the fixture was asked for the cell");

        // The cell gone, one Wi-Fi set left: "r60" makes the fixture's radius 60.
        synchronized (d) {
            d.cell = 0;
            d.area = 0;
            d.wifi = "r60|ap1|ap2";
            d.key = "wifi-1";
        }
        located = false;
        for (int i = 0; i < 3000 && !located; ++i) {
            Bundle b = d.status;
            located = b != null && b.getInt("t") == 1 && b.getInt("r") == 60;
            if (!located) {
                s.mj.drainEngineThread(5000);
                Thread.sleep(10);
            }
        }
        check(located, "the Wi-Fi set's position from the fixture, radius 60");
        check(asked(fixture).contains("&cl=&wf=r60|ap1|ap2&"), "the fixture was asked for the Wi-Fi set alone");
        Bundle wifi = d.status;
        if (wifi != null && cell != null)
            check(wifi.getFloat("x") < cell.getFloat("x") && wifi.getFloat("y") < cell.getFloat("y"),
                    "a different place than the cell's");
        s.stop();
    }

    /** The names of this process's threads, one entry per thread. */
    private static List<String> threads() throws Exception {
        List<String> out = new java.util.ArrayList<>();
        File[] tasks = new File("/proc/self/task").listFiles();
        if (tasks != null)
            for (File t : tasks) {
                try {
                    out.add(new String(java.nio.file.Files.readAllBytes(new File(t, "comm").toPath())).trim());
                } catch (java.io.IOException gone) {
                    // The thread ended while the list was read.
                }
            }
        java.util.Collections.sort(out);
        return out;
    }

    /** The Java engine threads of Mj objects still running. */
    private static int engineThreads() {
        int n = 0;
        for (Thread t : Thread.getAllStackTraces().keySet()) n += t.getName().equals("zmengine-java") ? 1 : 0;
        return n;
    }

    /** What this process's descriptors are open on. */
    private static List<String> descriptors() {
        List<String> out = new java.util.ArrayList<>();
        File[] fds = new File("/proc/self/fd").listFiles();
        if (fds != null)
            for (File f : fds) {
                try {
                    out.add(java.nio.file.Files.readSymbolicLink(f.toPath()).toString());
                } catch (java.io.IOException gone) {
                    // Closed while the list was read (the listing's own descriptor).
                }
            }
        java.util.Collections.sort(out);
        return out;
    }

    /** What one list holds beyond the other, counting repeats. */
    private static List<String> extra(List<String> now, List<String> before) {
        List<String> left = new java.util.ArrayList<>(now);
        for (String b : before) left.remove(b);
        return left;
    }

    private static long residentKb() throws Exception {
        for (String line : java.nio.file.Files.readAllLines(new File("/proc/self/status").toPath()))
            if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
        return -1;
    }

    private static long settledResidentKb() throws Exception {
        for (int i = 0; i < 3; ++i) {
            System.gc();
            System.runFinalization();
        }
        return residentKb();
    }

    /** Waits (bounded) until no thread beyond the baseline is left; what is left. */
    private static List<String> threadsLeft(List<String> baseline) throws Exception {
        List<String> left = extra(threads(), baseline);
        for (int i = 0; i < 500 && !left.isEmpty(); ++i) {
            Thread.sleep(10);
            left = extra(threads(), baseline);
        }
        return left;
    }

    /**
     * The engine started and stopped as an application's screen comes and
     * goes: each cycle a new Mj (a recreated activity), the natives in the
     * application's order with the offline engines, in every fifth a place
     * search with a keyword of its own (so that it asks the fixture), then
     * StopApiEngineCC and UnInitMapApiEngine, and the Mj's thread ended.
     * Threads and descriptors are compared with those after the first cycle
     * (the engine's socket thread lives as long as the process), resident
     * memory between the 20th and the last.
     */
    private static void cycles(Fixture fixture, File moduleDir, int count) throws Exception {
        SearchReplies.places(fixture, 480, 800, new int[][] {{240, 330}, {120, 200}, {380, 250}});
        java.nio.file.Path search = new File(fixture.dir, "search").toPath();
        java.nio.file.Files.copy(search.resolve("con_cafe.json"), search.resolve("con.json"));
        List<java.lang.ref.WeakReference<Object>> gone = new java.util.ArrayList<>();
        List<String> baseThreads = null, baseFds = null;
        long rssEarly = 0, rssLate = 0;
        int started = 0, found = 0;
        final long t0 = System.nanoTime();
        for (int i = 0; i < count; ++i) {
            Session s = new Session(moduleDir);
            if (s.start(fixture, 480, 800, true, true, s.mj::initOfflineCC)) ++started;
            if (i % 5 == 0) {
                Bundle poi = SearchReplies.placeSearch();
                poi.putString("key", "cafe" + i);
                if (s.send(poi) == 1 && s.awaitCallback(10001, 0, 11) == null) ++found;
            }
            s.onEngine(() -> {
                s.mj.StopApiEngineCC();
                s.mj.UnInitMapApiEngine();
            });
            s.mj.shutdown();
            gone.add(new java.lang.ref.WeakReference<>(s.mj));
            gone.add(new java.lang.ref.WeakReference<>(s.frame));
            // The Mj's engine thread ends once its queue is empty.
            for (int k = 0; k < 500 && engineThreads() > 0; ++k) Thread.sleep(2);
            if (i == 0) {
                baseThreads = threads();
                baseFds = descriptors();
            }
            if (i == 19) rssEarly = settledResidentKb();
        }
        final long ms = (System.nanoTime() - t0) / 1000000;
        rssLate = settledResidentKb();
        check(started == count, "every cycle started: " + started + " of " + count);
        check(found == (count + 4) / 5, "every fifth cycle's search was answered: " + found + " of " + (count + 4) / 5);
        List<String> left = threadsLeft(baseThreads);
        check(left.isEmpty(), "no thread left after " + count + " cycles: " + left);
        List<String> fds = extra(descriptors(), baseFds);
        check(fds.isEmpty(), "no descriptor left after " + count + " cycles: " + fds);
        // The last frame array stays with the bridge until the next
        // renderUpdateScreen replaces it; every other one must be gone.
        StringBuilder held = new StringBuilder();
        for (int i = 0; i < gone.size() - 1; ++i)
            if (gone.get(i).get() != null) held.append(i % 2 == 0 ? " Mj of cycle " : " frame of cycle ").append(i / 2);
        check(held.length() == 0, "no Mj object or frame array of a stopped cycle is held:" + held);
        System.out.println("cycles: " + count + " in " + ms + " ms; resident " + rssEarly + " kB after 20, " + rssLate
                + " kB after " + count + " (" + (rssLate - rssEarly) + " kB); " + threads().size() + " threads, "
                + descriptors().size() + " descriptors");
        // The Java heap is fixed and touched in advance (JVM_ARGS), so what
        // grows is native: 8 MB over 180 cycles is some 45 kB a cycle, less
        // than a tenth of one frame. The sanitizer's quarantine holds freed
        // memory back, so there the figure is only reported.
        String preload = System.getenv("LD_PRELOAD");
        if (preload == null || !preload.contains("asan"))
            check(rssLate - rssEarly < 8 * 1024, "resident memory flat: " + (rssLate - rssEarly) + " kB more");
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
            Session s = scenario.equals("cycles") ? null : new Session(moduleDir);
            switch (scenario) {
                case "view": view(s, fixture); break;
                case "search": search(s, fixture); break;
                case "location": location(s, fixture, new File(root, "cache")); break;
                case "cycles": cycles(fixture, moduleDir, Integer.parseInt(args[3])); break;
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
