package com.zorvan.mapapi.demo;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

import java.io.File;

/**
 * Loads the map engine through Mj, starts it and prints what it calls back:
 * a redraw posted through Java, result notices turned into callback codes,
 * and silence once the engine is stopped and released.
 */
public final class EngineDemo {
    private static void step(Mj mj, String what, Runnable r) throws InterruptedException {
        System.out.println("  " + what);
        r.run();
        mj.drainEngineThread(2000);
    }

    /** What a callback tells the application, in words. */
    static String meaning(int code, int a, int b) {
        switch (code) {
        case 9:
            return "a frame was drawn and copied into the frame array: show it";
        case 10001:
            return "results of result type " + b + (b == 11 ? " (the POI list of a keyword search)" : "")
                    + " are ready to be read, error " + a;
        case 10005:
            return a == 200 ? "the location changed, but no position is known for it yet"
                            : "the location changed";
        case 10007:
            return "a request failed: error " + a + ", result type " + b
                    + (b == -1 && a == 2 ? " (the network could not be reached)" : "");
        default:
            return "code " + code;
        }
    }

    /** A native's answer: 1 is success for these calls, 0 failure. */
    static String status(int rc) {
        return rc + (rc == 1 ? " (done)" : " (failed)");
    }

    public static void main(String[] args) throws Exception {
        Mj mj = new Mj();
        mj.setListener((code, a, b) -> System.out.println("    callback " + code + " (" + a + ", " + b + "): " + meaning(code, a, b)));
        Mj.DeviceInfo d = new Mj.DeviceInfo();
        d.model = "host";
        d.os = "demo";
        d.screenWidth = 480;
        d.screenHeight = 800;
        d.densityX = 240;
        d.densityY = 240;
        d.moduleDirectory = args.length > 0 ? args[0] : "/tmp/zmengine-demo";
        mj.setDeviceInfo(d);

        System.out.println("  initClass (Bundle classes cached): " + status(mj.initClass(new Bundle(), 0)));
        System.out.println("  InitMapApiEngine (engine, socket thread, offline folder): " + status(mj.InitMapApiEngine()));
        String root = System.getenv("ANDROIDHOST_ROOT");
        if (root != null)
            System.out.println("  offline directory made: " + new File(root, "sdcard/ZorvanMapSdk").isDirectory());
        System.out.println("  StartApiEngineCC (messages and timers run from now on): " + status(mj.StartApiEngineCC("demo-key", null)));
        step(mj, "frame array handed over; its redraw comes back through Java:", () -> mj.renderUpdateScreen(new short[480 * 800], 480, 800));
        step(mj, "a keyword search result is ready (type 11):", () -> mj.MsgMapProc(2, 2000, 11, 0));
        step(mj, "a network failure notice:", () -> mj.MsgMapProc(2, 2000, -1, 2));
        step(mj, "the location changed:", () -> mj.MsgMapProc(2, 2004, 0, 1));
        System.out.println("  StopApiEngineCC (messages held back): " + status(mj.StopApiEngineCC()));
        step(mj, "a result while stopped (nothing follows)", () -> mj.MsgMapProc(2, 2000, 11, 0));
        mj.StartApiEngineCC("demo-key", null);
        // Releasing always answers 0; it is not a failure.
        System.out.println("  UnInitMapApiEngine (Java references and offline engines released): answered "
                + mj.UnInitMapApiEngine());
        step(mj, "a redraw after release (nothing follows)", () -> mj.MsgMapProc(2, 9, 0, 0));
        mj.shutdown();
    }
}
