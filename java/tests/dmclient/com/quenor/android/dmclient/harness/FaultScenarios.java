package com.quenor.android.dmclient.harness;

import static com.quenor.android.dmclient.harness.DmJvmTest.check;
import static com.quenor.android.dmclient.harness.DmJvmTest.checkEq;

import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;

/**
 * A server that misbehaves in the middle of an accepted notification's
 * session (session 0xBEEF): it answers package 1 with a Get and then closes
 * the connection on package 2, answers it 500, or stalls past the client's
 * timers. Java hears each failure, the session is retried as "Config.xml"
 * says, and afterwards a session of the user's against the same server,
 * behaving well, runs to its end.
 */
final class FaultScenarios {
    private static final long WAIT = 20_000;
    private static final int RETRY_COUNT = 2;
    private static final int RETRY_SECONDS = 1;
    private static final String GET = "{\"commands\": [[\"Get\", \"./DMAcc/IV/ServerID\"]]}";
    private static final String FAILED = "105 DMSessionIndEvt{m_ISessionStatus=3 ";
    private static final String ENDED = "105 DMSessionIndEvt{m_ISessionStatus=2 ";
    // A well-behaved session: a Get, then the end.
    private static final String GOOD = GET + ", {\"commands\": []}";

    private FaultScenarios() {
    }

    /**
     * The fault on every try: Java hears RETRY_COUNT + 1 network failures,
     * only the last with the retries used up, and the server sees no more
     * tries than that.
     */
    static void everyTry(String root, String fault) throws Exception {
        StringBuilder tries = new StringBuilder();
        for (int i = 0; i <= RETRY_COUNT; i++) {
            tries.append(i > 0 ? ", " : "").append(GET).append(", {\"fault\": \"").append(fault).append("\"}");
        }
        try (IvScenarios.DmServer server = server(root, tries.toString())) {
            Harness h = notified(root, server);
            int from = h.events().size() - 1;
            List<Integer> failed = failures(h, from, RETRY_COUNT + 1, (RETRY_COUNT + 1) * (RETRY_SECONDS + 10) * 1000L);
            checkEq(RETRY_COUNT + 1, failed.size(), "a failure per try: " + h.events() + server.output());
            for (int i = 0; i < failed.size(); i++) {
                checkEq(FAILED + "m_bIsReachedMaxRty=" + (i == RETRY_COUNT) + " m_iAction=0 m_iFailreason=3"
                    + " m_iSessionType=1}", h.events().get(failed.get(i)), "failure " + (i + 1) + " as Java hears it");
            }
            checkRetryGaps(h, failed);
            // No try beyond RetryCount, even after the retry gap has passed.
            Harness.waitFor(() -> faults(server) > RETRY_COUNT + 1, (RETRY_SECONDS + 2) * 1000L);
            checkEq((long) RETRY_COUNT + 1, faults(server), "tries the server saw: " + server.output());
            checkEq((long) (RETRY_COUNT + 1), server.output().lines()
                .filter(l -> l.startsWith("SEEN ") && l.contains("\"session\": \"BEEF\", \"msg\": \"1\"")).count(),
                "sessions the server saw begin");
            nextSession(h, server);
        }
    }

    /**
     * The fault on package 2 of the first try only. A closed connection
     * without an answer, like a stall, is given up by the client's HTTP read
     * timers (three reads of 30 s); Java hears the failure, and the retry
     * runs to its end.
     */
    static void once(String root, String fault) throws Exception {
        try (IvScenarios.DmServer server = server(root, GET + ", {\"fault\": \"" + fault + "\"}, " + GOOD)) {
            Harness h = notified(root, server);
            int from = h.events().size() - 1;
            List<Integer> failed = failures(h, from, 1, 200_000);
            checkEq(1, failed.size(), "the try fails: " + h.events() + server.output());
            if (fault.equals("stall")) {
                check(server.waitOutput("GAVEUP ", WAIT), "the client closed the stalled connection: "
                    + server.output());
            }
            if (failed.isEmpty()) {
                return;
            }
            checkEq(FAILED + "m_bIsReachedMaxRty=false m_iAction=0 m_iFailreason=3 m_iSessionType=1}",
                h.events().get(failed.get(0)), "the failure as Java hears it");
            int apn = h.indexOf("3 ", from);
            System.out.println(fault + ": the failed try took " + (apn >= 0 ? (h.time(failed.get(0)) - h.time(apn)) / 1e9
                : -1) + " s from the access point; " + server.output().lines()
                .filter(l -> l.startsWith("GAVEUP ")).findFirst().orElse(""));
            int end = IvScenarios.await(h, ENDED, failed.get(0), (RETRY_SECONDS + 10) * 1000L + WAIT);
            check(end > failed.get(0), "the retry ends well: " + h.events() + server.output());
            if (end > 0) {
                checkEq(ENDED + "m_bIsReachedMaxRty=false m_iAction=4 m_iFailreason=0 m_iSessionType=1}",
                    h.events().get(end), "the retried session's end");
            }
            checkRetryGaps(h, failed);
            checkEq(1L, faults(server), "one fault: " + server.output());
            nextSession(h, server);
        }
    }

    // The server: the notification's session takes these packages, any
    // other session a well-behaved one.
    private static IvScenarios.DmServer server(String root, String beef) throws Exception {
        return IvScenarios.server(root, "[" + GOOD + "], \"session_packages\": {\"BEEF\": [" + beef + "]}");
    }

    // The device with short retries, started up; a notification the user accepts.
    private static Harness notified(String root, IvScenarios.DmServer server) throws Exception {
        int port = server.port();
        check(port != 0, "test DM server: " + server.output());
        IvScenarios.device(root, port);
        Files.writeString(IvScenarios.dataDir(root).resolve("Config.xml"), "<?xml version=\"1.0\"?>\n<Config>"
            + "<RetryCount>" + RETRY_COUNT + "</RetryCount><RetryTime>" + RETRY_SECONDS + "</RetryTime>"
            + "<SessionDefaultRetryTime>" + RETRY_SECONDS + "</SessionDefaultRetryTime>"
            + "<MaxUpdatePostpone>3</MaxUpdatePostpone></Config>\n");
        // The management objects' descriptions, as the system image installs them.
        java.nio.file.Path ddf = Files.createDirectories(IvScenarios.dataDir(root).resolve("ddf"));
        for (java.io.File f : java.nio.file.Paths.get(System.getenv("DM_DDF")).toFile().listFiles()) {
            Files.copy(f.toPath(), ddf.resolve(f.getName()));
        }
        Harness h = IvScenarios.startUp();
        h.answerSan = true;
        checkEq(0, h.handleSANIndication(IvScenarios.notification300()), "handleSANIndication");
        return h;
    }

    // Indexes of up to n failure indications from index on, waiting at most millis.
    private static List<Integer> failures(Harness h, int from, int n, long millis) throws InterruptedException {
        Harness.waitFor(() -> failed(h, from).size() >= n, millis);
        return failed(h, from);
    }

    private static List<Integer> failed(Harness h, int from) {
        List<Integer> found = new ArrayList<>();
        for (int i = h.indexOf(FAILED, from); i >= 0; i = h.indexOf(FAILED, i + 1)) {
            found.add(i);
        }
        return found;
    }

    // Java is asked again (1014) no sooner than RetryTime after each failure
    // that is retried; the upper bound is loose.
    private static void checkRetryGaps(Harness h, List<Integer> failed) {
        for (int i = 0; i < failed.size(); i++) {
            int f = failed.get(i);
            if (h.events().get(f).contains("m_bIsReachedMaxRty=true")) {
                continue;
            }
            int again = h.indexOf("2 CanStartReqType{m_iDldType=0 m_ieReqType=4}", f);
            check(again > f, "Java asked again after failure " + (i + 1) + ": " + h.events());
            if (again > f) {
                double gap = (h.time(again) - h.time(f)) / 1e9;
                System.out.println("retry " + (i + 1) + " asked " + gap + " s after the failure");
                check(gap >= RETRY_SECONDS - 0.1 && gap <= RETRY_SECONDS + 10, "retry gap " + gap + " s");
            }
        }
    }

    private static long faults(IvScenarios.DmServer server) {
        return server.output().lines().filter(l -> l.startsWith("FAULT ")).count();
    }

    // Once the access point is released, a session the user asks for runs to
    // its end against the server, which now behaves.
    private static void nextSession(Harness h, IvScenarios.DmServer server) throws Exception {
        check(Harness.waitFor(() -> h.replies.stream().filter(r -> r.equals("apnUnSet=0")).count() >= 2, WAIT),
            "the access point released after the tries: " + h.replies + h.events());
        int seen = server.output().length();
        int from = h.events().size();
        checkEq(0, h.checkForFirmwareUpdate(1), "checkForFirmwareUpdate");
        Harness.waitFor(() -> h.indexOf(ENDED, from) >= 0 || h.indexOf(FAILED, from) >= 0, 60_000);
        int ok = h.indexOf(ENDED, from);
        int end = ok >= 0 ? ok : h.indexOf(FAILED, from);
        check(ok >= 0, "the next session ends well: " + (end >= 0 ? h.events().get(end) : h.events())
            + server.output());
        check(ok < 0 || h.events().get(ok).contains("m_iFailreason=0"), "no fail reason: " + h.events());
        String after = server.output().substring(seen);
        check(after.contains("[\"Status\", \"Get\", ") && !after.contains("FAULT "),
            "the next session answered the server's Get: " + after);
        check(IvScenarios.await(h, "4 ", from, WAIT) >= 0, "the access point released after it: " + h.events());
    }
}
