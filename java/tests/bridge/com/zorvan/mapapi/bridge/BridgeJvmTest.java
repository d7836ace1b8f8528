package com.zorvan.mapapi.bridge;

import static com.zorvan.mapapi.bridge.Checks.check;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

import java.io.File;
import java.lang.ref.WeakReference;
import java.nio.file.Files;
import java.util.List;

/**
 * libzmengine.so in a real JVM: the natives before the engine exists, the
 * engine's start-up with the device information, the user-interface bus
 * turning results into callback codes, and the kept object on re-init.
 */
public final class BridgeJvmTest {
    private static final int UI = 2;

    private static String one(Recorder r, Mj mj, int message, int w, int l) {
        mj.MsgMapProc(UI, message, w, l);
        return Recorder.show(r.take());
    }

    private static WeakReference<Mj> initOnThrowaway() {
        Mj other = new Mj();
        other.InitMapApiEngine();
        other.shutdown();
        return new WeakReference<>(other);
    }

    public static void main(String[] args) throws Exception {
        File root = new File(System.getenv("ANDROIDHOST_ROOT"));
        Checks.deleteTree(root);
        File offline = new File(root, "sdcard/ZorvanMapSdk");
        Mj mj = new Mj();
        Recorder rec = new Recorder();
        mj.setListener(rec);

        // Before InitMapApiEngine every native that needs the engine gives 0 or null.
        check(mj.StartApiEngineCC("k", null) == 0, "StartApiEngineCC before init gives 0");
        check(mj.StopApiEngineCC() == 0, "StopApiEngineCC before init gives 0");
        check(mj.SetCacheDirectoryCC("/x") == 0, "SetCacheDirectoryCC before init gives 0");
        check(mj.InitMapControlCC(480, 800) == 0, "InitMapControlCC before init gives 0");
        check(mj.MsgMapProc(UI, 9, 0, 0) == 0, "MsgMapProc before init gives 0");
        check(mj.sendBundle(new Bundle()) == 0, "sendBundle before init gives 0");
        check(mj.getNewBundle(11010204, 11, 0) == null, "getNewBundle before init gives null");
        check(mj.GetMapStatus() == null && mj.GetGPSStatus() == null, "status Bundles before init are null");
        check(mj.initSearchCC() == 0 && mj.InitLocationCC() == 0 && mj.initOfflineCC() == 0,
                "engine creation before init gives 0");
        check(mj.MapProc(4098, 1, 1) == 0, "MapProc before init gives 0");
        mj.SetProxyInfo("proxy.example", 8080);
        mj.SetProxyInfo(null, 80);
        mj.UpdataGPS(1, 2, 3, 4, 5, 6);
        check(rec.take().isEmpty(), "nothing calls back before init");
        check(mj.initClass(new Bundle(), 1) == 0, "initClass with a non-zero flag gives 0");

        File tmp = Files.createTempDirectory("zmbridge").toFile();
        try {
            Mj.DeviceInfo d = new Mj.DeviceInfo();
            d.imei = "350000000000001";
            d.model = "model";
            d.screenWidth = 480;
            d.screenHeight = 800;
            d.moduleDirectory = tmp.getPath() + "/data/maps";
            mj.setDeviceInfo(d);
            File dataDir = new File(tmp, "data/maps");

            check(mj.initClass(new Bundle(), 0) == 1, "initClass finds all 18 Bundle methods");
            check(mj.InitMapApiEngine() == 1, "InitMapApiEngine gives 1");
            check(dataDir.isDirectory(), "the module directory from Mj.DeviceInfo was read (and created)");
            check(offline.isDirectory(), "the offline directory was created under ANDROIDHOST_ROOT");
            check(rec.take().isEmpty(), "start-up calls nothing back");

            Checks.deleteTree(dataDir);
            Checks.deleteTree(offline);
            check(mj.InitMapApiEngine() == 1, "a second InitMapApiEngine gives 1");
            check(!dataDir.exists() && !offline.exists(), "a second InitMapApiEngine creates nothing");

            // Released on replacement: a throwaway object kept by init is collectable once replaced.
            WeakReference<Mj> gone = initOnThrowaway();
            check(mj.InitMapApiEngine() == 1, "init on the real object again");
            for (int i = 0; i < 50 && gone.get() != null; ++i) {
                System.gc();
                Thread.sleep(10);
            }
            check(gone.get() == null, "the replaced Mj object is no longer held by the engine");

            check(mj.SetCacheDirectoryCC(tmp.getPath() + "\\cache") == 1, "SetCacheDirectoryCC gives 1");
            check(mj.InitMapControlCC(0, 480) == 0, "InitMapControlCC(0, 480) gives 0");
            check(mj.MapProc(4098, 1, 1) == 0, "MapProc without a map control gives 0");

            // Stopped until StartApiEngineCC: nothing is delivered.
            check(one(rec, mj, 9, 1, 2).isEmpty(), "no redraw before StartApiEngineCC");
            check(mj.StartApiEngineCC(null, null) == 0, "StartApiEngineCC without a first text gives 0");
            check(mj.StartApiEngineCC("key", null) == 1, "StartApiEngineCC gives 1");
            check(one(rec, mj, 9, 1, 2).equals("(9,1,2)"), "a redraw without a window still calls back with 9");

            final int[][] table = {
                // message, wparam, lparam, then the expected callback
                {2000, 4, 0, 10007, 100, -1}, {2000, 14, 13, 10002, 100, 14}, {2000, 14, 3, 10002, 3, 14},
                {2000, -1, 2, 10007, 2, -1}, {2000, 2, 0, 10000, 0, 2}, {2000, 7, 11, 10001, 100, 7},
                {2000, 11, 12, 10001, 100, 11}, {2000, 12, 0, 10001, 0, 12}, {2000, 18, 0, 10000, 0, 18},
                {2000, 20, 14, 10003, 100, 20}, {2000, 21, 0, 10001, 0, 21}, {2000, 23, 0, 10011, 0, 23},
                {2000, 26, 0, 10000, 0, 26}, {2000, 31, 101, 10004, 101, 31}, {2000, 35, 0, 10010, 0, 35},
                {2000, 44, 102, 10006, 102, 44}, {2000, 45, 0, 10001, 0, 45}, {2000, 507, 0, 10012, 0, 507},
                {2000, 6, 0, 10007, 100, -1}, {2000, 33, 3, 10007, 100, -1}, {2000, 500, 0, 10007, 100, -1},
                {2000, 510, 0, 10007, 100, -1}, {2000, 9999, 0, 10007, 100, -1}, {2000, -1, 11, 10007, 100, -1},
                {2004, 0, 201, 10005, 200, 0}, {2004, 0, 0, 10005, 0, 0}, {2004, 5, -1, 10005, 200, 0},
                {8020, 3, 4, 8020, 3, 4}, {65289, 4, 1101, 10013, 4, 1101},
            };
            for (int[] t : table) {
                String got = one(rec, mj, t[0], t[1], t[2]);
                String want = "(" + t[3] + "," + t[4] + "," + t[5] + ")";
                check(got.equals(want), "UI " + t[0] + " (" + t[1] + "," + t[2] + ") gives " + want + " (" + got + ")");
            }
            for (int m : new int[] {2002, 8009, 8011, 8008, 8015, 8016, 4711}) {
                check(one(rec, mj, m, 1, 1).isEmpty(), "UI message " + m + " does not reach Java");
            }
            check(mj.MsgMapProc(1, 8, 1000, 0) == 1 && rec.take().isEmpty(), "engine timer without engines is quiet");

            // A posted redraw travels out through Java and back on the engine thread.
            short[] frame = new short[16];
            mj.renderUpdateScreen(frame, 4, 4);
            mj.drainEngineThread(2000);
            check(Recorder.show(rec.take()).equals("(9,0,0)"), "renderUpdateScreen posts a redraw that comes back");

            check(mj.StopApiEngineCC() == 1, "StopApiEngineCC gives 1");
            check(one(rec, mj, 2000, 2, 0).isEmpty(), "nothing is delivered after StopApiEngineCC");
            mj.renderUpdateScreen(frame, 4, 4);
            mj.drainEngineThread(2000);
            check(rec.take().isEmpty(), "posts are dropped after StopApiEngineCC");

            check(mj.StartApiEngineCC("key", "second") == 1, "restart");
            check(mj.UnInitMapApiEngine() == 0, "UnInitMapApiEngine gives 0");
            check(one(rec, mj, 9, 0, 0).isEmpty(), "no callback after UnInitMapApiEngine");
            List<int[]> left = rec.take();
            check(left.isEmpty(), "nothing left over " + Recorder.show(left));
        } finally {
            Checks.deleteTree(tmp);
        }
        mj.shutdown();
        Checks.finish("bridge JVM test");
    }
}
