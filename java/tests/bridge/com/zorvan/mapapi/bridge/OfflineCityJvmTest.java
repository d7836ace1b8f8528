package com.zorvan.mapapi.bridge;

import static com.zorvan.mapapi.bridge.Checks.check;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * An offline city as a map application handles it, through the natives of Mj
 * against the map-service fixture. Arguments: the scenario ("download", or
 * "restart" for the second VM), the golden folder, the folder frames go to.
 *
 *   download  city 131 (base-11 region 395_147) whose region file an earlier
 *             run left without its last 100 tiles: started with sendBundle,
 *             held by the download permission 0 and resumed by 1, fetched in
 *             batches of at most 10 tiles of level 17, its progress and
 *             completion read back; the fixture is stopped and a second VM
 *             ("restart") draws the city's last tiles from the region file
 *             alone (golden frame); then a city folder copied to the card is
 *             imported (16011500) and city 131 deleted with its file.
 *
 * The whole-city download (550 batches) is the grid downloader's own test;
 * here the engine's wiring is what is tried, so only the tail of the city is
 * left to fetch.
 */
public final class OfflineCityJvmTest {
    private static final int GATEWAY = 0;
    private static final int IMAGE = 2;
    private static final int CALLBACK_OFFLINE = 10013;
    private static final int CITY = 131;
    private static final int REGION_X = 395, REGION_Y = 147;
    private static final int LEFT = 100;
    private static final short BACKGROUND = (short) 0xD69A;
    private static final short GRID_LINE = (short) 0x8410;

    private static Mj mj;
    private static Recorder rec;
    private static final List<int[]> calls = new ArrayList<>();

    static int onEngine(java.util.function.IntSupplier call) throws InterruptedException {
        return Checks.onEngine(mj, call);
    }

    static void write(File f, byte[] bytes) throws Exception {
        f.getParentFile().mkdirs();
        Files.write(f.toPath(), bytes);
    }

    static void write(File f, String text) throws Exception {
        write(f, text.getBytes(StandardCharsets.ISO_8859_1));
    }

    static Bundle act(int act, int opt) throws InterruptedException {
        Bundle b = new Bundle();
        b.putInt("act", act);
        b.putInt("opt", opt);
        b.putInt("result", onEngine(() -> mj.sendBundle(b)));
        return b;
    }

    static int permission(int state) throws InterruptedException {
        Bundle b = new Bundle();
        b.putInt("act", 15010900);
        b.putInt("opt", 15010902);
        b.putInt("state", state);
        return onEngine(() -> mj.sendBundle(b));
    }

    /** A record of OfflineUpdate.dat (side "l" or "s"), or of a descriptor. */
    static String side(String side, int id, String grid, int state, int ratio) {
        return "\"" + side + "i\":\"" + id + "\",\"" + side + "n\":\"city" + id + "\",\"" + side + "r\":" + ratio
                + ",\"" + side + "u\":500,\"" + side + "l\":" + state + ",\"" + side + "x\":12958162,\"" + side
                + "y\":4825907,\"" + side + "dv\":\"3\",\"" + side + "mv\":\"4\",\"" + side + "b\":\"11\",\"" + side
                + "s\":\"11\",\"" + side + "e\":\"17\",\"" + side + "cv\":\"5\",\"" + side + "t\":[{\"d\":\"" + grid
                + "\"}]";
    }

    static void collect() {
        calls.addAll(rec.take());
    }

    static boolean called(int code, int a, int b) {
        collect();
        for (int[] c : calls)
            if (c[0] == code && c[1] == a && (b == Integer.MIN_VALUE || c[2] == b)) return true;
        return false;
    }

    /** The tile keys of every offline batch (level 17 of the city's region) seen so far. */
    static List<String[]> offlineBatches(Fixture fixture) throws Exception {
        List<String[]> out = new ArrayList<>();
        for (String[] keys : fixture.imageRequests()) {
            int x = Integer.parseInt(keys[0].split("_")[0]);
            if (x >= REGION_X * 64 && x < REGION_X * 64 + 64) out.add(keys);
        }
        return out;
    }

    static byte[] png(int rgb) throws Exception {
        BufferedImage img = new BufferedImage(256, 256, BufferedImage.TYPE_INT_RGB);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) img.setRGB(x, y, rgb);
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        javax.imageio.ImageIO.write(img, "png", out);
        return out.toByteArray();
    }

    static String md5Hex(byte[] b, int from, int n) throws Exception {
        MessageDigest md = MessageDigest.getInstance("MD5");
        md.update(b, from, n);
        StringBuilder s = new StringBuilder();
        for (byte x : md.digest()) s.append(String.format("%02x", x));
        return s.toString();
    }

    private static void download(File root, File golden, File out) throws Exception {
        File device = new File(root, "sdcard/ZorvanMapSdk");
        File module = ModuleDir.prepare(new File(root, "module"));
        write(new File(device, "OfflineUpdate.dat"),
                "[{" + side("l", CITY, REGION_X + "_" + REGION_Y, 0, 0) + ","
                        + side("s", CITY, REGION_X + "_" + REGION_Y, 0, 0) + "}]");
        Fixture fixture = new Fixture("zmolcity");
        File region = new File(device, "data/39_14/395_147.dat");
        try {
            check(fixture.port > 0, "fixture ready");
            Mj.DeviceInfo info = new Mj.DeviceInfo();
            info.moduleDirectory = module.getAbsolutePath();
            mj.setDeviceInfo(info);
            final int port = fixture.port;
            final short[] frame = new short[480 * 800];
            int up = onEngine(() -> {
                BridgeProbe.setServiceHost(GATEWAY, "gw.fixture.test");
                BridgeProbe.setServiceHost(IMAGE, "img.fixture.test/mapimg/full");
                int ok = mj.initClass(new Bundle(), 0) & mj.InitMapApiEngine();
                mj.SetProxyInfo("127.0.0.1", port);
                ok &= mj.InitMapControlCC(480, 800);
                mj.renderUpdateScreen(frame, 480, 800);
                return ok & mj.initOfflineCC() & mj.StartApiEngineCC("key", null);
            });
            check(up == 1, "engine, map control and offline engines up");
            byte[] tile = png(0x6088C0);
            int filled = onEngine(() -> BridgeProbe.fillRegion(device.getPath() + "/", REGION_X, REGION_Y, LEFT, tile));
            check(filled == 5461 - LEFT, "the region file holds all but the last " + LEFT + " tiles: " + filled);

            // Permission 0: the city starts (8013 reaches the downloader, which
            // reports it downloading) but no tile is asked for.
            check(permission(0) == 1, "download permission 0: 1");
            check(act(16010100, CITY).getInt("result") == 1, "start city 131: 1");
            int state = -1;
            for (int i = 0; i < 500 && state != 1; ++i) {
                mj.drainEngineThread(5000);
                state = act(16010500, CITY).getInt("state");
                if (state != 1) Thread.sleep(10);
            }
            check(state == 1, "the downloader took city 131: state 1");
            check(called(Mj.CALLBACK_SET_TIMER, 1005, 8000), "the watchdog timer 1005 runs at 8000 ms");
            for (int i = 0; i < 20; ++i) {
                mj.drainEngineThread(5000);
                Thread.sleep(10);
            }
            check(offlineBatches(fixture).isEmpty(), "without the permission no offline tile is asked for");

            // Permission 1 (command 12): the download resumes where the file ends.
            check(permission(1) == 1, "download permission 1: 1");
            List<Integer> ratios = new ArrayList<>();
            Bundle one = null;
            for (int i = 0; i < 3000; ++i) {
                mj.drainEngineThread(5000);
                one = act(16010500, CITY);
                int r = one.getInt("ratio");
                if (ratios.isEmpty() || ratios.get(ratios.size() - 1) != r) ratios.add(r);
                if (one.getInt("state") == 4) break;
                Thread.sleep(10);
            }
            check(one != null && one.getInt("state") == 4 && one.getInt("ratio") == 10000,
                    "city 131 complete at 10000: progress " + ratios);
            boolean rising = ratios.size() >= 3 && ratios.get(0) < ratios.get(ratios.size() - 1);
            for (int i = 1; i < ratios.size(); ++i) rising &= ratios.get(i) >= ratios.get(i - 1);
            check(rising && ratios.contains(5361 * 10000 / 5461), "progress rises from 9816 in 1/100 %: " + ratios);
            check(called(CALLBACK_OFFLINE, 0, CITY), "Java heard the record change (10013, 0, 131)");
            check(called(Mj.CALLBACK_KILL_TIMER, 1005, Integer.MIN_VALUE), "the watchdog stopped with the city");

            List<String[]> batches = offlineBatches(fixture);
            Set<String> keys = new HashSet<>();
            boolean small = !batches.isEmpty();
            for (String[] b : batches) {
                small &= b.length <= 10;
                keys.addAll(Arrays.asList(b));
            }
            check(small && batches.size() >= 10, "offline batches of at most 10 tiles: " + batches.size());
            check(!batches.isEmpty() && batches.get(0)[0].equals("25342_9436"),
                    "the first batch starts at the file's first missing tile 25342_9436");
            boolean inRegion = keys.size() == LEFT;
            for (String k : keys) {
                String[] xy = k.split("_");
                int x = Integer.parseInt(xy[0]), y = Integer.parseInt(xy[1]);
                inRegion &= x >= REGION_X * 64 + 62 && x < REGION_X * 64 + 64 && y >= REGION_Y * 64
                        && y < REGION_Y * 64 + 64;
            }
            check(inRegion, "the " + LEFT + " missing tiles of level 17 were asked for: " + keys.size());

            // No service: a second VM draws the city from its region file; the
            // map view's own tile cache is removed so nothing else can stand in.
            fixture.stop();
            onEngine(mj::StopApiEngineCC);
            for (String f : new String[] {"Grid.ca", "Data.Index"}) new File(module, f).delete();
            int restarted = Checks.secondVm(OfflineCityJvmTest.class, "restart", golden.getPath(), out.getPath());
            check(restarted == 0, "after a restart without the service the city is drawn from its file");
            onEngine(() -> mj.StartApiEngineCC("key", null));

            importFolder(root);

            // Delete: the removal reaches the downloader (8013, 3), which
            // deletes the file no other city counts.
            check(region.isFile(), "the region file is there before the delete");
            check(act(16010300, CITY).getInt("result") == 1, "remove city 131: 1");
            for (int i = 0; i < 500 && region.exists(); ++i) {
                mj.drainEngineThread(5000);
                Thread.sleep(10);
            }
            check(!region.exists(), "the region file of city 131 was deleted");
            check(act(16010500, CITY).getInt("result") == 0, "city 131 is gone");
            check(new File(device, "data/4_3/40_30.dat").isFile(), "the imported city's file stays");
            onEngine(mj::StopApiEngineCC);
        } finally {
            fixture.stop();
        }
    }

    /** A city folder under the card's Mapdata: descriptor, checksums, one region file. */
    private static void importFolder(File root) throws Exception {
        File mapdata = new File(root, "sdcard/ZorvanMapSdk/Mapdata");
        byte[] region = new byte[3000];
        for (int i = 0; i < region.length; ++i) region[i] = (byte) (i * 7 + i / 251);
        write(new File(mapdata, "4_3/40_30.map"), region);
        write(new File(mapdata, "city289.cfg"), "[{" + side("l", 289, "40_30", 4, 100) + ","
                + side("s", 289, "40_30", 4, 100) + "}]");
        write(new File(mapdata, "city289.chk"), "[{\"size\":" + region.length + ",\"name\":\"40_30.map\",\"smd5\":\""
                + md5Hex(region, 0, 1024) + "\",\"emd5\":\"" + md5Hex(region, region.length - 1024, 1024).toUpperCase()
                + "\"}]");
        Bundle scan = act(16011500, 0);
        check(scan.getInt("result") == 1 && scan.getInt("num") == 1, "the folder import took one city: "
                + scan.getInt("num"));
        check(called(CALLBACK_OFFLINE, 6, 1), "Java heard the folder import's count (10013, 6, 1)");
        File dat = new File(root, "sdcard/ZorvanMapSdk/data/4_3/40_30.dat");
        check(dat.isFile() && Arrays.equals(Files.readAllBytes(dat.toPath()), region),
                "the region file moved to data/4_3/40_30.dat unchanged");
        check(!new File(mapdata, "city289.cfg").exists(), "the imported descriptor was deleted");
        Bundle city = act(16010500, 289);
        check(city.getInt("result") == 1 && "city289".equals(city.getString("name")), "city 289 is recorded");
        check(act(16011500, 0).getInt("num") == 0, "a second scan finds nothing new");
    }

    private static boolean allTiles(short[] frame) {
        for (short px : frame)
            if (px == BACKGROUND || px == GRID_LINE) return false;
        return true;
    }

    private static void restart(File root, File golden, File out) throws Exception {
        final int w = 480, h = 800;
        short[] frame = new short[w * h];
        rec = new Recorder();
        mj.setListener(rec);
        Mj.DeviceInfo info = new Mj.DeviceInfo();
        info.moduleDirectory = new File(root, "module").getAbsolutePath();
        mj.setDeviceInfo(info);
        int up = onEngine(() -> {
            int ok = mj.initClass(new Bundle(), 0) & mj.InitMapApiEngine();
            // Port 9 on loopback: nothing answers.
            mj.SetProxyInfo("127.0.0.1", 9);
            ok &= mj.InitMapControlCC(w, h);
            mj.renderUpdateScreen(frame, w, h);
            return ok & mj.StartApiEngineCC("key", null);
        });
        check(up == 1, "the engine starts again without the service");
        onEngine(() -> mj.MapProc(4098, 17, 0));
        // The city's last two columns of level 17 at the screen's centre: the
        // screen point of that map point, in degrees, is where the map moves.
        final int units = 2, cx = 12958162, cy = 4825907;
        final int tx = (REGION_X * 64 + 63) * 512, ty = (REGION_Y * 64 + 52) * 512;
        Bundle where = new Bundle();
        where.putInt("act", 15010100);
        where.putInt("opt", 0);
        where.putInt("x", w / 2 + (tx - cx) / units);
        where.putInt("y", h / 2 - (ty - cy) / units);
        check(onEngine(() -> mj.sendBundle(where)) == 1, "screen point to degrees: 1");
        onEngine(() -> mj.MapProc(4102, where.getInt("x"), where.getInt("y")));
        short[] last = null;
        int same = 0;
        for (int i = 0; i < 1000 && same < 5; ++i) {
            mj.drainEngineThread(5000);
            short[] now = frame.clone();
            same = allTiles(now) && last != null && Arrays.equals(now, last) ? same + 1 : 0;
            last = now;
            Thread.sleep(20);
        }
        check(same >= 5, "every tile of the view is drawn from the region file");
        String diff = Frames.compare(frame, w, h, golden, out, "offline_city_480x800");
        check(diff == null, "offline_city_480x800 matches its golden PNG" + (diff == null ? "" : ": " + diff));
        onEngine(mj::StopApiEngineCC);
    }

    public static void main(String[] args) throws Exception {
        String scenario = args[0];
        File golden = new File(args[1]);
        File out = new File(args[2]);
        File root = new File(System.getenv("ANDROIDHOST_ROOT"));
        System.setProperty("zmengine.libname", "zmengine_bridge_probe");
        mj = new Mj();
        rec = new Recorder();
        mj.setListener(rec);
        if (scenario.equals("restart")) {
            restart(root, golden, out);
        } else {
            Checks.deleteTree(root);
            try {
                download(root, golden, out);
            } finally {
                Checks.deleteTree(root);
            }
        }
        Checks.finish("offline city JVM test (" + scenario + ")");
        // The engine's socket thread stays attached, as in the application's
        // process, so the VM is ended here.
        System.exit(0);
    }
}
