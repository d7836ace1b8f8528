package com.quenor.android.dmclient.harness;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * The factory start for a person to watch: FactoryDemo OUTDIR runs the
 * factory-start session (Basic, plain HTTP) in the device root
 * ANDROIDHOST_ROOT, which is kept, and leaves in OUTDIR what the test DM
 * server printed (server.log) and what Java heard (java-events.log) for
 * scripts/demo to tell.
 */
public final class FactoryDemo {
    private FactoryDemo() {
    }

    public static void main(String[] args) throws Exception {
        String root = System.getenv("ANDROIDHOST_ROOT");
        Path out = Paths.get(args[0]);
        Files.createDirectories(out);
        DmJvmTest.clean(root);
        System.loadLibrary("dmtalvo");
        long t0 = System.nanoTime();
        FactoryScenario.Outcome o = FactoryScenario.run(root, "basic", false);
        long ms = (System.nanoTime() - t0) / 1_000_000;
        Files.writeString(out.resolve("server.log"), o.server);
        Files.writeString(out.resolve("java-events.log"), String.join("\n", o.events) + "\n");
        System.out.println("session " + ms + " ms");
        // The DM thread is still running; the application's process would go on.
        System.exit(DmJvmTest.failures() == 0 ? 0 : 1);
    }
}
