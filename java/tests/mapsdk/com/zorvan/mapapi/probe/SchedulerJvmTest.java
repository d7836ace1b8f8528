package com.zorvan.mapapi.probe;

import com.zorvan.mapapi.Mj;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The scheduler's message round trip in a real JVM: a native thread posts,
 * Mj hands every message back through MsgMapProc on its engine thread, and
 * the engine's timers are Java timers.
 */
public final class SchedulerJvmTest {
    private static int failures;

    private static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.err.println("FAILED: " + what);
        } else {
            System.out.println("ok: " + what);
        }
    }

    /** Counts what reaches Java before handing it to the SDK. */
    static final class CountingMj extends Mj {
        final AtomicInteger posts = new AtomicInteger();
        final List<int[]> calls = new ArrayList<>();

        @Override
        public void JNI_MapcallBackProc(int bus, int message, int wparam, int lparam) {
            posts.incrementAndGet();
            super.JNI_MapcallBackProc(bus, message, wparam, lparam);
        }

        @Override
        public void JNI_callBackProc(int code, int a, int b) {
            synchronized (calls) {
                calls.add(new int[] {code, a, b});
            }
            super.JNI_callBackProc(code, a, b);
        }

        boolean sawCall(int code, int a, int b) {
            synchronized (calls) {
                for (int[] c : calls)
                    if (c[0] == code && c[1] == a && c[2] == b) return true;
            }
            return false;
        }
    }

    private static CountDownLatch blockEngineThread(Mj mj) {
        CountDownLatch gate = new CountDownLatch(1);
        mj.runOnEngineThread(() -> {
            try {
                gate.await();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        });
        return gate;
    }

    private static boolean nativeThreadAlive() {
        for (Thread t : Thread.getAllStackTraces().keySet())
            if (t.getName().equals("zmengine native")) return true;
        return false;
    }

    private static int countTimer(int[] r, int id) {
        int n = 0;
        for (int i = 0; i < r.length; i += 4)
            if (r[i] == 8 && r[i + 1] == id) n++;
        return n;
    }

    public static void main(String[] args) throws Exception {
        System.setProperty("zmengine.libname", "zmengine_sched_jnitest");
        CountingMj mj = new CountingMj();
        check(SchedulerProbe.bind(mj) == 1, "engine bound to the Mj object");

        // 100 posts from a native thread, handed back in order on the Java engine thread.
        CountDownLatch gate = blockEngineThread(mj);
        check(SchedulerProbe.postFromNativeThread(100) == 1, "native poster started");
        check(SchedulerProbe.waitPosterDone(10000) == 1, "native poster finished");
        check(mj.posts.get() == 100, "100 posts reached Java (" + mj.posts.get() + ")");
        check(SchedulerProbe.received().length == 0, "nothing delivered while the engine thread is busy");
        gate.countDown();
        check(mj.drainEngineThread(10000), "engine thread drained");
        int[] r = SchedulerProbe.received();
        check(r.length == 400, "100 messages delivered (" + r.length / 4 + ")");
        boolean inOrder = r.length == 400;
        boolean offPoster = true;
        for (int i = 0; i < r.length / 4; i++) {
            inOrder &= r[4 * i] == 1002 && r[4 * i + 1] == i && r[4 * i + 2] == -i;
            offPoster &= r[4 * i + 3] == 0;
        }
        check(inOrder, "messages arrive in order with their values");
        check(offPoster, "messages run on the Java thread, not the poster");
        check(SchedulerProbe.detachCount() == 1, "the poster detached from the VM before ending");
        check(!nativeThreadAlive(), "no attached native thread is left");

        // Messages already in Java when the scheduler stops are dropped on return.
        SchedulerProbe.clearReceived();
        gate = blockEngineThread(mj);
        SchedulerProbe.postFromNativeThread(5);
        check(SchedulerProbe.waitPosterDone(10000) == 1, "second poster finished");
        SchedulerProbe.stopScheduler();
        gate.countDown();
        check(mj.drainEngineThread(10000), "engine thread drained after stop");
        check(mj.posts.get() == 105, "the 5 posts reached Java before the stop");
        check(SchedulerProbe.received().length == 0, "none delivered after stop");
        check(SchedulerProbe.postNow(1, 1003, 0, 0) == 0, "post while stopped answers 0");
        check(mj.posts.get() == 105, "nothing posted while stopped");

        // The bus is taken from the low 8 bits on the way back.
        SchedulerProbe.startScheduler();
        check(mj.MsgMapProc(0x101, 77, 5, -6) == 1, "MsgMapProc with a global manager answers 1");
        r = SchedulerProbe.received();
        check(r.length == 4 && r[0] == 77 && r[1] == 5 && r[2] == -6, "bus 0x101 reaches the engine bus");
        SchedulerProbe.clearReceived();

        // Timers: Java code 511 starts a Java timer, each expiry is engine message 8, 512 stops it.
        check(SchedulerProbe.setTimer(1005, 20) == 1005, "SetTimer answers the id");
        check(mj.sawCall(511, 1005, 20), "Java saw JNI_callBackProc(511, 1005, 20)");
        long deadline = System.currentTimeMillis() + 10000;
        while (countTimer(SchedulerProbe.received(), 1005) < 3 && System.currentTimeMillis() < deadline)
            Thread.sleep(5);
        check(countTimer(SchedulerProbe.received(), 1005) >= 3, "timer expiries arrive as message 8 with the id");
        check(SchedulerProbe.killTimer(1005) == 1, "KillTimer answers 1");
        check(mj.sawCall(512, 1005, 0), "Java saw JNI_callBackProc(512, 1005, 0)");
        mj.drainEngineThread(10000);
        int afterKill = countTimer(SchedulerProbe.received(), 1005);
        Thread.sleep(120);  // six periods of a timer that must stay silent
        mj.drainEngineThread(10000);
        check(countTimer(SchedulerProbe.received(), 1005) == afterKill, "no expiry after KillTimer");

        SchedulerProbe.unbind();
        check(mj.MsgMapProc(1, 8, 0, 0) == 0, "MsgMapProc without a global manager answers 0");
        mj.shutdown();
        if (failures != 0) {
            System.err.println(failures + " check(s) failed");
            System.exit(1);
        }
        System.out.println("scheduler JVM test passed");
    }
}
