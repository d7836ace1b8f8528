package com.zorvan.mapapi.bridge;

import static com.zorvan.mapapi.bridge.Checks.check;

import android.os.Bundle;

import com.zorvan.mapapi.Mj;

import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Java threads keep sending messages that call back, and posting redraws
 * that travel through Java, while the engine is uninitialised: once
 * UnInitMapApiEngine has returned no callback arrives, and nothing crashes.
 */
public final class UninitJvmTest {
    public static void main(String[] args) throws Exception {
        Mj mj = new Mj();
        AtomicBoolean released = new AtomicBoolean();
        AtomicInteger late = new AtomicInteger();
        AtomicInteger before = new AtomicInteger();
        mj.setListener((code, a, b) -> {
            if (released.get())
                late.incrementAndGet();
            else
                before.incrementAndGet();
        });
        check(mj.initClass(new Bundle(), 0) == 1, "Bundle cache");
        final int rounds = 20;
        for (int round = 0; round < rounds; ++round) {
            released.set(false);
            check(mj.InitMapApiEngine() == 1, "init, round " + round);
            mj.StartApiEngineCC("key", null);
            AtomicBoolean run = new AtomicBoolean(true);
            Thread[] senders = new Thread[3];
            for (int t = 0; t < senders.length; ++t) {
                final int id = t;
                senders[t] = new Thread(() -> {
                    short[] frame = new short[64];
                    while (run.get()) {
                        mj.MsgMapProc(2, 9, id, 0);
                        mj.MsgMapProc(2, 2000, 11, 0);
                        mj.MsgMapProc(2, 2004, 0, 1);
                        mj.runOnEngineThread(() -> mj.MsgMapProc(2, 65289, 1, 2));
                        mj.MsgMapProc(1, 8, 1000, 0);
                        if (id == 0) mj.renderUpdateScreen(frame, 8, 8);
                    }
                });
                senders[t].start();
            }
            Thread.sleep(30);
            mj.UnInitMapApiEngine();
            released.set(true);
            Thread.sleep(30);
            run.set(false);
            for (Thread s : senders) s.join();
            mj.drainEngineThread(5000);
        }
        check(before.get() > 0, "callbacks arrived while the engine was up (" + before.get() + ")");
        check(late.get() == 0, "no callback after UnInitMapApiEngine returned (" + late.get() + ")");
        mj.shutdown();
        Checks.finish("uninit JVM test");
    }
}
