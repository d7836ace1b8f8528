package com.zorvan.mapapi.bridge;

/** Read-back probes of the bridge's test library. */
final class BridgeProbe {
    private BridgeProbe() {}

    static native int[] gpsFix();

    static native String[] cellAndProxy();

    static native int pushFrame(int width, int height);

    static native void setServiceHost(int which, String host);
}
