package com.zorvan.mapapi.bridge;

import static com.zorvan.mapapi.bridge.Checks.check;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

import java.io.File;
import java.util.Arrays;
import java.util.List;

/**
 * Whole frames of the map in a real JVM against the map-service fixture,
 * compared pixel for pixel with golden PNGs. Arguments: the scenario, the
 * golden folder, the folder the frames are written to as PNG.
 *
 *   first    480 x 800 at start (one batch of 15 keys, code 9), the frame
 *            push into arrays smaller and larger than the window, then the
 *            fixture stopped and one level in: parents stand in; then a
 *            second JVM ("restart") draws the first frame from the file cache
 *   south    480 x 800 moved south of the equator
 *   large    1080 x 1920: 54 tiles asked for as 40, then 14, all drawn
 *   uncovered 480 x 800 moved east and south with the fixture stopped: the
 *            tiles kept move with the map, the rest of the view shows the
 *            background and its grid
 *
 *   places   480 x 800, a place search sent with sendBundle: its six
 *            markers, the first (focused) one drawn over its neighbour
 *   route    480 x 800, a car route: its line, start and end pins and
 *            the turn markers; here the search control is made before
 *            the map control
 *
 * The fixture's tiles carry their column and row as digits on a colour
 * that differs from each neighbour's, so a tile drawn in the wrong place,
 * or the wrong way round, changes the frame.
 */
public final class MapGoldenJvmTest {
    private static final int GATEWAY = 0;
    private static final int IMAGE = 2;
    private static final short BACKGROUND = Session.BACKGROUND;
    private static final short GRID_LINE = Session.GRID_LINE;

    private static Mj mj;
    private static File golden;
    private static File out;

    private static void onEngine(Runnable r) throws InterruptedException {
        mj.runOnEngineThread(r);
        if (!mj.drainEngineThread(5000)) check(false, "the engine thread keeps up");
    }

    private static boolean settle(short[] frame, boolean needAllTiles) throws InterruptedException {
        return Session.settle(mj, frame, needAllTiles);
    }

    private static void compare(short[] frame, int w, int h, String name) throws Exception {
        String diff = Frames.compare(frame, w, h, golden, out, name);
        check(diff == null, name + " matches its golden PNG" + (diff == null ? "" : ": " + diff));
    }

    private static int[] start(Fixture fixture, short[] frame, int w, int h, int port) throws InterruptedException {
        return start(fixture, frame, w, h, port, 0);
    }

    /** search: 0 no search control, 1 made after the map control, 2 before it. */
    private static int[] start(Fixture fixture, short[] frame, int w, int h, int port, int search)
            throws InterruptedException {
        final int[] r = new int[4];
        onEngine(() -> {
            if (fixture != null) {
                BridgeProbe.setServiceHost(GATEWAY, "gw.fixture.test");
                BridgeProbe.setServiceHost(IMAGE, "img.fixture.test/mapimg/full");
            }
            r[0] = mj.initClass(new Bundle(), 0);
            r[1] = mj.InitMapApiEngine();
            mj.SetProxyInfo("127.0.0.1", port);
            r[3] = search == 2 ? mj.initSearchCC() : 1;
            r[2] = mj.InitMapControlCC(w, h);
            if (search == 1) r[3] = mj.initSearchCC();
            mj.renderUpdateScreen(frame, w, h);
            mj.StartApiEngineCC("key", null);
        });
        return r;
    }

    private static boolean redrawn(List<int[]> calls) {
        boolean nine = false;
        for (int[] c : calls) nine |= c[0] == 9;
        return nine;
    }

    /** The last level the engine reported (code 505). */
    private static int level(List<int[]> calls) {
        int level = -1;
        for (int[] c : calls)
            if (c[0] == 505) level = c[1];
        return level;
    }

    /** The same frame pushed into arrays shorter and longer than the window. */
    private static void pushBounds(short[] full, int w, int h) throws InterruptedException {
        final int n = w * h;
        for (int len : new int[] {n - 4321, n + 4321}) {
            short[] a = new short[len];
            Arrays.fill(a, (short) 0x1234);
            onEngine(() -> mj.renderUpdateScreen(a, w, h));
            boolean ok = settle(a, false);
            boolean exact = true;
            for (int i = 0; i < len; ++i) exact &= a[i] == (i < n ? full[i] : (short) 0x1234);
            check(ok && exact, "an array of " + len + " units for " + n + " pixels: the frame's first "
                    + Math.min(len, n) + " pixels exactly, the rest untouched");
        }
        onEngine(() -> mj.renderUpdateScreen(full, w, h));
    }

    private static void first(Fixture fixture, File moduleDir) throws Exception {
        final int w = 480, h = 800;
        short[] frame = new short[w * h];
        Recorder rec = new Recorder();
        mj.setListener(rec);
        int[] r = start(fixture, frame, w, h, fixture.port);
        check(r[0] == 1 && r[1] == 1 && r[2] == 1, "initClass, InitMapApiEngine and InitMapControlCC give 1");
        check(settle(frame, true), "every tile of the first view arrived");
        List<String[]> batches = fixture.imageRequests();
        check(batches.size() == 1 && batches.get(0).length == 15,
                "the fixture saw one batch of 15 keys: " + batches.size());
        List<int[]> calls = rec.take();
        check(redrawn(calls), "Java was told of the frame with code 9");
        java.util.Set<Short> colours = new java.util.HashSet<>();
        for (short px : frame) colours.add(px);
        check(colours.size() >= 8, "the tiles of the first view differ from each other: " + colours.size()
                + " colours in the frame");
        compare(frame, w, h, "first_480x800");
        short[] firstFrame = frame.clone();

        pushBounds(frame, w, h);
        check(settle(frame, true) && Arrays.equals(frame, firstFrame), "the full array gets the frame again");

        // No service any more: one level in, the tiles come from their parents.
        fixture.stop();
        final int level = level(calls);
        check(level > 0 && level < 18, "the start level is known: " + level);
        onEngine(() -> mj.MapProc(4098, level + 1, 0));
        check(settle(frame, true), "the zoomed view is drawn in full");
        check(!Arrays.equals(frame, firstFrame), "the zoomed view differs from the first");
        compare(frame, w, h, "zoom_parents_480x800");

        onEngine(() -> mj.StopApiEngineCC());
        File grid = new File(moduleDir, "Grid.ca");
        check(grid.isFile() && grid.length() > 0, "the tiles were kept in " + grid);

        // A second VM on the same device root and module folder, no service.
        int restarted = Checks.secondVm(MapGoldenJvmTest.class, "restart", golden.getPath(), out.getPath(),
                moduleDir.getPath());
        check(restarted == 0, "after a restart without the service the first frame comes from Grid.ca");
    }

    private static void restart(File moduleDir) throws Exception {
        final int w = 480, h = 800;
        short[] frame = new short[w * h];
        mj.setListener(new Recorder());
        // Port 9 on loopback: nothing answers.
        start(null, frame, w, h, 9);
        check(settle(frame, true), "every tile of the first view is drawn from the file cache");
        compare(frame, w, h, "first_480x800");
    }

    private static void south(Fixture fixture) throws Exception {
        final int w = 480, h = 800;
        short[] frame = new short[w * h];
        mj.setListener(new Recorder());
        start(fixture, frame, w, h, fixture.port);
        check(settle(frame, true), "the first view is drawn");
        int before = fixture.imageRequests().size();
        // Sydney-like coordinates, without animation.
        onEngine(() -> mj.MapProc(4102, 151209000, -33868000));
        check(settle(frame, true), "every tile of the southern view arrived");
        List<String[]> batches = fixture.imageRequests();
        boolean southern = batches.size() > before;
        for (int i = before; i < batches.size(); ++i)
            for (String key : batches.get(i)) southern &= Integer.parseInt(key.split("_")[1]) < 0;
        check(southern, "the southern view asks for tiles south of the equator only");
        compare(frame, w, h, "south_480x800");
    }

    private static void large(Fixture fixture) throws Exception {
        final int w = 1080, h = 1920;
        short[] frame = new short[w * h];
        Recorder rec = new Recorder();
        mj.setListener(rec);
        start(fixture, frame, w, h, fixture.port);
        check(settle(frame, true), "every tile of the 1080 x 1920 view arrived");
        List<String[]> batches = fixture.imageRequests();
        int[] sizes = new int[batches.size()];
        for (int i = 0; i < sizes.length; ++i) sizes[i] = batches.get(i).length;
        check(Arrays.equals(sizes, new int[] {40, 14}), "54 tiles asked for as 40, then 14: " + Arrays.toString(sizes));
        check(redrawn(rec.take()), "Java was told of the frame with code 9");
        compare(frame, w, h, "large_1080x1920");
    }

    private static void uncovered(Fixture fixture) throws Exception {
        final int w = 480, h = 800;
        short[] frame = new short[w * h];
        mj.setListener(new Recorder());
        start(fixture, frame, w, h, fixture.port);
        check(settle(frame, true), "the first view is drawn");
        compare(frame, w, h, "first_480x800");
        fixture.stop();
        final Bundle[] status = new Bundle[1];
        onEngine(() -> status[0] = mj.GetMapStatus());
        check(status[0] != null, "the view centre is known");
        final int x = status[0].getInt("x") + 120000, y = status[0].getInt("y") - 50000;
        onEngine(() -> mj.MapProc(4102, x, y));
        check(settle(frame, false), "the moved view settles");
        int background = 0, grid = 0;
        for (short px : frame) {
            background += px == BACKGROUND ? 1 : 0;
            grid += px == GRID_LINE ? 1 : 0;
        }
        check(background > w * h / 10 && grid > 0 && background + grid < w * h * 3 / 4,
                "part of the moved view is tiles, part background (" + background + ") and grid (" + grid + ")");
        compare(frame, w, h, "uncovered_480x800");
    }

    private static String awaitCallback(Recorder rec, int code, int error, int type) throws InterruptedException {
        return Session.awaitCallback(mj, rec, code, error, type);
    }

    /** The pixels of one colour in the union of two boxes. */
    private static int count(short[] frame, int w, int[] a, int[] b, short colour) {
        int n = 0;
        for (int y = Math.min(a[1], b[1]); y <= Math.max(a[3], b[3]); ++y)
            for (int x = Math.min(a[0], b[0]); x <= Math.max(a[2], b[2]); ++x) n += frame[y * w + x] == colour ? 1 : 0;
        return n;
    }

    /**
     * Starts with the search control, made after (1) or before (2) the map
     * control, draws the plain map and gives it.
     */
    private static short[] plainMap(Fixture fixture, short[] frame, int w, int h, Recorder rec, int search)
            throws Exception {
        mj.setListener(rec);
        int[] r = start(fixture, frame, w, h, fixture.port, search);
        check(r[0] == 1 && r[1] == 1 && r[2] == 1 && r[3] == 1, "engine, map control and search control up");
        check(settle(frame, true), "the plain map is drawn");
        check(level(rec.take()) == 12, "the start view is at level 12");
        return frame.clone();
    }

    private static void places(Fixture fixture) throws Exception {
        final int w = 480, h = 800;
        // Screen points of the places; the second lies over the first, which
        // is the focused one and so is drawn again on top, hiding the
        // second's white dot.
        final int[][] at = {{240, 330}, {242, 337}, {120, 200}, {380, 250}, {150, 560}, {330, 650}};
        SearchReplies.places(fixture, w, h, at);

        short[] frame = new short[w * h];
        Recorder rec = new Recorder();
        short[] plain = plainMap(fixture, frame, w, h, rec, 1);
        Bundle poi = SearchReplies.placeSearch();
        final int[] sent = new int[1];
        onEngine(() -> sent[0] = mj.sendBundle(poi));
        check(sent[0] == 1, "place search sent: 1");
        String missed = awaitCallback(rec, 10001, 0, 11);
        check(missed == null, "place search announced (10001, 0, 11): " + missed);
        final Bundle[] got = new Bundle[1];
        onEngine(() -> got[0] = mj.getNewBundle(11010204, 11, 0));
        check(got[0] != null && got[0].getInt("iCurrNumPois") == at.length, "getNewBundle: the six places");
        check(settle(frame, true), "the map with the markers settles");
        int[][] boxes = new int[at.length][];
        for (int i = 0; i < at.length; ++i)
            boxes[i] = new int[] {at[i][0] - 20, at[i][1] - 40, at[i][0] + 20, at[i][1] + 16};
        String where = Frames.changedOnlyIn(plain, frame, w, boxes, 100);
        check(where == null, "a marker at each place and nothing elsewhere: " + where);
        // The dot's colour, taken from the middle of a lone marker's dot.
        short dot = frame[(at[2][1] - 21) * w + at[2][0]];
        int pairDot = count(frame, w, boxes[0], boxes[1], dot), oneDot = count(frame, w, boxes[2], boxes[2], dot);
        check(oneDot > 0 && pairDot == oneDot, "the focused marker covers the dot of the one under it: "
                + pairDot + " dot pixels where one marker has " + oneDot);
        compare(frame, w, h, "places_480x800");
        onEngine(() -> mj.StopApiEngineCC());
    }

    private static void route(Fixture fixture) throws Exception {
        final int w = 480, h = 800;
        // The route's corners on the screen: north, east, north, north-east.
        final int[][] at = {{100, 650}, {100, 450}, {300, 450}, {300, 250}, {400, 150}};
        SearchReplies.carRoute(fixture, w, h, at);

        short[] frame = new short[w * h];
        Recorder rec = new Recorder();
        short[] plain = plainMap(fixture, frame, w, h, rec, 2);
        Bundle route = SearchReplies.carRouteSearch();
        final int[] sent = new int[1];
        onEngine(() -> sent[0] = mj.sendBundle(route));
        check(sent[0] == 1, "car route sent: 1");
        String missed = awaitCallback(rec, 10003, 0, 20);
        check(missed == null, "car route announced (10003, 0, 20): " + missed);
        check(settle(frame, true), "the map with the route settles");
        // Each step's box, and the pins above the start and the end.
        int[][] boxes = new int[at.length + 1][];
        for (int i = 0; i + 1 < at.length; ++i)
            boxes[i] = new int[] {Math.min(at[i][0], at[i + 1][0]) - 12, Math.min(at[i][1], at[i + 1][1]) - 12,
                    Math.max(at[i][0], at[i + 1][0]) + 12, Math.max(at[i][1], at[i + 1][1]) + 12};
        boxes[at.length - 1] = new int[] {at[0][0] - 20, at[0][1] - 40, at[0][0] + 20, at[0][1] + 16};
        boxes[at.length] = new int[] {at[4][0] - 20, at[4][1] - 40, at[4][0] + 20, at[4][1] + 16};
        String where = Frames.changedOnlyIn(plain, frame, w, boxes, 100);
        check(where == null, "the route's line, turns and pins where they belong and nothing elsewhere: " + where);
        compare(frame, w, h, "car_route_480x800");
        onEngine(() -> mj.StopApiEngineCC());
    }

    public static void main(String[] args) throws Exception {
        String scenario = args[0];
        golden = new File(args[1]);
        out = new File(args[2]);
        File root = new File(System.getenv("ANDROIDHOST_ROOT"));
        File moduleDir = args.length > 3 ? new File(args[3]) : new File(root, "module");
        boolean again = scenario.equals("restart");
        if (!again) Checks.deleteTree(root);
        ModuleDir.prepare(moduleDir);

        System.setProperty("zmengine.libname", "zmengine_bridge_probe");
        mj = new Mj();
        Mj.DeviceInfo info = new Mj.DeviceInfo();
        info.moduleDirectory = moduleDir.getAbsolutePath();
        mj.setDeviceInfo(info);
        Fixture fixture = again ? null : new Fixture("zmgolden");
        try {
            if (fixture != null) check(fixture.port > 0, "fixture ready");
            switch (scenario) {
                case "first": first(fixture, moduleDir); break;
                case "restart": restart(moduleDir); break;
                case "south": south(fixture); break;
                case "large": large(fixture); break;
                case "uncovered": uncovered(fixture); break;
                case "places": places(fixture); break;
                case "route": route(fixture); break;
                default: check(false, "known scenario " + scenario);
            }
        } finally {
            if (fixture != null) fixture.stop();
        }
        Checks.finish("map golden JVM test (" + scenario + ")");
        // The engine's socket thread stays attached, as in the application's
        // process, so the VM is ended here.
        System.exit(0);
    }
}
