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

    /**
     * Runs main of the class in a second VM of this one's kind (-Xcheck:jni,
     * the same library path and class path) with the arguments; its exit status.
     */
    static int secondVm(Class<?> main, String... args) throws Exception {
        java.util.List<String> cmd = new java.util.ArrayList<>();
        cmd.add(new File(System.getProperty("java.home"), "bin/java").getPath());
        cmd.add("-Xcheck:jni");
        cmd.add("-Djava.library.path=" + System.getProperty("java.library.path"));
        cmd.add("-cp");
        cmd.add(System.getProperty("java.class.path"));
        cmd.add(main.getName());
        cmd.addAll(java.util.Arrays.asList(args));
        return new ProcessBuilder(cmd).inheritIO().start().waitFor();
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
