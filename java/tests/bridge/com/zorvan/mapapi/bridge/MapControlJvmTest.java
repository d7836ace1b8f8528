package com.zorvan.mapapi.bridge;

import static com.zorvan.mapapi.bridge.Checks.check;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

import java.io.File;
import java.util.List;

/**
 * The map control through libzmengine.so in a real JVM: creation for the
 * window, the first request and redraw at start, the view centre read back,
 * zoom and touch commands, and a fling whose steps travel out through Java
 * and come back until it comes to rest.
 */
public final class MapControlJvmTest {
    private static Mj mj;

    private static void onEngine(Runnable r) throws InterruptedException {
        mj.runOnEngineThread(r);
        if (!mj.drainEngineThread(5000)) check(false, "the engine thread keeps up");
    }

    /** Drains until posted steps stop coming back. */
    private static void settle() throws InterruptedException {
        for (int i = 0; i < 200; ++i) {
            if (!mj.drainEngineThread(5000)) check(false, "the engine thread keeps up");
        }
    }

    private static int count(List<int[]> calls, int code) {
        int n = 0;
        for (int[] c : calls) n += c[0] == code ? 1 : 0;
        return n;
    }

    private static int[] centre() {
        final Bundle[] b = new Bundle[1];
        try {
            onEngine(() -> b[0] = mj.GetMapStatus());
        } catch (InterruptedException e) {
            throw new AssertionError(e);
        }
        check(b[0] != null, "GetMapStatus gives a Bundle");
        return new int[] {b[0].getInt("x"), b[0].getInt("y")};
    }

    public static void main(String[] args) throws Exception {
        File root = new File(System.getenv("ANDROIDHOST_ROOT"));
        Checks.deleteTree(root);
        mj = new Mj();
        ModuleDir.attach(mj, root);
        Recorder rec = new Recorder();
        mj.setListener(rec);
        final int[] r = new int[1];

        check(mj.initClass(new Bundle(), 0) == 1, "initClass");
        check(mj.InitMapApiEngine() == 1, "InitMapApiEngine");
        // Tile requests go to a loopback port where nothing answers.
        mj.SetProxyInfo("127.0.0.1", 9);
        onEngine(() -> r[0] = mj.GetMapStatus() == null ? 0 : 1);
        check(r[0] == 0, "no map status without a map control");
        // Windows the engine cannot hold (more than 8192 pixels a side, or
        // none) are refused at once, before anything is made for them.
        final int[][] refused = {
            {Integer.MAX_VALUE, Integer.MAX_VALUE}, {8193, 480}, {480, 8193}, {46341, 46341}, {65535, 65535},
            {-480, -800}, {0, 800}, {Integer.MIN_VALUE, Integer.MIN_VALUE},
        };
        for (int[] size : refused) {
            onEngine(() -> r[0] = mj.InitMapControlCC(size[0], size[1]));
            check(r[0] == 0, "InitMapControlCC(" + size[0] + ", " + size[1] + ") gives 0");
        }
        onEngine(() -> r[0] = mj.GetMapStatus() == null ? 0 : 1);
        check(r[0] == 0, "a refused window makes no map control");
        onEngine(() -> r[0] = mj.InitMapControlCC(480, 800));
        check(r[0] == 1, "InitMapControlCC(480, 800) gives 1");
        rec.take();

        short[] frame = new short[480 * 800];
        onEngine(() -> mj.renderUpdateScreen(frame, 480, 800));
        onEngine(() -> r[0] = mj.StartApiEngineCC("key", null));
        check(r[0] == 1, "StartApiEngineCC");
        settle();
        check(count(rec.take(), 9) >= 1, "start draws the map and pushes a frame");
        boolean drawn = true;
        for (short px : frame) drawn &= px != 0;
        check(drawn, "every pixel of the frame array was drawn");

        // A size the engine cannot hold leaves the kept array and the window
        // as they were: the next redraw still fills the first array.
        short[] other = new short[16];
        for (int[] size : refused) onEngine(() -> mj.renderUpdateScreen(other, size[0], size[1]));
        // The largest side it takes, and back.
        short[] wide = new short[8192 * 16];
        onEngine(() -> mj.renderUpdateScreen(wide, 8192, 16));
        settle();
        boolean wideDrawn = true;
        for (short px : wide) wideDrawn &= px != 0;
        check(wideDrawn, "an 8192 x 16 window is drawn whole");
        onEngine(() -> mj.renderUpdateScreen(frame, 480, 800));
        settle();
        rec.take();
        java.util.Arrays.fill(frame, (short) 0);
        onEngine(() -> mj.renderUpdateScreen(frame, 480, 800));
        for (int[] size : refused) onEngine(() -> mj.renderUpdateScreen(other, size[0], size[1]));
        settle();
        boolean kept = true;
        for (short px : frame) kept &= px != 0;
        for (short px : other) kept &= px == 0;
        check(kept, "after refused sizes the frame still goes to the 480 x 800 array");

        int[] c = centre();
        check(Math.abs(c[0] - 116404000) < 100000 && Math.abs(c[1] - 39915000) < 100000,
                "the view starts at the built-in centre (" + c[0] + ", " + c[1] + ")");

        onEngine(() -> r[0] = mj.MapProc(4098, 14, 0));
        check(r[0] == 1, "MapProc 4098 gives 1");
        settle();
        List<int[]> zoom = rec.take();
        check(count(zoom, 505) == 1 && count(zoom, 9) >= 1, "a zoom reports level 14 and redraws "
                + Recorder.show(zoom));

        // A drag east of 60 px whose last movement of 40 px flings on.
        onEngine(() -> {
            mj.MapProc(4, 100, 400);
            mj.MapProc(3, 120, 400);
            mj.MapProc(3, 160, 400);
            mj.MapProc(5, 160, 400);
        });
        settle();
        int[] after = centre();
        check(after[0] < c[0] && Math.abs(after[1] - c[1]) < 1000, "the drag and fling moved the view west");
        List<int[]> fling = rec.take();
        check(count(fling, 9) >= 13, "every fling step redraws (" + count(fling, 9) + ")");

        // A double tap zooms in one level.
        onEngine(() -> {
            mj.MapProc(4, 240, 400);
            mj.MapProc(5, 240, 400);
            mj.MapProc(4, 250, 410);
            mj.MapProc(5, 250, 410);
        });
        settle();
        List<int[]> tap = rec.take();
        boolean to15 = false;
        for (int[] t : tap) to15 |= t[0] == 505 && t[1] == 15;
        check(to15, "a double tap zooms to level 15 " + Recorder.show(tap));

        onEngine(() -> r[0] = mj.MapProc(4711, 0, 0));
        check(r[0] == 0, "an unknown MapProc type gives 0");
        onEngine(() -> mj.StopApiEngineCC());
        mj.UnInitMapApiEngine();
        mj.shutdown();
        Checks.finish("map control JVM test");
        // The engine's socket thread stays attached after UnInitMapApiEngine,
        // as it does in the application's process, so the VM is ended here.
        System.exit(0);
    }
}
