package com.zorvan.mapapi.bridge;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

import java.io.File;
import java.util.Arrays;

import javax.imageio.ImageIO;

/**
 * The demo's map: libzmengine draws 480 x 800 from the map-service fixture,
 * zooms in one level and both frames are left as PNG in the folder given.
 */
public final class MapDemo {
    private static Mj mj;

    /** Drains until the frame has stayed the same for five polls (at most about 20 s). */
    private static void settle(short[] frame) throws InterruptedException {
        short[] last = null;
        for (int i = 0, same = 0; i < 1000 && same < 50; ++i) {
            mj.drainEngineThread(5000);
            short[] now = frame.clone();
            same = last != null && Arrays.equals(now, last) ? same + 1 : 0;
            last = now;
            Thread.sleep(20);
        }
    }

    public static void main(String[] args) throws Exception {
        File out = new File(args[0]);
        out.mkdirs();
        System.setProperty("zmengine.libname", "zmengine_bridge_probe");
        mj = new Mj();
        int[] level = {0};
        mj.setListener((code, a, b) -> {
            if (code == 505) level[0] = a;
        });
        Fixture fixture = new Fixture("zmdemo");
        try {
            final int w = 480, h = 800;
            short[] frame = new short[w * h];
            mj.runOnEngineThread(() -> {
                BridgeProbe.setServiceHost(0, "gw.fixture.test");
                BridgeProbe.setServiceHost(2, "img.fixture.test/mapimg/full");
                mj.initClass(new Bundle(), 0);
                mj.InitMapApiEngine();
                mj.SetProxyInfo("127.0.0.1", fixture.port);
                mj.InitMapControlCC(w, h);
                mj.renderUpdateScreen(frame, w, h);
                mj.StartApiEngineCC("demo-key", null);
            });
            settle(frame);
            File first = new File(out, "map-480x800.png");
            ImageIO.write(Frames.image(frame, w, h), "png", first);
            System.out.println("  drawn at level " + level[0] + " from " + fixture.imageRequests().size()
                    + " tile batch(es): " + first);
            final int in = level[0] + 1;
            mj.runOnEngineThread(() -> mj.MapProc(4098, in, 0));
            settle(frame);
            File zoomed = new File(out, "map-480x800-zoomed.png");
            ImageIO.write(Frames.image(frame, w, h), "png", zoomed);
            System.out.println("  zoomed to level " + level[0] + ", " + fixture.imageRequests().size()
                    + " tile batch(es) in all: " + zoomed);
            mj.runOnEngineThread(mj::StopApiEngineCC);
            mj.drainEngineThread(5000);
        } finally {
            fixture.stop();
        }
        // The engine's socket thread stays attached, as in the application's
        // process, so the VM is ended here.
        System.exit(0);
    }
}
