package com.quenor.android.dmclient.harness;

import static com.quenor.android.dmclient.harness.DmJvmTest.check;
import static com.quenor.android.dmclient.harness.DmJvmTest.checkEq;

import java.io.IOException;
import java.io.OutputStream;
import java.net.ServerSocket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * Sessions of the integration layer as the application sees them, with the
 * real library against the test DM server (DM_SERVER, its WBXML peer
 * DM_WBXML_PEER) on loopback. The retry gap comes from "Config.xml".
 */
final class IvScenarios {
    private static final long WAIT = 20_000;
    static final int RETRY_SECONDS = 2;
    static final String SERVER_ID = "iv.srv";
    private static final String SERVER_PASS = "srv-secret-7";
    private static final String SERVER_NONCE = "c3J2LW5vbmNlLTE=";
    private static final String CLIENT_NAME = "iv-user";
    private static final String CLIENT_PASS = "cli-secret-9";
    private static final String CLIENT_NONCE = "Y2xpLW5vbmNlLTE=";

    private IvScenarios() {
    }

    /** The test DM server: its output collected, a line on its input lets a held reply go. */
    static final class DmServer implements AutoCloseable {
        private final Process process;
        private final Collector out;

        DmServer(Path script, String... extra) throws IOException {
            List<String> cmd = new java.util.ArrayList<>(List.of("python3", System.getenv("DM_SERVER"), "serve",
                script.toString(), "--wbxml-peer", System.getenv("DM_WBXML_PEER")));
            cmd.addAll(List.of(extra));
            process = new ProcessBuilder(cmd).redirectErrorStream(true).start();
            out = new Collector(process);
        }

        String output() {
            return out.text();
        }

        boolean waitOutput(String what, long millis) throws InterruptedException {
            return Harness.waitFor(() -> output().contains(what), millis);
        }

        int port() throws InterruptedException {
            if (!waitOutput("PORT2 ", WAIT)) {
                return 0;
            }
            for (String l : output().split("\n")) {
                if (l.startsWith("PORT ")) {
                    return Integer.parseInt(l.substring(5).trim());
                }
            }
            return 0;
        }

        void say() throws IOException {
            OutputStream in = process.getOutputStream();
            in.write('\n');
            in.flush();
        }

        @Override
        public void close() {
            try {
                process.getOutputStream().close();
            } catch (IOException e) {
                // already closed
            }
            try {
                if (!process.waitFor(5, TimeUnit.SECONDS)) {
                    process.destroyForcibly().waitFor();
                }
                out.join(5_000);
            } catch (InterruptedException e) {
                process.destroyForcibly();
                Thread.currentThread().interrupt();
            }
        }
    }

    static Path dataDir(String root) throws IOException {
        Path data = Paths.get(root, "data", "data", "com.quenor.android.dmclient");
        Files.createDirectories(data);
        return data;
    }

    static DmServer server(String root, String packages) throws IOException {
        return server(root, packages, "basic");
    }

    /** The server with both sides authenticating by this scheme ("basic", "md5", "hmac"). */
    static DmServer server(String root, String packages, String auth, String... extra) throws IOException {
        return server(root, packages, auth, "", extra);
    }

    /** The Basic server with these further script fields ("\"name\": value, ..."). */
    static DmServer serverWith(String root, String packages, String fields) throws IOException {
        return server(root, packages, "basic", fields + ", ", new String[0]);
    }

    private static DmServer server(String root, String packages, String auth, String fields, String[] extra)
            throws IOException {
        Path script = Paths.get(root, "script.json");
        Path secrets = Paths.get(root, "server-secrets.txt");
        AfterChecks.secretsFrom(secrets);
        Files.writeString(script, "{" + fields + "\"secrets_file\": \"" + secrets + "\", \"server_id\": \"" + SERVER_ID + "\", \"server_name\": \"" + SERVER_ID
            + "\", \"server_password\": \"" + SERVER_PASS + "\", \"server_nonce\": \"" + SERVER_NONCE
            + "\", \"client_name\": \"iv-user\", \"client_password\": \"cli-secret-9\","
            + " \"client_nonce\": \"Y2xpLW5vbmNlLTE=\", \"client_auth\": \"" + auth + "\", \"server_auth\": \"" + auth + "\","
            + " \"announce_close\": true, \"reply_encoding\": \"\", \"packages\": " + packages + "}");
        return new DmServer(script, extra);
    }

    /** "Config.xml" and the factory bootstrap naming the server on this port. */
    static void device(String root, int port) throws IOException {
        device(root, port, "BASIC", "http");
    }

    /** As above, both sides authenticating by this bootstrap type ("BASIC", "DIGEST", "HMAC"), over http or https. */
    static void device(String root, int port, String auth, String scheme) throws IOException {
        Path data = dataDir(root);
        AfterChecks.account("server", SERVER_ID, SERVER_PASS, SERVER_NONCE);
        AfterChecks.account("client", CLIENT_NAME, CLIENT_PASS, CLIENT_NONCE);
        AfterChecks.stored("the account's server id", SERVER_ID);
        AfterChecks.stored("the account's server address", scheme + "://127.0.0.1:" + port + "/dm");
        Files.writeString(data.resolve("Config.xml"), "<?xml version=\"1.0\"?>\n<Config><RetryCount>2</RetryCount>"
            + "<RetryTime>" + RETRY_SECONDS + "</RetryTime><SessionDefaultRetryTime>" + RETRY_SECONDS
            + "</SessionDefaultRetryTime><MaxUpdatePostpone>3</MaxUpdatePostpone></Config>\n");
        Files.writeString(data.resolve("dmfactorybootstrap.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            + "<DMFactorysetting>\n  <DMAcc count=\"1\">\n    <Profile>\n      <Name>IV</Name>\n"
            + "      <ServerID>" + SERVER_ID + "</ServerID>\n"
            + "      <ServerAddress>" + scheme + "://127.0.0.1:" + port + "/dm</ServerAddress>\n      <Port>" + port + "</Port>\n"
            + "      <ServerAuthName>" + SERVER_ID + "</ServerAuthName>\n      <ServerPassword>" + SERVER_PASS
            + "</ServerPassword>\n      <ServerAuthData>" + SERVER_NONCE + "</ServerAuthData>\n"
            + "      <ServerAuthType>" + auth + "</ServerAuthType>\n      <UserName>iv-user</UserName>\n"
            + "      <UserPassword>cli-secret-9</UserPassword>\n      <ClientAuthData>Y2xpLW5vbmNlLTE="
            + "</ClientAuthData>\n      <ClientAuthType>" + auth + "</ClientAuthType>\n      <AuthPref>" + auth + "</AuthPref>\n"
            + "      <MasterProfile>YES</MasterProfile>\n      <AllowServerAlerts>YES</AllowServerAlerts>\n"
            + "      <AllowBackgroundUIMode>YES</AllowBackgroundUIMode>\n    </Profile>\n  </DMAcc>\n"
            + "</DMFactorysetting>\n");
    }

    /** The DM thread and Java's device start-up, up to the release of its access point. */
    static Harness startUp() throws InterruptedException {
        return startUp(new Harness());
    }

    /** As above, with this application side. */
    static Harness startUp(Harness app) throws InterruptedException {
        Harness h = DmJvmTest.started(app);
        h.handleDeviceStartUp();
        check(Harness.waitFor(() -> h.count("4 ") >= 1 && h.replies.contains("apnUnSet=0"), WAIT),
            "start-up releases the access point: " + h.events());
        return h;
    }

    /** The device configured for this server, started up. */
    static Harness startUp(String root, DmServer server) throws IOException, InterruptedException {
        int port = server.port();
        check(port != 0, "test DM server: " + server.output());
        device(root, port);
        return startUp();
    }

    static String run(String... cmd) throws IOException, InterruptedException {
        Process p = new ProcessBuilder(cmd).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.US_ASCII).trim();
        p.waitFor();
        return out;
    }

    /** A signed notification of exactly 300 bytes (session 0xBEEF, user interaction 1, server-initiated). */
    static byte[] notification300() throws IOException, InterruptedException {
        String[] base = {"python3", System.getenv("DM_SERVER"), "notify", SERVER_ID, SERVER_PASS, SERVER_NONCE,
            "48879", "1", "1", "12"};
        int pad = 300 - run(base).length() / 2;
        String[] padded = java.util.Arrays.copyOf(base, base.length + 1);
        padded[base.length] = "aa".repeat(pad);
        String hex = run(padded);
        byte[] b = new byte[hex.length() / 2];
        for (int i = 0; i < b.length; i++) {
            b[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        }
        // The notification opens with its digest over the server's secret.
        AfterChecks.secret("notification digest", java.util.Arrays.copyOf(b, 16));
        return b;
    }

    /** Waits for an event with this prefix from index on; its index or -1. */
    static int await(Harness h, String prefix, int from, long millis) throws InterruptedException {
        Harness.waitFor(() -> h.indexOf(prefix, from) >= 0, millis);
        return h.indexOf(prefix, from);
    }

    // A notification of 300 bytes, accepted by the user: Java is asked for
    // the device (1014), then the access point (1021), the session runs
    // against the server and the access point is released (1022).
    static void session(String root) throws Exception {
        try (DmServer server = server(root, "[{\"commands\": []}]")) {
            Harness h = startUp(root, server);
            h.answerSan = true;
            byte[] san = notification300();
            checkEq(300, san.length, "notification length");
            int from = h.events().size();
            checkEq(0, h.handleSANIndication(san), "handleSANIndication");
            int ask = await(h, "50 ", from, WAIT);
            check(ask >= 0, "1009 asks the user: " + h.events());
            int ready = await(h, "2 ", from, WAIT);
            check(ready > ask, "1014 after the user's answer: " + h.events());
            checkEq("2 CanStartReqType{m_iDldType=0 m_ieReqType=4}", ready >= 0 ? h.events().get(ready) : "",
                "1014 asks for a DM session");
            int apn = await(h, "3 ", from, WAIT);
            check(apn > ready, "1021 after handleDeviceReady: " + h.events());
            int unset = await(h, "4 ", from, 60_000);
            check(unset > apn, "1022 after the session: " + h.events() + server.output());
            int end = await(h, "105 DMSessionIndEvt{m_ISessionStatus=2 ", apn, WAIT);
            check(end > apn, "the end event: " + h.events());
            if (end > 0) {
                String e = h.events().get(end);
                check(e.contains("m_iFailreason=0") && e.contains("m_iSessionType=1"), "a good SAN session: " + e);
            }
            check(h.replies.contains("ready=0") && h.replies.contains("apnSet=0"), "answers: " + h.replies);
            check(server.waitOutput("\"session\": \"BEEF\"", 5_000), "the session the notification names: "
                + server.output());
        }
    }

    // A second ask while a session is held at the server is answered
    // {3, 2, current session type} and the running session goes on: a user
    // session (which runs at once, asking nothing first, and sets no session
    // type) and an accepted notification's session (type 1).
    static void busy(String root) throws Exception {
        try (DmServer server = server(root, "[{\"hold\": true, \"commands\": []}]")) {
            Harness h = startUp(root, server);
            int from = h.events().size();
            checkEq(0, h.checkForFirmwareUpdate(1), "checkForFirmwareUpdate");
            refusedWhileHeld(h, server, 1, 0);
            checkEq(-1, h.indexOf("2 ", from), "a user session asks nothing first");

            h.answerSan = true;
            checkEq(0, h.handleSANIndication(notification300()), "handleSANIndication");
            refusedWhileHeld(h, server, 2, 1);
        }
    }

    // Waits for the held-th held reply, asks again, checks the refusal, lets
    // the reply go and waits for the session's end.
    static void refusedWhileHeld(Harness h, DmServer server, int held, int type) throws Exception {
        check(Harness.waitFor(() -> server.output().split("\nHELD ", -1).length - 1 >= held, WAIT),
            "the session reaches the server: " + server.output() + h.events());
        int busy = h.events().size();
        checkEq(0, h.checkForFirmwareUpdate(1), "checkForFirmwareUpdate while busy");
        int refused = await(h, "105 DMSessionIndEvt{m_ISessionStatus=3 ", busy, WAIT);
        checkEq("105 DMSessionIndEvt{m_ISessionStatus=3 m_bIsReachedMaxRty=false m_iAction=0 m_iFailreason=2"
            + " m_iSessionType=" + type + "}", refused >= 0 ? h.events().get(refused) : h.events().toString(),
            "the second ask refused");
        server.say();
        check(await(h, "4 ", busy, 60_000) >= 0, "1022 after the held session: " + h.events() + server.output());
        check(await(h, "105 DMSessionIndEvt{m_ISessionStatus=2 ", busy, WAIT) >= 0, "the held session ends: "
            + h.events());
        check(Harness.waitFor(() -> h.replies.stream().filter(r -> r.equals("apnUnSet=0")).count() >= held + 1, WAIT),
            "the access point released");
        checkEq((long) held, server.output().lines().filter(l -> l.startsWith("HELD ")).count(),
            "the refused ask reached no server");
    }

    // The server cannot be reached: the accepted notification's session
    // fails on the network and Java is asked again after the "Config.xml"
    // gap, in real seconds.
    static void retry(String root) throws Exception {
        int port;
        try (ServerSocket s = new ServerSocket(0, 1, java.net.InetAddress.getLoopbackAddress())) {
            port = s.getLocalPort();
        }
        device(root, port);
        Harness h = startUp();
        h.answerSan = true;
        int from = h.events().size();
        checkEq(0, h.handleSANIndication(notification300()), "handleSANIndication");
        int apn = await(h, "3 ", from, WAIT);
        check(apn >= 0, "1021: " + h.events());
        int failed = await(h, "105 DMSessionIndEvt{m_ISessionStatus=3 ", Math.max(apn, 0), 30_000);
        check(failed >= 0, "the session fails: " + h.events());
        if (failed < 0) {
            return;
        }
        checkEq("105 DMSessionIndEvt{m_ISessionStatus=3 m_bIsReachedMaxRty=false m_iAction=0 m_iFailreason=3"
            + " m_iSessionType=1}", h.events().get(failed), "the notification's session fails on the network");
        int again = await(h, "2 ", failed, (RETRY_SECONDS + 5) * 1000L);
        check(again > failed, "Java asked again: " + h.events());
        if (again > failed) {
            double gap = (h.time(again) - h.time(failed)) / 1e9;
            System.out.println("retry gap " + gap + " s after " + h.events().get(failed));
            check(gap >= RETRY_SECONDS - 0.1 && gap <= RETRY_SECONDS + 1.5, "retry gap " + gap + " s");
            checkEq("2 CanStartReqType{m_iDldType=0 m_ieReqType=4}", h.events().get(again), "the retry asks again");
        }
    }

    // getAllPendingReq with the real FOTA service of a fresh device.
    static void pending(String root) throws Exception {
        device(root, 9);
        Harness h = startUp();
        String got = DmJvmTest.pendingAnswer(h);
        checkEq("106 FotaPendingReq{m_ICount=0 m_IDldType=0 m_IPkgState=0 m_IPostponeCount=0}", got,
            "1018 without pending requests");
    }

    private static com.quenor.android.dmclient.dmdataclass.DMAlertResEvt answer(int code, int kind, String text) {
        com.quenor.android.dmclient.dmdataclass.DMAlertResEvt a = new com.quenor.android.dmclient.dmdataclass.DMAlertResEvt();
        a.m_iAlertType = code;
        a.m_iAlertRespType = kind;
        a.m_strUserSelectedOptions = text;
        return a;
    }

    // User-interaction alerts in one package, answered as the user does:
    // a display, an accepted and a cancelled confirmation, a text, a choice,
    // and a choice nobody answers, which takes its default after MAXDT.
    static void alerts(String root) throws Exception {
        String pkg = "[{\"commands\": ["
            + "[\"Alert\", \"1100\", \"MINDT=1\", \"Hello\"],"
            + "[\"Alert\", \"1101\", \"MAXDT=30&DR=1\", \"Proceed?\"],"
            + "[\"Alert\", \"1101\", \"MAXDT=30\", \"Really?\"],"
            + "[\"Alert\", \"1102\", \"MAXDT=30&IT=N&MAXLEN=6&DR=42\", \"Your PIN\"],"
            + "[\"Alert\", \"1103\", \"MAXDT=30&DR=1\", \"Pick\", \"red\", \"green\", \"blue\"],"
            + "[\"Alert\", \"1104\", \"MINDT=1&MAXDT=2&DR=1-3\", \"Several\", \"a\", \"b\", \"c\"]"
            + "]}, {\"commands\": []}]";
        try (DmServer server = server(root, pkg)) {
            Harness h = startUp(root, server);
            List<com.quenor.android.dmclient.dmdataclass.DMAlertEvtInfo> seen =
                java.util.Collections.synchronizedList(new java.util.ArrayList<>());
            h.alertAnswers.add(e -> { seen.add(e); return answer(e.m_iAlertType, 1, null); });
            h.alertAnswers.add(e -> { seen.add(e); return answer(e.m_iAlertType, 1, "1"); });
            h.alertAnswers.add(e -> { seen.add(e); return answer(e.m_iAlertType, 2, null); });
            h.alertAnswers.add(e -> { seen.add(e); return answer(e.m_iAlertType, 1, "1234"); });
            h.alertAnswers.add(e -> { seen.add(e); return answer(e.m_iAlertType, 1, "2"); });
            long[] shown = new long[2];
            h.alertAnswers.add(e -> {
                seen.add(e);
                shown[0] = System.nanoTime();
                // The user does nothing; once MAXDT has passed the application
                // gives the alert's default response.
                Thread t = new Thread(() -> {
                    try {
                        Thread.sleep(e.m_iMAXDT * 1000L);
                    } catch (InterruptedException x) {
                        return;
                    }
                    shown[1] = System.nanoTime();
                    h.handleUserAlertResponse(answer(e.m_iAlertType, 1, e.m_strDefaultResponse));
                });
                t.setDaemon(true);
                t.start();
                return null;
            });
            int from = h.events().size();
            checkEq(0, h.checkForFirmwareUpdate(1), "checkForFirmwareUpdate");
            int unset = await(h, "4 ", from, 60_000);
            check(unset >= 0, "1022 after the session: " + h.events() + server.output());
            checkEq(List.of("DMAlertEvtInfo{m_InputType=0 m_iAlertType=1100 m_iEchoType=1 m_iMAXDT=30 m_iMINDT=1"
                    + " m_iMaxLength=0 m_strAlertOptions=[] m_strDefaultResponse=null m_strDisplayMessage=Hello}",
                "DMAlertEvtInfo{m_InputType=0 m_iAlertType=1101 m_iEchoType=1 m_iMAXDT=30 m_iMINDT=30 m_iMaxLength=0"
                    + " m_strAlertOptions=[] m_strDefaultResponse=1 m_strDisplayMessage=Proceed?}",
                "DMAlertEvtInfo{m_InputType=0 m_iAlertType=1101 m_iEchoType=1 m_iMAXDT=30 m_iMINDT=30 m_iMaxLength=0"
                    + " m_strAlertOptions=[] m_strDefaultResponse=null m_strDisplayMessage=Really?}",
                "DMAlertEvtInfo{m_InputType=2 m_iAlertType=1102 m_iEchoType=1 m_iMAXDT=30 m_iMINDT=30 m_iMaxLength=6"
                    + " m_strAlertOptions=[] m_strDefaultResponse=42 m_strDisplayMessage=Your PIN}",
                "DMAlertEvtInfo{m_InputType=0 m_iAlertType=1103 m_iEchoType=1 m_iMAXDT=30 m_iMINDT=30 m_iMaxLength=0"
                    + " m_strAlertOptions=[red,green,blue] m_strDefaultResponse=1 m_strDisplayMessage=Pick}",
                "DMAlertEvtInfo{m_InputType=0 m_iAlertType=1104 m_iEchoType=1 m_iMAXDT=2 m_iMINDT=1 m_iMaxLength=0"
                    + " m_strAlertOptions=[a,b,c] m_strDefaultResponse=1-3 m_strDisplayMessage=Several}").toString(),
                seen.stream().map(Harness::describe).collect(java.util.stream.Collectors.toList()).toString(),
                "the alerts as Java sees them");
            check(shown[1] - shown[0] >= 2_000_000_000L, "the default only after MAXDT");
            check(server.waitOutput("[\"Status\", \"Alert\", \"200\", \"4\", [], [], [], []],"
                + " [\"Status\", \"Alert\", \"200\", \"5\", [], [], [], []],"
                + " [\"Status\", \"Alert\", \"214\", \"6\", [], [], [], []],"
                + " [\"Status\", \"Alert\", \"200\", \"7\", [\"\"], [\"1234\"], [false], [\"\"]],"
                + " [\"Status\", \"Alert\", \"200\", \"8\", [\"\"], [\"2\"], [false], [\"\"]],"
                + " [\"Status\", \"Alert\", \"200\", \"9\", [\"\", \"\"], [\"1\", \"3\"], [false, false],"
                + " [\"\", \"\"]]]}", 5_000), "the Status and Item of each alert: " + server.output());
            checkEq(List.of("apnUnSet=0", "alert=0", "alert=0", "alert=0", "alert=0", "alert=0", "apnUnSet=0").toString(),
                h.replies.toString(), "answers taken");
            check(await(h, "105 DMSessionIndEvt{m_ISessionStatus=2 ", from, WAIT) >= 0, "the session ends: "
                + h.events());
        }
    }
}
