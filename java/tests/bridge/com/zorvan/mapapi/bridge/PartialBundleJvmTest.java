package com.zorvan.mapapi.bridge;

import static com.zorvan.mapapi.bridge.Checks.check;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

import java.io.File;
import java.nio.file.Files;

/**
 * Run with a Bundle class that lacks its last method ahead on the class
 * path: the method cache reports the gap. Before the cache is filled the
 * device queries answer nothing.
 */
public final class PartialBundleJvmTest {
    public static void main(String[] args) throws Exception {
        boolean hasClear = true;
        try {
            Bundle.class.getMethod("clear");
        } catch (NoSuchMethodException e) {
            hasClear = false;
        }
        check(!hasClear, "the Bundle on the class path lacks clear()");
        Mj mj = new Mj();
        File tmp = Files.createTempDirectory("zmpartial").toFile();
        try {
            Mj.DeviceInfo d = new Mj.DeviceInfo();
            d.moduleDirectory = tmp.getPath() + "/data";
            mj.setDeviceInfo(d);
            // Before initClass the device queries answer empty texts.
            check(mj.InitMapApiEngine() == 1, "the engine starts before the Bundle cache");
            check(!new File(tmp, "data").exists(), "without the Bundle cache the module directory is empty");
        } finally {
            Checks.deleteTree(tmp);
        }
        check(mj.initClass(new Bundle(), 0) == 0, "initClass on a Bundle class lacking a method gives 0");
        mj.UnInitMapApiEngine();
        mj.shutdown();
        Checks.finish("partial Bundle JVM test");
    }
}
