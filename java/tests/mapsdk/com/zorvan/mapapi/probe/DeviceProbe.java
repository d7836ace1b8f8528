package com.zorvan.mapapi.probe;

/** Natives of the stand-in bridge library that read the engine's device side back. */
final class DeviceProbe {
    private DeviceProbe() {
    }

    /**
     * A fresh CSysInfo after Init: module directory, cache directory, model, OS, engine
     * version, IMEI, IMSI, the fixed text, then screen width, height, x dpi, y dpi, bits per
     * pixel and the offline-download permission as decimal text.
     */
    static native String[] sysInfo();
    /** The Java frame array the window's frame is pushed into. */
    static native void setFrame(short[] frame);
    /** Draws a frame of that size through the window, pushes it; the native frame's CRC-32. */
    static native long drawAndPush(int width, int height);
    /** The GPS source's fix: state, longitude and latitude bits, speed, direction, accuracy, count. */
    static native int[] gpsFix();
    /** The six first 32-bit words of the cell source's record. */
    static native int[] cellWords();
}
