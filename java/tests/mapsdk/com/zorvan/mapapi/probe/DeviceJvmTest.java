package com.zorvan.mapapi.probe;

import com.zorvan.mapapi.Mj;

import java.io.File;
import java.nio.file.Files;
import java.util.zip.CRC32;

/**
 * The engine's device side in a real JVM: device information asked through
 * J_GetDevInfo, the frame pushed into a Java short array, and the GPS and cell
 * inputs read back through the engine's sources.
 */
public final class DeviceJvmTest {
    private static int failures;

    private static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.err.println("FAILED: " + what);
        } else {
            System.out.println("ok: " + what);
        }
    }

    private static void deleteTree(File f) {
        File[] children = f.listFiles();
        if (children != null)
            for (File c : children) deleteTree(c);
        f.delete();
    }

    public static void main(String[] args) throws Exception {
        System.setProperty("zmengine.libname", "zmengine_sched_jnitest");
        Mj mj = new Mj();
        check(SchedulerProbe.bind(mj) == 1, "engine bound to the Mj object");
        File tmp = Files.createTempDirectory("zmdev").toFile();
        try {
            Mj.DeviceInfo d = new Mj.DeviceInfo();
            d.imei = "350000000000001";
            d.imsi = "460000000000002";
            d.model = "Z\u00e9phyr 1";
            d.os = "android 4.0.4";
            d.screenWidth = 480;
            d.screenHeight = 800;
            d.densityX = 240;
            d.densityY = 241;
            d.moduleDirectory = (tmp.getPath() + "/data/maps").replace('/', '\\');
            mj.setDeviceInfo(d);

            String[] s = DeviceProbe.sysInfo();
            String expectedDir = tmp.getPath() + "/data/maps/";
            check(s[0].equals(expectedDir), "module directory with backslashes becomes " + expectedDir + " (" + s[0] + ")");
            check(s[1].equals(expectedDir), "cache directory starts as the data directory");
            check(new File(expectedDir).isDirectory(), "the data directory was created");
            check(s[2].equals(d.model) && s[3].equals(d.os), "model and OS text from J_GetDevInfo(3)");
            check(s[4].equals("1.2.1"), "engine version 1.2.1 (" + s[4] + ")");
            check(s[5].equals(d.imei) && s[6].equals(d.imsi), "IMEI and IMSI from J_GetDevInfo(1) and (2)");
            check(s[7].equals("01"), "fixed text 01");
            check(s[8].equals("480") && s[9].equals("800") && s[10].equals("240") && s[11].equals("241"),
                    "screen size and density");
            check(s[12].equals("16") && s[13].equals("255"), "16 bits per pixel, permission not set");

            // 321 pixels wide: the native rows are padded to 644 bytes, the
            // array holds 321 pixels a row.
            short[] frame = new short[321 * 480];
            DeviceProbe.setFrame(frame);
            long nativeCrc = DeviceProbe.drawAndPush(321, 480);
            CRC32 crc = new CRC32();
            for (short v : frame) {
                crc.update(v & 0xFF);
                crc.update((v >> 8) & 0xFF);
            }
            check(nativeCrc >= 0 && crc.getValue() == nativeCrc,
                    "the frame reached the short[] with the native CRC-32 (" + Long.toHexString(crc.getValue())
                            + " vs " + Long.toHexString(nativeCrc) + ")");
            boolean drawn = false;
            for (short v : frame) drawn |= v != frame[0];
            check(drawn, "the frame holds a drawing");
            DeviceProbe.setFrame(null);

            float negZero = Float.intBitsToFloat(0x80000000);
            float denormal = Float.intBitsToFloat(0x00000001);
            float nan = Float.intBitsToFloat(0x7FC01234);
            mj.UpdataGPS(121.5, 31.25, negZero, denormal, nan, 70000);
            int[] fix = DeviceProbe.gpsFix();
            check(fix[0] == 3, "a fix with both coordinates has state 3");
            check(fix[1] == Float.floatToRawIntBits(121.5f) && fix[2] == Float.floatToRawIntBits(31.25f),
                    "coordinates as floats");
            check(fix[3] == 0x80000000 && fix[4] == 1 && fix[5] == 0x7FC01234,
                    "-0.0, a denormal and a NaN come back bit for bit");
            check(fix[6] == (70000 & 0xFFFF), "the count is kept as 16 bits");
            mj.UpdataGPS(0.0, 31.25, 1f, 2f, 3f, 1);
            check(DeviceProbe.gpsFix()[0] == 2, "longitude 0 gives state 2");

            mj.SetCellInfo(11, 22, 460, 1, "cell");
            int[] w = DeviceProbe.cellWords();
            check(w[2] == 460 && w[3] == 1 && w[4] == 22 && w[5] == 11,
                    "cell words 2 to 5: country, network, area, cell id");
        } finally {
            deleteTree(tmp);
        }
        SchedulerProbe.unbind();
        mj.shutdown();
        if (failures != 0) {
            System.err.println(failures + " check(s) failed");
            System.exit(1);
        }
        System.out.println("device JVM test passed");
    }
}
