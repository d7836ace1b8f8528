package com.zorvan.mapapi.bridge;

/** Read-back probes of the bridge's test library. */
final class BridgeProbe {
    private BridgeProbe() {}

    static native int[] gpsFix();

    static native String[] cellAndProxy();

    static native int pushFrame(int width, int height);

    static native void setServiceHost(int which, String host);

    /** {hit, kind, index, style, x, y, name} of the map's hit test at a window point; null without a map. */
    static native String[] clickOnVector(int x, int y);

    /** Focuses a part of the shown route and redraws; 0 without a map. */
    static native int setRouteFocus(int plan, int kind, int index);

    /** Region x_y of base 11 under the offline folder with all tiles but the last `leave`. */
    static native int fillRegion(String offlineDir, int x, int y, int leave, byte[] tile);
}
