package com.zorvan.mapapi.bridge;

import android.os.Bundle;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Search replies for the map-service fixture placed at given points of the
 * start view (480 x 800 or any size, centre and level 12 as the map control
 * starts), and the Bundles that ask for them: a place search for "cafe" and a
 * car route.
 */
final class SearchReplies {
    // The start view: its centre in map units and the map units per pixel
    // at its level 12.
    private static final long CENTRE_X = 12958162, CENTRE_Y = 4825907, UNITS = 64;
    private static final int POI_SEARCH = 11010203, ROUTE_SEARCH = 11020203;

    private SearchReplies() {}

    /** Screen point (x, y) of a w x h start view in map units times 100. */
    static long[] geo(int w, int h, int x, int y) {
        return new long[] {(CENTRE_X + (x - w / 2) * UNITS) * 100, (CENTRE_Y - (y - h / 2) * UNITS) * 100};
    }

    private static void write(Fixture fixture, String name, String reply) throws IOException {
        Path search = new File(fixture.dir, "search").toPath();
        Files.createDirectories(search);
        Files.write(search.resolve(name), reply.getBytes(StandardCharsets.UTF_8));
    }

    /** The places "Cafe 1", "Cafe 2", ... at the screen points given. */
    static void places(Fixture fixture, int w, int h, int[][] at) throws IOException {
        StringBuilder content = new StringBuilder();
        for (int i = 0; i < at.length; ++i) {
            long[] g = geo(w, h, at[i][0], at[i][1]);
            content.append(i == 0 ? "" : ",\n").append("{\"geo\":\"").append(GeoText.point(g[0], g[1]))
                    .append("\",\"poiType\":0,\"name\":\"Cafe ").append(i + 1).append("\",\"uid\":\"cafe")
                    .append(i + 1).append("\",\"addr\":\"Street ").append(i + 1)
                    .append("\",\"tel\":\"010-6000000").append(i + 1).append("\",\"detail\":0}");
        }
        write(fixture, "con_cafe.json",
                "{\"result\":{\"type\":11,\"error\":0,\"total\":" + at.length + ",\"op_gel\":0,\"wd\":\"cafe\"},"
                        + "\"psrs\":{\"SENum\":0,\"SEResult\":[]},\"suggest_query\":[],\"content\":[" + content + "]}\n");
    }

    /**
     * A car route through the screen points given, one step between each two;
     * key points: start (rt 1), right, left, slightly right turns (rt 4 with
     * the turn codes 4, 10, 2, ...), arrival at the last point.
     */
    static void carRoute(Fixture fixture, int w, int h, int[][] at) throws IOException {
        long[][] g = new long[at.length][];
        for (int i = 0; i < at.length; ++i) g[i] = geo(w, h, at[i][0], at[i][1]);
        final int[] turns = {13, 4, 10, 2};
        StringBuilder kps = new StringBuilder(), rss = new StringBuilder();
        for (int i = 0; i + 1 < at.length; ++i) {
            kps.append(i == 0 ? "" : ",").append("{\"a\":0,\"pt\":\"").append(GeoText.point(g[i][0], g[i][1]))
                    .append("\",\"rt\":").append(i == 0 ? 1 : 4).append(",\"tt\":").append(turns[i % turns.length])
                    .append('}');
            rss.append(i == 0 ? "" : ",").append("{\"n\":\"Road ").append(i + 1).append("\",\"t\":3,\"d\":500,\"g\":\"")
                    .append(GeoText.line(g[i][0], g[i][1], g[i + 1][0], g[i + 1][1])).append("\"}");
        }
        final int last = at.length - 1;
        write(fixture, "nav.json", "{\"result\":{\"type\":20,\"total\":1,\"sy\":1,"
                + "\"start\":{\"bus_stop\":0,\"uid\":\"s\",\"wd\":\"home\",\"pt\":\"" + GeoText.point(g[0][0], g[0][1]) + "\"},"
                + "\"end\":[{\"bus_stop\":1,\"uid\":\"e\",\"wd\":\"work\",\"pt\":\""
                + GeoText.point(g[last][0], g[last][1]) + "\"}]},"
                + "\"content\":{\"dis\":" + 500 * last + ",\"time\":300,\"kps\":[" + kps + "],\"rss\":[" + rss + "]}}\n");
    }

    /** The screen points given as a line in map units times 100. */
    private static String line(int w, int h, int[][] pts) {
        long[] p = new long[pts.length * 2];
        for (int i = 0; i < pts.length; ++i) {
            long[] g = geo(w, h, pts[i][0], pts[i][1]);
            p[2 * i] = g[0];
            p[2 * i + 1] = g[1];
        }
        return GeoText.line(p);
    }

    private static String point(int w, int h, int[] at) {
        long[] g = geo(w, h, at[0], at[1]);
        return GeoText.point(g[0], g[1]);
    }

    private static String stop(String name, int w, int h, int[] at) {
        return "{\"name\":\"" + name + "\",\"uid\":\"" + name.replace(' ', '_') + "\",\"geo\":\"" + point(w, h, at)
                + "\"}";
    }

    /**
     * A bus route of one plan and one scheme along the screen polylines
     * given: walk, line, walk, line, ..., walk. Each leg starts where the one
     * before it ends; the stops between are named "Stop 1", "Stop 2", ... in order,
     * the lines "Line 1", "Line 2", ... (the second a subway line).
     */
    static void busRoute(Fixture fixture, int w, int h, int[][][] legs) throws IOException {
        StringBuilder lines = new StringBuilder(), walks = new StringBuilder();
        for (int i = 0; i < legs.length; ++i) {
            int[][] leg = legs[i];
            int[] from = leg[0], to = leg[leg.length - 1];
            if (i % 2 == 1) {
                int n = i / 2 + 1;
                lines.append(n == 1 ? "" : ",").append("{\"distance\":").append(1000 * n)
                        .append(",\"st_uid\":\"line").append(n).append("\",\"ed_uid\":\"line").append(n)
                        .append("e\",\"name\":\"Line ").append(n).append("\",\"station_num\":").append(3 + n)
                        .append(",\"type\":").append(n == 2 ? 1 : 0).append(",\"geo\":\"").append(line(w, h, leg))
                        .append("\"}");
                continue;
            }
            // Walk k leaves line k (at stop 2k) for line k + 1 (at stop 2k + 1).
            int k = i / 2;
            String off = stop(k == 0 ? "home" : "Stop " + 2 * k, w, h, from);
            String on = stop(i == legs.length - 1 ? "work" : "Stop " + (2 * k + 1), w, h, to);
            walks.append(i == 0 ? "" : ",").append("{\"getOn\":").append(on).append(",\"getOff\":").append(off)
                    .append(",\"walk\":{\"direction\":1,\"distance\":").append(100 * (i + 1))
                    .append(",\"geo\":\"").append(line(w, h, leg)).append("\"}}");
        }
        int[] start = legs[0][0], end = legs[legs.length - 1][legs[legs.length - 1].length - 1];
        write(fixture, "bt.json", "{\"result\":{\"type\":14,\"total\":1,\"sy\":0,"
                + "\"start\":{\"bus_stop\":0,\"uid\":\"s\",\"wd\":\"home\",\"pt\":\"" + point(w, h, start) + "\"},"
                + "\"end\":{\"bus_stop\":0,\"uid\":\"e\",\"wd\":\"work\",\"pt\":\"" + point(w, h, end) + "\"}},"
                + "\"content\":[{\"lines\":[[" + lines + "]],\"stops\":[[" + walks + "]]}]}\n");
    }

    static Bundle busRouteSearch() {
        Bundle route = carRouteSearch();
        route.putInt("opt", 11020101);
        return route;
    }

    static Bundle placeSearch() {
        Bundle poi = new Bundle();
        poi.putInt("act", POI_SEARCH);
        poi.putInt("opt", 11010101);
        poi.putString("key", "cafe");
        poi.putInt("page_num", 0);
        poi.putInt("cnt", 10);
        return poi;
    }

    static Bundle carRouteSearch() {
        Bundle route = new Bundle();
        route.putInt("act", ROUTE_SEARCH);
        route.putInt("opt", 11020102);
        route.putInt("start_x", 116300000);
        route.putInt("start_y", 39900000);
        route.putByteArray("start_name", "home".getBytes(StandardCharsets.US_ASCII));
        route.putInt("end_x", 116400000);
        route.putInt("end_y", 39950000);
        route.putByteArray("end_name", "work".getBytes(StandardCharsets.US_ASCII));
        route.putInt("policy", 0);
        return route;
    }
}
