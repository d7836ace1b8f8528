package com.zorvan.mapapi.bridge;

/** The HTTP client test's natives beside the bridge. */
final class HttpProbe {
    private HttpProbe() {}

    static native int startGet(String gatewayHost, String targetUrl);

    /** (message, request type, request id) of every network event routed to the receiver. */
    static native int[] netEvents();

    static native int bodyLength();

    /** Unregisters the client and ends the socket thread. */
    static native void stop();
}
