package com.zorvan.mapapi.bridge;

import static com.zorvan.mapapi.bridge.Checks.check;

import android.os.Bundle;
import android.os.Parcelable;

import com.zorvan.mapapi.Mj;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The Bundle commands and the result converters in a real JVM: commands as a
 * table (the search calls through a recording search control), and parsed
 * replies fetched with getNewBundle against flat tables of every key.
 * Argument: the folder of the tables (cases, replies, expected, commands).
 */
public final class BundleJvmTest {
    private static final int POI_RESULT = 11010204;
    private static final int ROUTE_RESULT = 11020204;
    private static Path dir;

    public static void main(String[] args) throws Exception {
        dir = Paths.get(args[0]);
        System.setProperty("zmengine.libname", "zmengine_bundle_probe");
        Mj mj = new Mj();
        check(mj.initClass(new Bundle(), 0) == 1, "Bundle cache");
        check(mj.sendBundle(bundle("act", 15010001)) == 0 && mj.getNewBundle(12345, 11, 0) == null,
                "before the engine exists: 0 and null");
        check(mj.InitMapApiEngine() == 1, "engine up");

        withoutControls(mj);
        utilities(mj);
        BundleProbe.installSearchDouble();
        check(mj.initSearchCC() == 1, "the recording search control is the search engine");
        check(mj.getNewBundle(POI_RESULT, 11, 0) == null, "no stored POI result: null");
        check(mj.getNewBundle(12345, 11, 0).isEmpty(), "another type: an empty Bundle");
        commands(mj);
        converters(mj);
        longList(mj);
        mapCommands(mj);

        mj.UnInitMapApiEngine();
        mj.shutdown();
        Checks.finish("Bundle JVM test");
    }

    static Bundle bundle(Object... kv) {
        Bundle b = new Bundle();
        for (int i = 0; i < kv.length; i += 2) {
            Object v = kv[i + 1];
            if (v instanceof Integer) b.putInt((String) kv[i], (Integer) v);
            else if (v instanceof String) b.putString((String) kv[i], (String) v);
            else b.putByteArray((String) kv[i], (byte[]) v);
        }
        return b;
    }

    static void withoutControls(Mj mj) {
        int[] offline = {16010100, 16010200, 16010300, 16010400, 16010500, 16011000, 16011100, 16011200, 16011300,
            16011400, 16011500};
        boolean allZero = true;
        for (int act : offline) allZero &= mj.sendBundle(bundle("act", act, "opt", 131)) == 0;
        check(allZero, "offline acts wait for the offline engine: 0");
        Bundle between = bundle("act", 16010250, "opt", 1);
        check(mj.sendBundle(between) == 0 && between.size() == 2, "an act between two offline acts: 0, untouched");
        check(mj.sendBundle(bundle("act", 99, "opt", 1)) == 0, "an unknown act: 0");
        check(mj.sendBundle(bundle("act", 11010203, "opt", 11010101, "key", "a")) == 0
                        && mj.sendBundle(bundle("act", 11020203, "opt", 11020101)) == 0,
                "searches without the search control: 0");
        Bundle map = bundle("act", 1001, "opt", 10020400, "on", 1);
        check(mj.sendBundle(map) == 0, "map commands without the map control: 0");
        Bundle r = bundle("act", 15010001);
        check(mj.sendBundle(r) == 1 && r.getInt("r") == 0 && r.containsKey("r"), "15010001 without a map: r 0");
        Bundle scr = bundle("act", 15010100, "x", 5, "y", 6);
        check(mj.sendBundle(scr) == 0 && scr.getInt("x") == 5, "screen to degrees needs the map control");
    }

    static void utilities(Mj mj) throws Exception {
        Bundle t0 = bundle("act", 15010250, "t", 0, "x", 116397000, "y", 39908000);
        check(mj.sendBundle(t0) == 1 && t0.getInt("x") == 116397000 && t0.getInt("y") == 39908000,
                "15010250 with t 0: 1, x and y as they were");
        String[] utm = lines("commands.txt").stream().filter(l -> l.startsWith("utm ")).findFirst().get()
                .split(" ");
        int x = Integer.parseInt(utm[1]), y = Integer.parseInt(utm[2]);
        int ex = Integer.parseInt(utm[4]), ey = Integer.parseInt(utm[5]);
        Bundle t2 = bundle("act", 15010250, "t", 2, "x", x, "y", y);
        check(mj.sendBundle(t2) == 1 && t2.getInt("x") == ex && t2.getInt("y") == ey,
                "t 2: the offset datum through the service's offset " + t2.getInt("x") + "," + t2.getInt("y"));
        Bundle t1 = bundle("act", 15010250, "t", 1, "x", x, "y", y);
        check(mj.sendBundle(t1) == 1 && t1.getInt("x") == ex && t1.getInt("y") == ey,
                "t 1 outside the datum's area: the fix's own degrees go on to the service's offset");
        Bundle gps = bundle("act", 15010250, "t", 1, "x", 116397000, "y", 39908000);
        Bundle gcj = bundle("act", 15010250, "t", 2, "x", 116397000, "y", 39908000);
        mj.sendBundle(gps);
        mj.sendBundle(gcj);
        int dx = Math.abs(gps.getInt("x") - gcj.getInt("x")), dy = Math.abs(gps.getInt("y") - gcj.getInt("y"));
        check(dx + dy > 100 && dx < 20000 && dy < 20000,
                "t 1 in Beijing adds the national datum's offset (" + dx + ", " + dy + " micro-degrees)");

        check(BundleProbe.offlinePermission() == 255, "permission not set at first");
        Bundle other = bundle("act", 15010900, "opt", 15010901, "state", 1);
        check(mj.sendBundle(other) == 1 && BundleProbe.offlinePermission() == 255,
                "15010900 with another opt: 1, nothing stored");
        int[][] states = {{1, 1}, {0, 0}, {-1, 255}, {7, 0}, {1, 1}};
        for (int[] s : states) {
            check(mj.sendBundle(bundle("act", 15010900, "opt", 15010902, "state", s[0])) == 1
                            && BundleProbe.offlinePermission() == s[1],
                    "state " + s[0] + " stored as " + s[1]);
        }
    }

    static List<String> lines(String name) throws Exception {
        List<String> out = new ArrayList<>();
        for (String l : Files.readAllLines(dir.resolve(name), StandardCharsets.UTF_8))
            if (!l.isEmpty()) out.add(l);
        return out;
    }

    static byte[] hex(String h) {
        byte[] b = new byte[h.length() / 2];
        for (int i = 0; i < b.length; ++i) b[i] = (byte) Integer.parseInt(h.substring(2 * i, 2 * i + 2), 16);
        return b;
    }

    static void commands(Mj mj) throws Exception {
        for (String line : lines("commands.txt")) {
            if (line.startsWith("utm ")) continue;
            String[] halves = line.split(" => ");
            Bundle b = new Bundle();
            for (String tok : halves[0].split(" ")) {
                int eq = tok.indexOf('=');
                String key = tok.substring(0, eq), value = tok.substring(eq + 1);
                if (key.equals("act") || key.equals("opt")) b.putInt(key, Integer.parseInt(value));
                else if (key.startsWith("int:")) b.putInt(key.substring(4), Integer.parseInt(value));
                else if (key.startsWith("str:")) b.putString(key.substring(4), value);
                else b.putByteArray(key.substring(4), hex(value));
            }
            int r = mj.sendBundle(b);
            String[] calls = BundleProbe.takeCalls();
            if (halves[1].equals("-")) {
                check(r == 0 && calls.length == 0, "no search call, 0: " + halves[0]);
            } else {
                check(r == 1 && calls.length == 1 && sameCall(calls[0], halves[1]),
                        "call " + Arrays.toString(calls) + " for " + halves[0]);
            }
        }
    }

    // Numbers with a fraction may differ in their last bits.
    static boolean sameCall(String got, String want) {
        String[] g = got.split("[ ,()]+"), w = want.split("[ ,()]+");
        if (g.length != w.length) return false;
        for (int i = 0; i < g.length; ++i) {
            if (g[i].equals(w[i])) continue;
            if (!g[i].contains(".") || !w[i].contains(".")) return false;
            try {
                if (Math.abs(Double.parseDouble(g[i]) - Double.parseDouble(w[i])) > 1e-4) return false;
            } catch (NumberFormatException e) {
                return false;
            }
        }
        return true;
    }

    static void flatten(String pre, Bundle b, List<String> out) {
        List<String> keys = new ArrayList<>(b.keySet());
        Collections.sort(keys);
        for (String k : keys) {
            Object v = b.get(k);
            String p = pre + k;
            if (v instanceof Integer) out.add(p + " int " + v);
            else if (v instanceof String) out.add(p + " str " + v);
            else if (v instanceof int[]) {
                StringBuilder s = new StringBuilder();
                for (int x : (int[]) v) s.append(s.length() > 0 ? "," : "").append(x);
                out.add(p + " int[] " + s);
            } else if (v instanceof String[]) out.add(p + " str[] " + String.join("|", (String[]) v));
            else if (v instanceof Parcelable[]) {
                Parcelable[] a = (Parcelable[]) v;
                out.add(p + " bundle[] " + a.length);
                for (int i = 0; i < a.length; ++i) {
                    if (a[i] == null) out.add(p + "[" + i + "] null -");
                    else flatten(p + "[" + i + "].", (Bundle) a[i], out);
                }
            } else out.add(p + " unexpected " + (v == null ? "null" : v.getClass().getName()));
        }
    }

    static Map<String, String> byPath(List<String> lines) {
        Map<String, String> m = new LinkedHashMap<>();
        for (String l : lines) {
            int sp = l.indexOf(' ');
            m.put(l.substring(0, sp), l.substring(sp + 1));
        }
        return m;
    }

    static void compare(String name, Bundle b, List<String> expected) {
        List<String> got = new ArrayList<>();
        flatten("", b, got);
        Map<String, String> actual = byPath(got);
        List<String> wrong = new ArrayList<>();
        for (Map.Entry<String, String> e : byPath(expected).entrySet()) {
            String have = actual.remove(e.getKey());
            String want = e.getValue();
            if (want.equals("opt -")) continue;
            boolean any = want.endsWith(" *");
            if (have == null || (any ? !have.startsWith(want.substring(0, want.length() - 1)) : !have.equals(want)))
                wrong.add(e.getKey() + ": want " + want + ", got " + have);
        }
        for (Map.Entry<String, String> e : actual.entrySet()) wrong.add(e.getKey() + ": unexpected " + e.getValue());
        check(wrong.isEmpty(), name + ": every key with its type and value " + wrong);
    }

    static int fetchType(int resultType) {
        return resultType == 14 || resultType == 20 || resultType == 23 || resultType == 31 ? ROUTE_RESULT
                                                                                             : POI_RESULT;
    }

    static void converters(Mj mj) throws Exception {
        for (String c : lines("cases.txt")) {
            String[] f = c.split(" ");
            String name = f[0];
            int type = Integer.parseInt(f[1]), page = Integer.parseInt(f[2]), parsed = Integer.parseInt(f[3]);
            byte[] reply = Files.readAllBytes(dir.resolve("replies").resolve(name + ".json"));
            check(BundleProbe.storeReply(type, reply, page) == parsed, name + ": the reply parses");
            Bundle b = mj.getNewBundle(fetchType(type), type, 0);
            check(b != null, name + ": a Bundle");
            if (b != null) compare(name, b, lines("expected/" + name + ".txt"));
            Bundle wrong = mj.getNewBundle(fetchType(type) == POI_RESULT ? ROUTE_RESULT : POI_RESULT, type, 0);
            check(wrong != null && wrong.isEmpty(), name + ": the other converter has no section for it: empty");
        }
    }

    static int send(Mj mj, Bundle b) throws InterruptedException {
        final int[] r = new int[1];
        mj.runOnEngineThread(() -> r[0] = mj.sendBundle(b));
        if (!mj.drainEngineThread(5000)) check(false, "the engine thread keeps up");
        return r[0];
    }

    static int[] toDegrees(Mj mj, int x, int y) throws InterruptedException {
        Bundle b = bundle("act", 15010100, "x", x, "y", y);
        check(send(mj, b) == 1, "screen to degrees: 1");
        return new int[] {b.getInt("x"), b.getInt("y")};
    }

    static int[] centre(Mj mj) throws InterruptedException {
        final Bundle[] b = new Bundle[1];
        mj.runOnEngineThread(() -> b[0] = mj.GetMapStatus());
        if (!mj.drainEngineThread(5000)) check(false, "the engine thread keeps up");
        return new int[] {b[0].getInt("x"), b[0].getInt("y")};
    }

    static boolean near(int[] a, int[] b, int tolerance) {
        return Math.abs(a[0] - b[0]) <= tolerance && Math.abs(a[1] - b[1]) <= tolerance;
    }

    // With a map control: the screen and degree conversions and the zoom
    // about a screen point with its move.
    static void mapCommands(Mj mj) throws Exception {
        final int[] r = new int[1];
        mj.runOnEngineThread(() -> r[0] = mj.InitMapControlCC(480, 800));
        if (!mj.drainEngineThread(5000)) check(false, "the engine thread keeps up");
        check(r[0] == 1, "map control for 480 x 800");
        int[][] points = {{240, 400}, {100, 700}, {479, 0}};
        for (int[] p : points) {
            int[] d = toDegrees(mj, p[0], p[1]);
            Bundle back = bundle("act", 15010200, "x", d[0], "y", d[1]);
            check(send(mj, back) == 1 && near(new int[] {back.getInt("x"), back.getInt("y")}, p, 1),
                    "15010100 then 15010200 gives back (" + p[0] + ", " + p[1] + ") within a pixel: "
                            + back.getInt("x") + ", " + back.getInt("y"));
        }
        int[] c = centre(mj);
        check(near(toDegrees(mj, 240, 400), c, 20), "the screen centre is the view's centre");

        int[] left = toDegrees(mj, 140, 400);
        check(send(mj, bundle("act", 1001, "opt", 10020600, "x", 240, "y", 400, "dx", 100, "dy", 0)) == 1,
                "10020600: 1");
        check(near(centre(mj), left, 20), "a move by dx 100 pixels: the point 100 pixels left is the centre");

        int[] right = toDegrees(mj, 340, 400);
        int before = toDegrees(mj, 440, 400)[0] - right[0];
        check(send(mj, bundle("act", 1001, "opt", 10020600, "x", 340, "y", 400, "level", 1)) == 1,
                "10020600 with a level: 1");
        int[] now = centre(mj);
        int after = toDegrees(mj, 340, 400)[0] - now[0];
        check(near(now, right, 20), "the zoom keeps the given point as the centre");
        check(Math.abs(after * 2 - before) <= 40, "one level in: 100 pixels span half the degrees (" + before
                + " -> " + after + ")");
        check(send(mj, bundle("act", 1001, "opt", 10020699)) == 0, "another map opt: 0");
    }

    static void longList(Mj mj) throws Exception {
        String[] place = lines("big_list.txt").get(0).split(" ");
        final int n = 1600;
        StringBuilder json = new StringBuilder("{\"result\":{\"type\":11,\"total\":1605},\"content\":[");
        for (int i = 0; i < n; ++i)
            json.append(i > 0 ? "," : "").append("{\"geo\":\"").append(place[0]).append("\",\"name\":\"p").append(i)
                    .append("\"}");
        json.append("]}");
        check(BundleProbe.storeReply(11, json.toString().getBytes(StandardCharsets.UTF_8), 0) == 1,
                "a 1,600-place list parses");
        Bundle b = mj.getNewBundle(POI_RESULT, 11, 0);
        String[] names = b == null ? new String[0] : b.getStringArray("aryCaption");
        int[] xs = b == null ? new int[0] : b.getIntArray("aryX");
        boolean same = xs.length == n;
        for (int v : xs) same &= v == Integer.parseInt(place[1]);
        check(names.length == n && names[n - 1].equals("p1599") && same && b.getInt("iCurrNumPois") == n
                        && b.getInt("iTotal") == 1605,
                "all 1,600 places reach Java");
    }
}
