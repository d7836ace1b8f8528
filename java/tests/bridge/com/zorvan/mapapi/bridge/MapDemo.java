package com.zorvan.mapapi.bridge;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

import java.io.File;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import javax.imageio.ImageIO;

/**
 * The demo's map: libzmengine draws 480 x 800 from the map-service fixture,
 * shows the markers of a place search, finds the place under a tap, draws a
 * car route with one step focused and a bus route, zooms in one level, and
 * leaves each frame as PNG in the folder given. The module
 * directory (second argument) carries the engine's default styles and
 * marker images (ZM_MAP_RES).
 */
public final class MapDemo {
    private static Mj mj;
    private static final List<int[]> calls = new ArrayList<>();

    /** Drains until the frame has stayed the same for fifty polls (at most about 20 s). */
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

    /** Runs the engine's posted work until Java is told of the result (code); whether it was. */
    private static boolean announced(int code) throws InterruptedException {
        for (int i = 0; i < 500; ++i) {
            mj.drainEngineThread(5000);
            synchronized (calls) {
                for (int[] c : calls)
                    if (c[0] == code) return c[1] == 0;
            }
            Thread.sleep(10);
        }
        return false;
    }

    private static File save(short[] frame, int w, int h, File out, String name) throws Exception {
        File f = new File(out, name);
        ImageIO.write(Frames.image(frame, w, h), "png", f);
        return f;
    }

    public static void main(String[] args) throws Exception {
        File out = new File(args[0]);
        out.mkdirs();
        System.setProperty("zmengine.libname", "zmengine_bridge_probe");
        mj = new Mj();
        Mj.DeviceInfo info = new Mj.DeviceInfo();
        info.moduleDirectory = ModuleDir.prepare(new File(args[1])).getAbsolutePath();
        mj.setDeviceInfo(info);
        int[] level = {0};
        mj.setListener((code, a, b) -> {
            if (code == 505) level[0] = a;
            synchronized (calls) {
                calls.add(new int[] {code, a, b});
            }
        });
        Fixture fixture = new Fixture("zmdemo");
        try {
            final int w = 480, h = 800;
            SearchReplies.places(fixture, w, h, new int[][] {{240, 330}, {120, 200}, {380, 250}, {150, 560}, {330, 650}});
            SearchReplies.carRoute(fixture, w, h, new int[][] {{100, 650}, {100, 450}, {300, 450}, {300, 250}, {400, 150}});
            SearchReplies.busRoute(fixture, w, h, new int[][][] {{{80, 700}, {80, 620}},
                    {{80, 620}, {240, 620}, {240, 420}}, {{240, 420}, {280, 380}},
                    {{280, 380}, {280, 200}, {400, 200}}, {{400, 200}, {420, 120}}});
            short[] frame = new short[w * h];
            mj.runOnEngineThread(() -> {
                BridgeProbe.setServiceHost(0, "gw.fixture.test");
                BridgeProbe.setServiceHost(2, "img.fixture.test/mapimg/full");
                mj.initClass(new Bundle(), 0);
                mj.InitMapApiEngine();
                mj.SetProxyInfo("127.0.0.1", fixture.port);
                mj.InitMapControlCC(w, h);
                mj.initSearchCC();
                mj.renderUpdateScreen(frame, w, h);
                mj.StartApiEngineCC("demo-key", null);
            });
            settle(frame);
            System.out.println("  the map drawn at level " + level[0] + " from " + fixture.imageRequests().size()
                    + " tile batch(es): " + save(frame, w, h, out, "map-480x800.png"));

            final Bundle poi = SearchReplies.placeSearch();
            mj.runOnEngineThread(() -> mj.sendBundle(poi));
            boolean found = announced(10001);
            final Bundle[] got = new Bundle[1];
            mj.runOnEngineThread(() -> got[0] = mj.getNewBundle(11010204, 11, 0));
            settle(frame);
            int n = got[0] == null ? 0 : got[0].getInt("iCurrNumPois");
            System.out.println("  a place search for \"cafe\": " + (found ? n + " places found, their markers"
                    + " drawn with the first one focused: " : "no answer from the fixture: ")
                    + save(frame, w, h, out, "map-480x800-places.png"));

            // A tap just above the third place's point, where its pin stands.
            final String[][] hit = new String[1][];
            mj.runOnEngineThread(() -> hit[0] = BridgeProbe.clickOnVector(380, 240));
            mj.drainEngineThread(5000);
            if (hit[0] != null && hit[0][0].equals("1") && got[0] != null) {
                int i = Integer.parseInt(hit[0][2]);
                String[] addr = got[0].getStringArray("aryAddr"), tel = got[0].getStringArray("aryTel");
                System.out.println("  a tap on the marker at (380, 240) hits place " + (i + 1) + ", \"" + hit[0][6]
                        + "\"; its record: " + addr[i] + ", telephone " + tel[i]);
            } else {
                System.out.println("  a tap on the marker at (380, 240) hit nothing");
            }

            final Bundle route = SearchReplies.carRouteSearch();
            mj.runOnEngineThread(() -> mj.sendBundle(route));
            boolean routed = announced(10003);
            settle(frame);
            System.out.println("  a car route: " + (routed ? "its line, start and end pins and turn markers drawn: "
                    : "no answer from the fixture: ") + save(frame, w, h, out, "map-480x800-route.png"));
            mj.runOnEngineThread(() -> BridgeProbe.setRouteFocus(0, 0, 2));
            settle(frame);
            System.out.println("  its third step focused, with the turns at its ends: "
                    + save(frame, w, h, out, "map-480x800-route-step3.png"));

            final Bundle bus = SearchReplies.busRouteSearch();
            mj.runOnEngineThread(() -> {
                BridgeProbe.setRouteFocus(0, 255, 0);
                mj.sendBundle(bus);
            });
            boolean bused = announced(10002);
            mj.runOnEngineThread(() -> BridgeProbe.setRouteFocus(0, 0, 1));
            settle(frame);
            System.out.println("  a bus route: " + (bused ? "walks, two lines and their stops drawn, the second"
                    + " line focused: " : "no answer from the fixture: ") + save(frame, w, h, out, "map-480x800-bus.png"));

            final int in = level[0] + 1;
            mj.runOnEngineThread(() -> mj.MapProc(4098, in, 0));
            settle(frame);
            System.out.println("  zoomed in to level " + level[0] + ", " + fixture.imageRequests().size()
                    + " tile batch(es) in all: " + save(frame, w, h, out, "map-480x800-zoomed.png"));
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
