package com.quenor.android.dmclient.harness;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;

/** A peer process's output, gathered line by line while it runs. */
final class Collector {
    private final StringBuilder out = new StringBuilder();
    private final Thread reader;

    Collector(Process process) {
        reader = new Thread(() -> {
            try (BufferedReader r = new BufferedReader(
                    new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
                for (String line; (line = r.readLine()) != null;) {
                    synchronized (out) {
                        out.append(line).append('\n');
                    }
                }
            } catch (IOException e) {
                // the process has gone
            }
        });
        reader.setDaemon(true);
        reader.start();
    }

    String text() {
        synchronized (out) {
            return out.toString();
        }
    }

    /** Waits (bounded) for the last of the output once the process has ended. */
    void join(long millis) throws InterruptedException {
        reader.join(millis);
    }
}
