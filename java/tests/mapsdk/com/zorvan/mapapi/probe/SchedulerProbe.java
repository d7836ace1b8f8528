package com.zorvan.mapapi.probe;

import com.zorvan.mapapi.Mj;

/** Natives of the scheduler test library that drive the engine side. */
final class SchedulerProbe {
    private SchedulerProbe() {
    }

    static native int bind(Mj mj);
    static native void unbind();
    static native int postFromNativeThread(int count);
    static native int waitPosterDone(int timeoutMs);
    /** Deliveries as quadruples {message, wparam, lparam, 1 when run on the poster thread}. */
    static native int[] received();
    static native void clearReceived();
    static native void stopScheduler();
    static native void startScheduler();
    static native int postNow(int bus, int message, int wparam, int lparam);
    static native int setTimer(int id, int periodMs);
    static native int killTimer(int id);
    static native int detachCount();
}
