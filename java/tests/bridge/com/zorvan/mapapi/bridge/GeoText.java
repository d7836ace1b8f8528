package com.zorvan.mapapi.bridge;

/**
 * Geometry strings as the map service writes them, for replies the tests
 * make: a point ".=XY;" and a line "corner|corner|-XY dXdY ...;", x and y in
 * map units times 100, six base-64 digits each, the line's steps four digits
 * (a negative step as 0x800000 minus it).
 */
final class GeoText {
    private static final String ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    private GeoText() {}

    private static String digits(long v, int count) {
        v &= count < 6 ? (1L << (6 * count)) - 1 : 0xFFFFFFFFL;
        StringBuilder s = new StringBuilder();
        for (int i = 0; i < count; ++i) s.append(ALPHABET.charAt((int) (v >> (6 * i)) & 63));
        return s.toString();
    }

    private static String abs(long x, long y) {
        return "=" + digits(x, 6) + digits(y, 6);
    }

    private static String delta(long d) {
        return digits(d >= 0 ? d : 0x800000 - d, 4);
    }

    static String point(long x, long y) {
        return "." + abs(x, y) + ";";
    }

    /** points: {x0, y0, x1, y1, ...}. */
    static String line(long... p) {
        long minX = Long.MAX_VALUE, minY = Long.MAX_VALUE, maxX = Long.MIN_VALUE, maxY = Long.MIN_VALUE;
        for (int i = 0; i < p.length; i += 2) {
            minX = Math.min(minX, p[i]);
            maxX = Math.max(maxX, p[i]);
            minY = Math.min(minY, p[i + 1]);
            maxY = Math.max(maxY, p[i + 1]);
        }
        StringBuilder body = new StringBuilder("-").append(abs(p[0], p[1]));
        for (int i = 2; i < p.length; i += 2) body.append(delta(p[i] - p[i - 2])).append(delta(p[i + 1] - p[i - 1]));
        return point(minX, minY) + "|" + point(maxX, maxY) + "|" + body + ";";
    }
}
