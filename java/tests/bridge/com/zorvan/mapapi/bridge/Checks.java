package com.zorvan.mapapi.bridge;

import com.zorvan.mapapi.Mj;

import java.io.File;
import java.util.function.IntSupplier;

/** Counting checks shared by the bridge's JVM tests. */
final class Checks {
    private static int failures;

    private Checks() {}

    static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.err.println("FAILED: " + what);
        } else {
            System.out.println("ok: " + what);
        }
    }

    /** Runs a call on the engine thread, as Java would, and waits for it; its answer. */
    static int onEngine(Mj mj, IntSupplier call) throws InterruptedException {
        final int[] r = new int[1];
        mj.runOnEngineThread(() -> r[0] = call.getAsInt());
        check(mj.drainEngineThread(5000), "the engine thread keeps up");
        return r[0];
    }

    static void deleteTree(File f) {
        File[] children = f.listFiles();
        if (children != null)
            for (File c : children) deleteTree(c);
        f.delete();
    }

    static void finish(String name) {
        if (failures != 0) {
            System.err.println(failures + " check(s) failed");
            System.exit(1);
        }
        System.out.println(name + " passed");
    }
}
