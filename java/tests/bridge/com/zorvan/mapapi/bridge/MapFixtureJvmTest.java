package com.zorvan.mapapi.bridge;

import static com.zorvan.mapapi.bridge.Checks.check;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

import java.io.File;
import java.util.List;

/**
 * The map's start in a real JVM against the map-service fixture: the first
 * request asks for the 15 tiles of a 480 x 800 view in one batch, and the
 * frame Java gets once they arrived shows them.
 */
public final class MapFixtureJvmTest {
    private static final int GATEWAY = 0;
    private static final int IMAGE = 2;

    public static void main(String[] args) throws Exception {
        File root = new File(System.getenv("ANDROIDHOST_ROOT"));
        Checks.deleteTree(root);
        Fixture fixture = new Fixture("zmmapjvm");
        Mj mj = null;
        try {
            final int port = fixture.port;
            check(port > 0, "fixture ready");

            System.setProperty("zmengine.libname", "zmengine_bridge_probe");
            mj = new Mj();
            ModuleDir.attach(mj, root);
            Recorder rec = new Recorder();
            mj.setListener(rec);
            final Mj m = mj;
            final int fixturePort = port;
            final short[] frame = new short[480 * 800];
            final int[] r = new int[3];
            mj.runOnEngineThread(() -> {
                BridgeProbe.setServiceHost(GATEWAY, "gw.fixture.test");
                BridgeProbe.setServiceHost(IMAGE, "img.fixture.test/mapimg/full");
                r[0] = m.initClass(new Bundle(), 0);
                r[1] = m.InitMapApiEngine();
                m.SetProxyInfo("127.0.0.1", fixturePort);
                r[2] = m.InitMapControlCC(480, 800);
                m.renderUpdateScreen(frame, 480, 800);
                m.StartApiEngineCC("key", null);
            });
            check(mj.drainEngineThread(5000), "start-up ran");
            check(r[0] == 1 && r[1] == 1 && r[2] == 1, "initClass, InitMapApiEngine and InitMapControlCC give 1");

            // Wait for the batch to come back and the frame that shows it.
            boolean tiles = false;
            for (int i = 0; i < 500 && !tiles; ++i) {
                mj.drainEngineThread(5000);
                // Not the background, its grid lines or an empty tile's colour.
                for (short px : frame) {
                    tiles |= px != 0 && px != (short) 0xD69A && px != (short) 0x8410 && px != (short) 0xF79E;
                }
                if (!tiles) Thread.sleep(10);
            }
            List<String[]> batches = fixture.imageRequests();
            check(!batches.isEmpty(), "the fixture was asked for map images");
            check(batches.get(0).length == 15, "the first batch holds the view's 15 tiles: "
                    + (batches.isEmpty() ? 0 : batches.get(0).length));
            check(tiles, "a frame with tiles reached the frame array");
            boolean redrawn = false;
            for (int[] c : rec.take()) redrawn |= c[0] == 9;
            check(redrawn, "Java was told of the frame with code 9");

            mj.runOnEngineThread(m::StopApiEngineCC);
            mj.drainEngineThread(5000);
        } finally {
            fixture.stop();
        }
        Checks.finish("map fixture JVM test");
        // The engine's socket thread stays attached, as in the application's
        // process, so the VM is ended here.
        System.exit(0);
    }
}
