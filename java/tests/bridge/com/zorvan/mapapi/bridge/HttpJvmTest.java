package com.zorvan.mapapi.bridge;

import static com.zorvan.mapapi.bridge.Checks.check;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

import java.io.File;
import java.nio.file.Files;
import java.util.HashSet;
import java.util.Set;

/**
 * A GET through the map-service fixture in a real JVM: the socket thread's
 * events reach Java, come back through MsgMapProc to the engine's router,
 * and the socket thread attaches to the VM once and detaches before it ends.
 */
public final class HttpJvmTest {
    private static final String NATIVE_THREAD = "zmengine native";

    private static Set<Thread> nativeThreads() {
        Set<Thread> out = new HashSet<>();
        for (Thread t : Thread.getAllStackTraces().keySet())
            if (NATIVE_THREAD.equals(t.getName())) out.add(t);
        return out;
    }

    public static void main(String[] args) throws Exception {
        Fixture fixture = new Fixture("zmhttpjvm");
        try {
            final int port = fixture.port;
            check(port > 0, "fixture ready");

            System.setProperty("zmengine.libname", "zmengine_http_probe");
            Mj mj = new Mj();
            check(mj.initClass(new Bundle(), 0) == 1, "Bundle cache");
            check(mj.InitMapApiEngine() == 1, "engine up");
            check(mj.StartApiEngineCC("k", "v") == 1, "engine started");
            mj.SetProxyInfo("127.0.0.1", port);
            check(HttpProbe.startGet("gw.fixture.test", "http://svc.fixture.test/gen/50000") == 1, "GET queued");

            Set<Thread> seen = new HashSet<>();
            boolean done = false;
            for (int i = 0; i < 1000 && !done; ++i) {
                seen.addAll(nativeThreads());
                int[] ev = HttpProbe.netEvents();
                for (int k = 0; k + 2 < ev.length; k += 3) done |= ev[k] == 1003;
                if (!done) Thread.sleep(10);
            }
            int[] ev = HttpProbe.netEvents();
            int partial = 0;
            boolean routed = true;
            for (int k = 0; k + 2 < ev.length; k += 3) {
                partial += ev[k] == 1002 ? 1 : 0;
                routed &= ev[k + 1] == 9 && ev[k + 2] == 321;
            }
            check(done, "1003 came back through MsgMapProc");
            check(routed, "every event carries request type 9 and the request id");
            check(partial > 1, "several posts from the socket thread: " + partial);
            check(HttpProbe.bodyLength() == 50000, "the whole reply: " + HttpProbe.bodyLength());
            seen.addAll(nativeThreads());
            check(seen.size() == 1, "the socket thread attached once: " + seen.size());

            HttpProbe.stop();
            check(nativeThreads().isEmpty(), "the socket thread detached before it ended");
            mj.UnInitMapApiEngine();
            mj.shutdown();
        } finally {
            fixture.stop();
        }
        Checks.finish("HTTP client JVM test");
    }
}
