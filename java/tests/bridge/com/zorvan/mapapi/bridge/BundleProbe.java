package com.zorvan.mapapi.bridge;

/** The Bundle test library's recording search control and reply store. */
final class BundleProbe {
    private BundleProbe() {}

    static native void installSearchDouble();

    static native String[] takeCalls();

    static native int storeReply(int resultType, byte[] utf8Reply, int page);

    static native int offlinePermission();
}
