package com.zorvan.mapapi.bridge;

import java.io.File;
import java.nio.file.Files;

/**
 * The map-service fixture (tools/mapservice) on loopback for one JVM test,
 * standing for the client gateway "gw.fixture.test:80"; its files, request
 * log and port file live in a temporary directory.
 */
final class Fixture {
    final File dir;
    final File log;
    final Process process;
    final int port;

    Fixture(String prefix) throws Exception {
        dir = Files.createTempDirectory(prefix).toFile();
        log = new File(dir, "log");
        File portFile = new File(dir, "port");
        process = new ProcessBuilder(System.getenv("ZM_PYTHON3"), System.getenv("ZM_MAPSERVICE"),
                "--root", dir.getPath(), "--log", log.getPath(),
                "--port-file", portFile.getPath(), "--gateway", "gw.fixture.test:80")
                .inheritIO().start();
        int p = 0;
        for (int i = 0; i < 1000 && p == 0; ++i) {
            if (portFile.exists()) p = Integer.parseInt(new String(Files.readAllBytes(portFile.toPath())).trim());
            else Thread.sleep(10);
        }
        port = p;
    }

    void stop() throws InterruptedException {
        process.destroy();
        process.waitFor();
        Checks.deleteTree(dir);
    }
}
