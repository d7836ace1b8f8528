package com.zorvan.mapapi.bridge;

import static com.zorvan.mapapi.bridge.Checks.check;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

import java.util.Arrays;

/**
 * What the natives store, read back beside the bridge: GPS values bit for
 * bit through the GPS source, cell and Wi-Fi texts in their slots, the proxy
 * in the socket manager, and frame pushes that never copy more than the frame
 * holds or the array takes.
 */
public final class StoredInputsJvmTest {
    public static void main(String[] args) throws Exception {
        System.setProperty("zmengine.libname", "zmengine_bridge_probe");
        Mj mj = new Mj();
        check(mj.initClass(new Bundle(), 0) == 1, "Bundle cache");
        check(mj.InitMapApiEngine() == 1, "engine up");

        float negZero = Float.intBitsToFloat(0x80000000);
        float denormal = Float.intBitsToFloat(0x00000001);
        float nan = Float.intBitsToFloat(0x7FC01234);
        mj.UpdataGPS(121.5, 31.25, negZero, denormal, nan, 70000);
        int[] fix = BridgeProbe.gpsFix();
        check(fix[0] == 3, "a fix with both coordinates has state 3");
        check(fix[1] == Float.floatToRawIntBits(121.5f) && fix[2] == Float.floatToRawIntBits(31.25f),
                "coordinates as floats");
        check(fix[3] == 0x80000000 && fix[4] == 1 && fix[5] == 0x7FC01234,
                "speed -0.0, direction denormal, accuracy NaN bit for bit");
        check(fix[6] == (70000 & 0xFFFF), "the count as 16 bits");

        mj.SetCellInfo(11, 22, 460, 1, "cell\u00e9");
        mj.SetCellData(12, 23, 461, 2, "first", "second\u4e2d", "third");
        mj.SetUpdateWifi("wifi");
        mj.SetProxyInfo("10.0.0.1", 8080);
        String[] s = BridgeProbe.cellAndProxy();
        check(Arrays.asList(s).subList(0, 4).equals(Arrays.asList("12", "23", "461", "2")),
                "the numbers of the last call, in Java's order " + Arrays.toString(s));
        check(s[4].equals("cell\u00e9") && s[5].equals("first") && s[6].equals("second\u4e2d") && s[7].equals("third")
                        && s[8].equals("wifi"),
                "cell, data and Wi-Fi texts in their slots as UTF-16 units");
        check(s[9].equals("10.0.0.1:8080") && s[10].equals("10.0.0.1:8080"), "the proxy reaches the socket manager");
        mj.SetCellData(1, 2, 3, 4, null, "b", null);
        mj.SetUpdateWifi(null);
        mj.SetProxyInfo(null, 80);
        s = BridgeProbe.cellAndProxy();
        check(s[5].isEmpty() && s[6].equals("b") && s[7].isEmpty() && s[8].isEmpty(), "null texts empty their slots");
        check(s[9].isEmpty() && s[10].isEmpty(), "a null host empties the proxy, also in the socket manager");

        // 5 x 4 frame: native rows of 6 units with padding; the array gets
        // 5 pixels a row, 20 in all, the padding left out.
        check(BridgeProbe.pushFrame(5, 4) == 0, "no frame array: the push gives 0");
        final int[] lengths = {7, 20, 40};
        for (int len : lengths) {
            short[] frame = new short[len];
            Arrays.fill(frame, (short) -7);
            mj.renderUpdateScreen(frame, 5, 4);
            check(BridgeProbe.pushFrame(5, 4) == 1, "push into " + len + " units");
            boolean ok = true;
            for (int i = 0; i < len; ++i) ok &= frame[i] == (short) (i < 20 ? (i / 5) * 6 + i % 5 + 1 : -7);
            check(ok, "array of " + len + ": min(" + len + ", 20) pixels copied row by row without the padding,"
                    + " the rest untouched");
        }
        // The window announced 5 x 4 but the frame is larger: still only what the array takes.
        short[] small = new short[20];
        mj.renderUpdateScreen(small, 5, 4);
        check(BridgeProbe.pushFrame(64, 64) == 1 && small[19] == 20, "a larger frame fills only the array");

        mj.UnInitMapApiEngine();
        mj.shutdown();
        Checks.finish("stored inputs JVM test");
    }
}
