package com.zorvan.mapapi.bridge;

import static com.zorvan.mapapi.bridge.Checks.check;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

import java.io.File;
import java.util.Arrays;
import java.util.List;

/**
 * One map application's engine as the session tests drive it: the Mj
 * object, its callbacks and the frame array, with the waits a test needs
 * (bounded polls on the engine thread, never a bare sleep).
 */
final class Session {
    static final int GATEWAY = 0;
    static final int LOCATION = 1;
    static final int IMAGE = 2;
    static final short BACKGROUND = (short) 0xD69A;
    static final short GRID_LINE = (short) 0x8410;

    final Mj mj;
    final Recorder rec = new Recorder();
    short[] frame;
    int width;
    int height;

    Session(File moduleDir) {
        mj = new Mj();
        Mj.DeviceInfo info = new Mj.DeviceInfo();
        info.moduleDirectory = moduleDir.getAbsolutePath();
        mj.setDeviceInfo(info);
        mj.setListener(rec);
    }

    /** Runs a call on the engine thread and waits for it; its answer. */
    int onEngine(java.util.function.IntSupplier call) throws InterruptedException {
        return Checks.onEngine(mj, call);
    }

    void onEngine(Runnable r) throws InterruptedException {
        mj.runOnEngineThread(r);
        if (!mj.drainEngineThread(5000)) check(false, "the engine thread keeps up");
    }

    /**
     * The application's start: the engine with the fixture's hosts, the map
     * control of w x h with its frame array, the search and location controls
     * when asked for, then StartApiEngineCC; whether every native said 1.
     */
    boolean start(Fixture fixture, int w, int h, boolean search, boolean location) throws InterruptedException {
        return start(fixture, w, h, search, location, () -> 1);
    }

    /** As above, with the application's settings (`setup`, its answer anded in) ahead of the location control. */
    boolean start(Fixture fixture, int w, int h, boolean search, boolean location,
            java.util.function.IntSupplier setup) throws InterruptedException {
        width = w;
        height = h;
        frame = w > 0 ? new short[w * h] : null;
        final int port = fixture.port;
        return onEngine(() -> {
            BridgeProbe.setServiceHost(GATEWAY, "gw.fixture.test");
            BridgeProbe.setServiceHost(IMAGE, "img.fixture.test/mapimg/full");
            BridgeProbe.setServiceHost(LOCATION, "127.0.0.1:" + port);
            int ok = mj.initClass(new Bundle(), 0) & mj.InitMapApiEngine();
            mj.SetProxyInfo("127.0.0.1", port);
            if (frame != null) {
                ok &= mj.InitMapControlCC(width, height);
                mj.renderUpdateScreen(frame, width, height);
            }
            if (search) ok &= mj.initSearchCC();
            ok &= setup.getAsInt();
            if (location) ok &= mj.InitLocationCC();
            return ok & mj.StartApiEngineCC("key", null);
        }) == 1;
    }

    /** A new frame array of w x h for the window, as a rotation or resize gives. */
    void resize(int w, int h) throws InterruptedException {
        width = w;
        height = h;
        frame = new short[w * h];
        final short[] f = frame;
        onEngine(() -> mj.renderUpdateScreen(f, w, h));
    }

    static boolean allTiles(short[] frame) {
        for (short px : frame)
            if (px == BACKGROUND || px == GRID_LINE) return false;
        return true;
    }

    /**
     * Runs the engine's posted work until the frame (with every tile drawn,
     * when asked) has stayed the same over five polls; whether it did.
     */
    static boolean settle(Mj mj, short[] frame, boolean needAllTiles) throws InterruptedException {
        short[] last = null;
        int same = 0;
        for (int i = 0; i < 1000; ++i) {
            if (!mj.drainEngineThread(5000)) return false;
            short[] now = frame.clone();
            boolean ok = !needAllTiles || allTiles(now);
            same = ok && last != null && Arrays.equals(now, last) ? same + 1 : 0;
            if (same >= 5) return true;
            last = now;
            Thread.sleep(20);
        }
        return false;
    }

    boolean settle(boolean needAllTiles) throws InterruptedException {
        return settle(mj, frame, needAllTiles);
    }

    /** Runs the engine's posted work until the callback (code, a, b) came; null, or what came instead. */
    static String awaitCallback(Mj mj, Recorder rec, int code, int a, int b) throws InterruptedException {
        StringBuilder seen = new StringBuilder();
        for (int i = 0; i < 500; ++i) {
            if (!mj.drainEngineThread(5000)) break;
            List<int[]> calls = rec.take();
            seen.append(Recorder.show(calls));
            for (int[] c : calls)
                if (c[0] == code && c[1] == a && c[2] == b) return null;
            Thread.sleep(10);
        }
        return seen.toString();
    }

    String awaitCallback(int code, int a, int b) throws InterruptedException {
        return awaitCallback(mj, rec, code, a, b);
    }

    /** Writes the frame and compares it with its golden PNG. */
    void compare(File golden, File out, String name) throws Exception {
        String diff = Frames.compare(frame, width, height, golden, out, name);
        check(diff == null, name + " matches its golden PNG" + (diff == null ? "" : ": " + diff));
    }

    /** A new Bundle of the cached kind, sent; the native's answer. */
    int send(Bundle b) throws InterruptedException {
        return onEngine(() -> mj.sendBundle(b));
    }

    Bundle result(int type, int resultType) throws InterruptedException {
        final Bundle[] got = new Bundle[1];
        onEngine(() -> (got[0] = mj.getNewBundle(type, resultType, 0)) == null ? 0 : 1);
        return got[0];
    }

    /** The screen point of degrees × 1e6 (Bundle act 15010200). */
    int[] toScreen(int x, int y) throws InterruptedException {
        Bundle b = new Bundle();
        b.putInt("act", 15010200);
        b.putInt("x", x);
        b.putInt("y", y);
        check(send(b) == 1, "degrees to screen: 1");
        return new int[] {b.getInt("x"), b.getInt("y")};
    }

    int[] centre() throws InterruptedException {
        final Bundle[] b = new Bundle[1];
        onEngine(() -> (b[0] = mj.GetMapStatus()) == null ? 0 : 1);
        return b[0] == null ? null : new int[] {b[0].getInt("x"), b[0].getInt("y")};
    }

    void stop() throws InterruptedException {
        onEngine(mj::StopApiEngineCC);
    }
}
