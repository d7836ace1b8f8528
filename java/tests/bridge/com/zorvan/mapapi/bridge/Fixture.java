package com.zorvan.mapapi.bridge;

import java.io.File;
import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;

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

    /** The key lists of every map image request seen so far. */
    List<String[]> imageRequests() throws Exception {
        List<String[]> out = new ArrayList<>();
        if (!log.exists()) return out;
        String text = new String(Files.readAllBytes(log.toPath()), StandardCharsets.ISO_8859_1);
        for (String line : text.split("\r?\n")) {
            if (!line.startsWith("GET ")) continue;
            String target = URLDecoder.decode(line, StandardCharsets.UTF_8);
            int c = target.indexOf("/mapimg/");
            int keys = target.indexOf("&c=", c);
            if (c < 0 || keys < 0) continue;
            int end = target.indexOf('&', keys + 3);
            out.add(target.substring(keys + 3, end < 0 ? target.length() : end).split(","));
        }
        return out;
    }
}
