package com.zorvan.mapapi.bridge;

import java.io.File;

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
