package com.zorvan.mapapi.bridge;

import com.zorvan.mapapi.Mj;

import java.util.ArrayList;
import java.util.List;

/** Keeps every callback the engine made, as (code, a, b). */
final class Recorder implements Mj.Listener {
    private final List<int[]> calls = new ArrayList<>();

    @Override
    public synchronized void onCallBack(int code, int a, int b) {
        calls.add(new int[] {code, a, b});
    }

    synchronized List<int[]> take() {
        List<int[]> out = new ArrayList<>(calls);
        calls.clear();
        return out;
    }

    static String show(List<int[]> calls) {
        StringBuilder s = new StringBuilder();
        for (int[] c : calls) s.append('(').append(c[0]).append(',').append(c[1]).append(',').append(c[2]).append(')');
        return s.toString();
    }
}
