package com.quenor.android.dmclient.harness;

/** The test library's probes (libdmtalvo_probe.so). */
public final class Probe {
    private Probe() {
    }

    public static native boolean raiseCoreEvent(int id, int variant);
    public static native boolean raisePluginEvent(int id, int variant);
    public static native boolean readDeviceInfo(int request);
    public static native boolean setPluginTimeoutMs(int ms);
    public static native int stopDMThread();
    /** The DM thread's kernel id while it waits for work, else 0. */
    public static native int dmThreadTid();
    public static native String log();
    /** Stores three packages with a pending request each (on the DM thread). */
    public static native boolean storePendingRequests();
}
