package com.zorvan.mapapi.bridge;

import static com.zorvan.mapapi.bridge.Checks.check;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

/**
 * Run with a Bundle class that lacks its last method ahead on the class
 * path: the method cache reports the gap, and the methods found before it
 * still serve the device queries.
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
        check(mj.initClass(new Bundle(), 0) == 0, "initClass on a Bundle class lacking a method gives 0");
        check(mj.InitMapApiEngine() == 1, "the engine still starts");
        mj.UnInitMapApiEngine();
        mj.shutdown();
        Checks.finish("partial Bundle JVM test");
    }
}
