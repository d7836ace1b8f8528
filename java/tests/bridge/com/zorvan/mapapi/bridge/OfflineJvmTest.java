package com.zorvan.mapapi.bridge;

import static com.zorvan.mapapi.bridge.Checks.check;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.Arrays;
import java.util.List;

/**
 * The offline engines from Java against the map-service fixture: initOfflineCC
 * makes them, the common download engine's ticks fetch the offline version,
 * the version data set and the hot city list it finds newer; the version
 * brings the task list of the stored cities, whose newer city version reaches
 * Java as 10013 (4, 0). The offline Bundle acts read what the engine keeps,
 * also after the engines were freed and made again.
 */
public final class OfflineJvmTest {
    private static final int GATEWAY = 0;
    private static final int CALLBACK_OFFLINE = 10013;

    private static Mj mj;
    private static Recorder rec;
    private static boolean newerSeen;

    static int onEngine(java.util.function.IntSupplier call) throws InterruptedException {
        return Checks.onEngine(mj, call);
    }

    static void write(File f, String text) throws Exception {
        f.getParentFile().mkdirs();
        Files.write(f.toPath(), text.getBytes(StandardCharsets.ISO_8859_1));
    }

    static String read(File f) throws Exception {
        return f.exists() ? new String(Files.readAllBytes(f.toPath()), StandardCharsets.ISO_8859_1) : "";
    }

    /** Timer 1004 ticks (as Java's timer would send them, without the wait) until done. */
    static boolean tickUntil(java.util.function.BooleanSupplier done) throws Exception {
        for (int i = 0; i < 500; ++i) {
            for (int[] c : rec.take())
                if (c[0] == CALLBACK_OFFLINE && c[1] == 4 && c[2] == 0) newerSeen = true;
            if (done.getAsBoolean()) return true;
            onEngine(() -> mj.MsgMapProc(Mj.BUS_ENGINE, Mj.MSG_TIMER, 1004, 0));
            Thread.sleep(10);
        }
        return false;
    }

    static Bundle act(int act, int opt) throws InterruptedException {
        Bundle b = new Bundle();
        b.putInt("act", act);
        b.putInt("opt", opt);
        final int[] r = new int[1];
        r[0] = onEngine(() -> mj.sendBundle(b));
        b.putInt("result", r[0]);
        return b;
    }

    static String record(String side, String cityVersion, int state, int ratio) {
        return "\"" + side + "i\":\"131\",\"" + side + "n\":\"city\",\"" + side + "r\":" + ratio + ",\"" + side
                + "u\":500,\"" + side + "l\":" + state + ",\"" + side + "x\":12958162,\"" + side + "y\":4825907,\""
                + side + "dv\":\"3\",\"" + side + "mv\":\"4\",\"" + side + "b\":\"11\",\"" + side + "s\":\"11\",\""
                + side + "e\":\"17\",\"" + side + "cv\":\"" + cityVersion + "\",\"" + side + "t\":[{\"d\":\"12_3\"}]";
    }

    public static void main(String[] args) throws Exception {
        File root = new File(System.getenv("ANDROIDHOST_ROOT"));
        Checks.deleteTree(root);
        File device = new File(root, "sdcard/ZorvanMapSdk");
        Fixture fixture = new Fixture("zmoffline");
        try {
            check(fixture.port > 0, "fixture ready");
            // On the device: a complete city 131 at city version 1, the lists.
            write(new File(device, "OfflineUpdate.dat"),
                    "[{" + record("l", "1", 4, 10000) + "," + record("s", "1", 0, 0) + "}]");
            write(new File(device, "VerDatset.dat"),
                    "[{\"f\":\"OfflineHotcity.dat\",\"a\":\"1\"},{\"f\":\"OfflineSearch.dat\",\"a\":\"1\"}]");
            write(new File(device, "OfflineHotcity.dat"), "[{\"i\":\"1\",\"n\":\"old\",\"sl\":\"1\"}]");
            write(new File(device, "OfflineSearch.dat"), "[{\"i\":\"131\",\"n\":\"city\",\"sl\":\"500\"}]");
            // At the service: newer hot cities, version 5 of the cities, 131 at 2.
            String hot = "[{\"i\":\"131\",\"n\":\"city\",\"sl\":\"500\",\"sh\":\"900\"},"
                    + "{\"i\":\"289\",\"n\":\"port\",\"sl\":\"300\",\"sh\":\"600\"}]";
            write(new File(fixture.dir, "offline/update/OfflineHotcity.dat"), hot);
            write(new File(fixture.dir, "offline/update/VerDatset.dat"),
                    "[{\"f\":\"OfflineHotcity.dat\",\"a\":\"2\"},{\"f\":\"OfflineSearch.dat\",\"a\":\"1\"}]");
            write(new File(fixture.dir, "offline/taskcity.json"),
                    "{\"result\":{\"error\":0},\"content\":{\"version\":[{\"pic_version\":\"3\","
                            + "\"task_version\":\"4\",\"city_version\":\"5\"}]}}");
            write(new File(fixture.dir, "offline/taskcity_131.json"),
                    "{\"result\":{\"error\":0},\"content\":[{\"name\":\"city\",\"cityid\":\"131\",\"task\":\"12_3|12_4\","
                            + "\"size\":\"700\",\"center_x\":\"12958162\",\"center_y\":\"4825907\",\"l\":\"11\","
                            + "\"ls\":\"11\",\"le\":\"17\",\"cityver\":\"2\"}]}");

            System.setProperty("zmengine.libname", "zmengine_bridge_probe");
            mj = new Mj();
            rec = new Recorder();
            mj.setListener(rec);
            final int port = fixture.port;
            int up = onEngine(() -> {
                BridgeProbe.setServiceHost(GATEWAY, "gw.fixture.test");
                int ok = mj.initClass(new Bundle(), 0) & mj.InitMapApiEngine();
                mj.SetProxyInfo("127.0.0.1", port);
                return ok & mj.initOfflineCC();
            });
            check(up == 1, "engine and offline engines up");
            onEngine(() -> mj.StartApiEngineCC("key", null));

            File hotFile = new File(device, "OfflineHotcity.dat");
            check(tickUntil(() -> {
                try {
                    return newerSeen && read(hotFile).equals(hot);
                } catch (Exception e) {
                    return false;
                }
            }), "hot cities replaced and newer data announced");
            check(newerSeen, "Java heard 10013 (4, 0): newer data for city 131");
            check(read(new File(device, "VerDatset.dat")).contains("{\"f\":\"OfflineHotcity.dat\",\"a\":\"2\"}"),
                    "the version data set took the hot city list's new version");
            check(read(new File(device, "OfflineVersion.dat")).startsWith("{\"d\":\"3\",\"m\":\"4\",\"c\":\"5\"}"),
                    "the offline version was saved");

            Bundle cities = act(16011000, 0);
            check(cities.getInt("result") == 1, "hot cities: 1");
            check(Arrays.equals(cities.getStringArray("name"), new String[] {"city", "port"}),
                    "hot city names: " + Arrays.toString(cities.getStringArray("name")));
            check(Arrays.equals(cities.getIntArray("id"), new int[] {131, 289}), "hot city ids");
            check(Arrays.equals(cities.getIntArray("size"), new int[] {500, 300}), "low-density sizes");

            for (int round = 0; round < 2; ++round) {
                String when = round == 0 ? "" : " (after the engines were made again)";
                Bundle all = act(16010400, 0);
                check(all.getInt("result") == 1, "all records: 1" + when);
                check(Arrays.equals(all.getIntArray("id"), new int[] {131}), "one record, 131" + when);
                check(Arrays.equals(all.getIntArray("download"), new int[] {4}), "complete" + when);
                check(Arrays.equals(all.getIntArray("serversize"), new int[] {700}),
                        "the newer data's size: " + Arrays.toString(all.getIntArray("serversize")) + when);
                int[] x = all.getIntArray("cityptx");
                check(x != null && x.length == 1 && x[0] > 116000000 && x[0] < 117000000, "centre in degrees" + when);
                Bundle one = act(16010500, 131);
                check(one.getInt("result") == 1 && "city".equals(one.getString("name")) && one.getInt("state") == 4,
                        "one record" + when);
                check(act(16010500, 7).getInt("result") == 0, "an unknown city: 0" + when);
                check(act(16011300, 131).getInt("result") == 1, "131 is searchable" + when);
                // Made again from their files.
                onEngine(() -> {
                    mj.UnInitMapApiEngine();
                    return mj.InitMapApiEngine() & mj.initOfflineCC();
                });
            }
            check(act(16010250, 0).getInt("result") == 0, "an act between the offline acts: 0");
            Bundle search = new Bundle();
            search.putInt("act", 16011100);
            search.putString("key", "ci");
            check(onEngine(() -> mj.sendBundle(search)) == 1, "city search: 1");
            check(Arrays.equals(search.getIntArray("id"), new int[] {131}), "city search finds 131");
            check(act(16010100, 131).getInt("result") == 1, "start 131: 1");
            check(act(16010200, 131).getInt("result") == 1, "suspend 131: 1");
            check(act(16011200, 0).getInt("result") == 1, "clean: 1");
            check(act(16010400, 0).getInt("result") == 0, "no records after the clean");
            List<String> saved = Files.readAllLines(new File(device, "OfflineUpdate.dat").toPath());
            check(saved.size() == 2 && saved.get(0).equals("["), "the empty record file: " + saved);
            onEngine(mj::StopApiEngineCC);
        } finally {
            fixture.stop();
        }
        Checks.finish("offline JVM test");
        System.exit(0);
    }
}
