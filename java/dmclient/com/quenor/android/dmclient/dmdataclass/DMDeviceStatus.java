package com.quenor.android.dmclient.dmdataclass;

/** Kept by the native side's class cache; it carries nothing. */
public class DMDeviceStatus {
    public DMDeviceStatus() {
    }
}
