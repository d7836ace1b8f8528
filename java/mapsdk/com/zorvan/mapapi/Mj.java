package com.zorvan.mapapi;

import android.os.Bundle;

import java.util.HashMap;
import java.util.Map;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.ScheduledThreadPoolExecutor;
import java.util.concurrent.TimeUnit;

/**
 * The map SDK's bridge object to the map engine library.
 *
 * <p>The engine calls back into this object from any thread. Every message it
 * posts and every timer expiry is handed back to the engine on one Java thread,
 * the engine thread, so that the natives are never entered by two threads at
 * once.
 *
 * <p>The library is loaded when the class is first used: the system property
 * "zmengine.libname" names it (default "zmengine"), found on
 * java.library.path.
 */
public class Mj {
    /** Java callback codes the SDK itself acts on. */
    public static final int CALLBACK_SET_TIMER = 511;
    public static final int CALLBACK_KILL_TIMER = 512;
    /** The engine bus and its timer message. */
    public static final int BUS_ENGINE = 1;
    public static final int MSG_TIMER = 8;

    static {
        System.loadLibrary(System.getProperty("zmengine.libname", "zmengine"));
    }

    /** Receives the engine's callbacks other than the message pump. */
    public interface Listener {
        void onCallBack(int code, int a, int b);
    }

    /** What the engine asks through J_GetDevInfo. */
    public static final class DeviceInfo {
        public String imei = "";
        public String imsi = "";
        public String model = "";
        public String os = "";
        public int screenWidth;
        public int screenHeight;
        public int densityX;
        public int densityY;
        public String moduleDirectory = "";
    }

    private final ScheduledThreadPoolExecutor engineThread;
    private final Map<Integer, ScheduledFuture<?>> timers = new HashMap<>();
    private volatile Listener listener;
    private volatile DeviceInfo deviceInfo = new DeviceInfo();

    public Mj() {
        engineThread = new ScheduledThreadPoolExecutor(1, r -> {
            Thread t = new Thread(r, "zmengine-java");
            t.setDaemon(true);
            return t;
        });
        engineThread.setRemoveOnCancelPolicy(true);
    }

    public void setListener(Listener l) {
        listener = l;
    }

    public void setDeviceInfo(DeviceInfo info) {
        deviceInfo = info == null ? new DeviceInfo() : info;
    }

    /** Runs work on the engine thread, after everything handed over before it. */
    public void runOnEngineThread(Runnable r) {
        engineThread.execute(r);
    }

    /** Waits until everything handed to the engine thread so far has run. */
    public boolean drainEngineThread(long timeoutMs) throws InterruptedException {
        CountDownLatch done = new CountDownLatch(1);
        engineThread.execute(done::countDown);
        return done.await(timeoutMs, TimeUnit.MILLISECONDS);
    }

    /** Stops every timer and the engine thread. */
    public void shutdown() {
        synchronized (timers) {
            for (ScheduledFuture<?> f : timers.values()) f.cancel(false);
            timers.clear();
        }
        engineThread.shutdown();
    }

    // ------------------------------------------------------------------
    // Called by the engine.

    /** A posted message: handed back to the engine on the engine thread. */
    public void JNI_MapcallBackProc(int bus, int message, int wparam, int lparam) {
        try {
            engineThread.execute(() -> MsgMapProc(bus, message, wparam, lparam));
        } catch (java.util.concurrent.RejectedExecutionException e) {
            // Shut down: the engine is going away, the message is dropped.
        }
    }

    /** Timers are run here; every other code goes to the listener. */
    public void JNI_callBackProc(int code, int a, int b) {
        if (code == CALLBACK_SET_TIMER) {
            startTimer(a, b);
        } else if (code == CALLBACK_KILL_TIMER) {
            stopTimer(a);
        }
        Listener l = listener;
        if (l != null) l.onCallBack(code, a, b);
    }

    /** Device queries by kind: 1 IMEI, 2 IMSI, 3 system, 4 module directory. */
    public Bundle J_GetDevInfo(int kind) {
        DeviceInfo d = deviceInfo;
        Bundle b = new Bundle();
        switch (kind) {
            case 1:
                b.putString("im", d.imei);
                break;
            case 2:
                b.putString("is", d.imsi);
                break;
            case 3:
                b.putString("mb", d.model);
                b.putString("os", d.os);
                b.putInt("cx", d.screenWidth);
                b.putInt("cy", d.screenHeight);
                b.putInt("xd", d.densityX);
                b.putInt("yd", d.densityY);
                break;
            case 4:
                b.putString("na", d.moduleDirectory);
                break;
            default:
                break;
        }
        return b;
    }

    private void startTimer(int id, int periodMs) {
        long period = Math.max(1, periodMs);
        synchronized (timers) {
            ScheduledFuture<?> old = timers.remove(id);
            if (old != null) old.cancel(false);
            try {
                timers.put(id, engineThread.scheduleAtFixedRate(
                        () -> MsgMapProc(BUS_ENGINE, MSG_TIMER, id, 0), period, period, TimeUnit.MILLISECONDS));
            } catch (java.util.concurrent.RejectedExecutionException e) {
                // Shut down: no new timers.
            }
        }
    }

    private void stopTimer(int id) {
        synchronized (timers) {
            ScheduledFuture<?> f = timers.remove(id);
            if (f != null) f.cancel(false);
        }
    }

    // ------------------------------------------------------------------
    // The engine's natives.

    public native int InitMapApiEngine();
    public native int UnInitMapApiEngine();
    public native int StartApiEngineCC(String a, String b);
    public native int StopApiEngineCC();
    public native int SetCacheDirectoryCC(String path);
    public native int InitMapControlCC(int width, int height);
    public native void renderUpdateScreen(short[] frame, int width, int height);
    public native int MapProc(int type, int a, int b);
    public native int MsgMapProc(int bus, int message, int wparam, int lparam);
    public native int initClass(Bundle bundle, int flag);
    public native int sendBundle(Bundle bundle);
    public native Bundle getNewBundle(int type, int resultType, int index);
    public native Bundle GetMapStatus();
    public native Bundle GetGPSStatus();
    public native int initSearchCC();
    public native int InitLocationCC();
    public native int initOfflineCC();
    public native int EnableProviderCC(int provider);
    public native int DisableProviderCC(int provider);
    public native Bundle GetNoitifyInternal();
    public native int SetNoitifyInternal(int max, int min);
    public native void SetLocationCoordinateType(int type);
    public native void UpdataGPS(double longitude, double latitude, float speed, float direction,
            float accuracy, int count);
    public native void SetCellInfo(int cellId, int lac, int mcc, int mnc, String text);
    public native void SetCellData(int cellId, int lac, int mcc, int mnc, String a, String b, String c);
    public native void SetUpdateWifi(String wifi);
    public native void SetProxyInfo(String host, int port);
    public native void nativeInit();
    public native void nativeResize(int width, int height);
    public native void nativeRender();
    public native void nativeDone();
    public native void renderZorvanMap();
    public native void renderFlsScreenPos();
    public native void renderCalDisScreenPos();
    public native void sendPhoneInfo();
}
