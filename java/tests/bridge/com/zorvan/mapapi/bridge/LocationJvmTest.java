package com.zorvan.mapapi.bridge;

import static com.zorvan.mapapi.bridge.Checks.check;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;

/**
 * The location engine in a real JVM against the map-service fixture: Java
 * answers the engine's 506 with cell data, the engine asks the fixture's
 * location service, and the position reaches Java as 10005, fetched with
 * GetGPSStatus as a network fix (t = 1); a GPS fix pushed with UpdataGPS then
 * comes back as t = 2.
 */
public final class LocationJvmTest {
    private static final int LOCATION_HOST = 1;
    private static final int CALLBACK_PUSH_DATA = 506;
    private static final int CALLBACK_POSITION = 10005;

    private static final List<int[]> calls = new ArrayList<>();

    private static int countOf(int code, int a) {
        synchronized (calls) {
            int n = 0;
            for (int[] c : calls) n += c[0] == code && c[1] == a ? 1 : 0;
            return n;
        }
    }

    /** Lets the location timer run until Java saw `want` callbacks (code, a). */
    private static boolean waitFor(Mj mj, int code, int a, int want) throws Exception {
        for (int i = 0; i < 1000; ++i) {
            if (countOf(code, a) >= want) return true;
            mj.drainEngineThread(5000);
            Thread.sleep(10);
        }
        return false;
    }

    private static Bundle status(Mj mj) throws Exception {
        final Bundle[] out = new Bundle[1];
        mj.runOnEngineThread(() -> out[0] = mj.GetGPSStatus());
        mj.drainEngineThread(5000);
        return out[0];
    }

    public static void main(String[] args) throws Exception {
        File root = new File(System.getenv("ANDROIDHOST_ROOT"));
        Checks.deleteTree(root);
        Fixture fixture = new Fixture("zmlocjvm");
        File cache = Files.createTempDirectory("zmloccache").toFile();
        try {
            check(fixture.port > 0, "fixture ready");
            System.setProperty("zmengine.libname", "zmengine_bridge_probe");
            final Mj mj = new Mj();
            mj.setListener((code, a, b) -> {
                synchronized (calls) {
                    calls.add(new int[] {code, a, b});
                }
                // Java answers the engine's ask with the cell it is in.
                if (code == CALLBACK_PUSH_DATA) {
                    mj.SetCellData(5, 4, 460, 0, "first", "r300", "key-a");
                    mj.SetUpdateWifi("ap-upload");
                }
            });
            final int[] r = new int[6];
            final Bundle[] intervals = new Bundle[1];
            mj.runOnEngineThread(() -> {
                BridgeProbe.setServiceHost(LOCATION_HOST, "127.0.0.1:" + fixture.port);
                r[0] = mj.initClass(new Bundle(), 0);
                r[1] = mj.InitMapApiEngine();
                r[2] = mj.SetCacheDirectoryCC(cache.getPath());
                // The first location native makes the control.
                r[3] = mj.SetNoitifyInternal(5, 10);
                // No notification waits for a clock in this test.
                r[4] = mj.SetNoitifyInternal(600, 0);
                intervals[0] = mj.GetNoitifyInternal();
                r[5] = mj.EnableProviderCC(7);
                mj.InitLocationCC();
                mj.StartApiEngineCC("key", null);
            });
            check(mj.drainEngineThread(5000), "start-up ran");
            check(r[0] == 1 && r[1] == 1 && r[2] == 1, "initClass, InitMapApiEngine, SetCacheDirectoryCC");
            check(r[3] == 0, "SetNoitifyInternal(5, 10) is refused");
            check(r[4] == 1, "SetNoitifyInternal(600, 0) is taken");
            check(intervals[0] != null && intervals[0].getInt("max") == 600 && intervals[0].getInt("min") == 0,
                    "GetNoitifyInternal gives max 600 and min 0");
            check(r[5] == 0, "EnableProviderCC(7) is refused");
            check(countOf(5000, 1) == 1, "the default providers switch GPS on");
            check(status(mj) == null, "no position before the first reply");

            check(waitFor(mj, CALLBACK_POSITION, 0, 1), "the cell's position reached Java as 10005");
            check(countOf(CALLBACK_PUSH_DATA, 0) >= 1, "the engine asked Java for data with 506");
            Bundle net = status(mj);
            check(net != null && net.getInt("t") == 1, "GetGPSStatus gives a network fix, t = 1");
            if (net != null) {
                check(net.getInt("r") == 300, "with the service's radius: " + net.getInt("r"));
                float x = net.getFloat("x"), y = net.getFloat("y");
                check(x > 116.0f && x < 116.5f && y > 39.5f && y < 40.5f, "in degrees: " + x + ", " + y);
            }
            String asked = new String(Files.readAllBytes(new File(fixture.dir, "location.log").toPath()),
                    StandardCharsets.ISO_8859_1);
            check(asked.contains("--- bloc ") && asked.contains("&cl=460|0|4|5&wf=r300&"),
                    "the fixture decoded the request for the cell and its Wi-Fi text");
            File dat = new File(cache, "loc.dat");
            check(dat.length() == 16 + 32, "the cell went to the cell cache file: " + dat.length());

            int before = countOf(CALLBACK_POSITION, 0);
            mj.runOnEngineThread(() -> mj.UpdataGPS(116.4, 39.9, 0f, 0f, 12.5f, 3));
            check(waitFor(mj, CALLBACK_POSITION, 0, before + 1), "the GPS fix reached Java as 10005");
            Bundle gps = status(mj);
            check(gps != null && gps.getInt("t") == 2, "GetGPSStatus gives a GPS fix, t = 2");
            if (gps != null) check(gps.getInt("r") == 12, "with the fix's accuracy: " + gps.getInt("r"));

            mj.runOnEngineThread(() -> mj.DisableProviderCC(0));
            mj.drainEngineThread(5000);
            check(countOf(5000, 0) >= 1, "disabling the GPS provider switches GPS off");
            mj.runOnEngineThread(mj::StopApiEngineCC);
            mj.drainEngineThread(5000);
        } finally {
            fixture.stop();
            Checks.deleteTree(cache);
        }
        Checks.finish("location JVM test");
        // The engine's socket thread stays attached, as in the application's
        // process, so the VM is ended here.
        System.exit(0);
    }
}
