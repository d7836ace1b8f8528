package com.quenor.android.dmclient.harness;

import static com.quenor.android.dmclient.harness.DmJvmTest.check;
import static com.quenor.android.dmclient.harness.DmJvmTest.checkEq;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.function.UnaryOperator;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Server-alerted notifications as the application receives them: bytes made
 * by the test DM server's "notify", handed over as a WAP push would be. The
 * application asks the user only for a user-interaction notification and
 * starts a background or informative one itself.
 */
final class SanScenario {
    private static final long WAIT = 20_000;
    private static final String SERVER_ID = "iv.srv";
    private static final String SERVER_PASS = "srv-secret-7";
    private static final String SERVER_NONCE = "c3J2LW5vbmNlLTE=";
    private static final int UI_BACKGROUND = 1;
    private static final int UI_INFORMATIVE = 2;
    private static final int UI_USER = 3;

    /** What the user does when asked. */
    private enum User { ACCEPTS, DECLINES, NOT_ASKED }

    /** One notification: how it is made, what the user does, and whether its session must run. */
    private static final class Case {
        final String name;
        final int session;
        final int ui;
        final String[] signer;
        final UnaryOperator<byte[]> damage;
        final User user;
        final boolean runs;

        Case(String name, int session, int ui, String[] signer, UnaryOperator<byte[]> damage, User user,
            boolean runs) {
            this.name = name;
            this.session = session;
            this.ui = ui;
            this.signer = signer;
            this.damage = damage;
            this.user = user;
            this.runs = runs;
        }

        boolean prompts() {
            return runs || user == User.DECLINES;
        }
    }

    private static final String[] GOOD = {SERVER_ID, SERVER_PASS, SERVER_NONCE};
    private static final UnaryOperator<byte[]> WHOLE = b -> b;
    // The low byte of the session id flipped, naming no other case.
    private static final UnaryOperator<byte[]> RESESSIONED = b -> {
        b[22] ^= 0x10;
        return b;
    };
    // One byte short of the fixed header.
    private static final UnaryOperator<byte[]> CUT = b -> java.util.Arrays.copyOf(b, 23);

    // Refused notifications are each followed by one that runs: the DM thread
    // takes requests in turn, so that one's prompt shows the refused one
    // raised none before it. The last case runs for the same reason.
    private static final Case[] CASES = {
        new Case("user accepts", 0x5A01, UI_USER, GOOD, WHOLE, User.ACCEPTS, true),
        new Case("digest over another password", 0x5A02, UI_USER,
            new String[] {SERVER_ID, "not-the-secret", SERVER_NONCE}, WHOLE, User.NOT_ASKED, false),
        new Case("digest over another nonce", 0x5A03, UI_USER,
            new String[] {SERVER_ID, SERVER_PASS, "b3RoZXItbm9uY2U="}, WHOLE, User.NOT_ASKED, false),
        new Case("server id of no account", 0x5A04, UI_USER,
            new String[] {"other.srv", SERVER_PASS, SERVER_NONCE}, WHOLE, User.NOT_ASKED, false),
        new Case("session id changed after signing", 0x5A05, UI_USER, GOOD, RESESSIONED, User.NOT_ASKED, false),
        new Case("cut short", 0x5A09, UI_USER, GOOD, CUT, User.NOT_ASKED, false),
        new Case("background starts unasked", 0x5A06, UI_BACKGROUND, GOOD, WHOLE, User.NOT_ASKED, true),
        new Case("user declines", 0x5A07, UI_USER, GOOD, WHOLE, User.DECLINES, false),
        new Case("informative starts unasked", 0x5A08, UI_INFORMATIVE, GOOD, WHOLE, User.NOT_ASKED, true),
    };

    // An account that has background notifications asked about and
    // informative ones refused.
    private static final Case[] PROMPTING = {
        new Case("background the account asks about", 0x5C01, UI_BACKGROUND, GOOD, WHOLE, User.ACCEPTS, true),
        new Case("informative the account refuses", 0x5C02, UI_INFORMATIVE, GOOD, WHOLE, User.NOT_ASKED, false),
        new Case("user interaction", 0x5C03, UI_USER, GOOD, WHOLE, User.ACCEPTS, true),
    };

    private SanScenario() {
    }

    static byte[] notification(Case c) throws IOException, InterruptedException {
        String hex = IvScenarios.run("python3", System.getenv("DM_SERVER"), "notify", c.signer[0], c.signer[1],
            c.signer[2], Integer.toString(c.session), Integer.toString(c.ui), "1");
        byte[] b = java.util.HexFormat.of().parseHex(hex);
        return c.damage.apply(b);
    }

    /** The account's say on background and informative notifications ("YES", "NO", "PROMPT"). */
    static void device(String root, int port, String background, String informative) throws IOException {
        IvScenarios.device(root, port);
        Path boot = IvScenarios.dataDir(root).resolve("dmfactorybootstrap.xml");
        String allow = "<AllowBackgroundUIMode>YES</AllowBackgroundUIMode>";
        String text = Files.readString(boot);
        check(text.contains(allow), "bootstrap allows background notifications");
        Files.writeString(boot, text.replace(allow, "<AllowBackgroundUIMode>" + background
            + "</AllowBackgroundUIMode>\n      <AllowInformativeUIMode>" + informative + "</AllowInformativeUIMode>"));
    }

    // SEEN records of the server whose session is this one, in order.
    private static List<String> seen(IvScenarios.DmServer server, String session) {
        List<String> out = new ArrayList<>();
        for (String l : server.output().split("\n")) {
            if (l.startsWith("SEEN {\"session\": \"" + session + "\",")) {
                out.add(l);
            }
        }
        return out;
    }

    /** The notifications of the table, then (unless prompting) two in a row each way. */
    static void run(String root, boolean prompting) throws Exception {
        Case[] table = prompting ? PROMPTING : CASES;
        try (IvScenarios.DmServer server = IvScenarios.server(root, "[{\"commands\": []}]")) {
            int port = server.port();
            check(port != 0, "test DM server: " + server.output());
            device(root, port, prompting ? "PROMPT" : "YES", prompting ? "NO" : "YES");
            Harness h = IvScenarios.startUp();
            List<String> prompts = new ArrayList<>();
            for (Case c : table) {
                step(h, server, c, prompts);
            }
            // Every prompt Java heard, in order: refused notifications raise none.
            List<String> want = new ArrayList<>();
            for (Case c : table) {
                if (c.prompts()) {
                    // Whoever asks the user hears a user-interaction notification.
                    int heard = c.user != User.NOT_ASKED ? 0x30 : c.ui << 4;
                    want.add(c.name + ": 50 SANIndEvt{mISANType=" + heard + "}");
                }
            }
            checkEq(want.toString(), prompts.toString(), "the prompts Java heard");
            List<String> all = h.events();
            checkEq((long) want.size(), all.stream().filter(e -> e.startsWith("50 ")).count(),
                "no other prompt: " + all);
            for (Case c : table) {
                String sid = String.format("%X", c.session);
                if (!c.runs) {
                    checkEq(List.of(), seen(server, sid), c.name + ": no session reaches the server");
                }
            }
            if (!prompting) {
                queued(h, server, User.ACCEPTS, 0x5B01);
                queued(h, server, User.DECLINES, 0x5B03);
            }
            check(!server.output().contains("\"1201\""), "no session was client-initiated: " + server.output());
        }
    }

    private static long unsets(Harness h) {
        synchronized (h) {
            return h.replies.stream().filter("apnUnSet=0"::equals).count();
        }
    }

    // Hands the notification over and follows it to its end.
    private static void step(Harness h, IvScenarios.DmServer server, Case c, List<String> prompts) throws Exception {
        int from = h.events().size();
        checkEq(0, h.handleSANIndication(notification(c)), c.name + ": handleSANIndication");
        if (c.prompts()) {
            follow(h, server, c, from, prompts, true);
        }
    }

    // Two notifications in a row, the first answered thus: the second
    // waits in the queue and is raised once the first is done with.
    private static void queued(Harness h, IvScenarios.DmServer server, User first, int session) throws Exception {
        Case a = new Case("first of two, user " + first, session, UI_USER, GOOD, WHOLE, first, first == User.ACCEPTS);
        Case b = new Case("second of two after " + first, session + 1, UI_USER, GOOD, WHOLE, User.ACCEPTS, true);
        int from = h.events().size();
        checkEq(0, h.handleSANIndication(notification(a)), a.name + ": handleSANIndication");
        checkEq(0, h.handleSANIndication(notification(b)), b.name + ": handleSANIndication");
        List<String> prompts = new ArrayList<>();
        int askA = follow(h, server, a, from, prompts, false);
        if (askA < 0) {
            return;
        }
        follow(h, server, b, askA + 1, prompts, true);
        checkEq(2L, h.events().subList(from, h.events().size()).stream().filter(e -> e.startsWith("50 ")).count(),
            b.name + ": one prompt each: " + h.events());
        String sidA = String.format("%X", a.session);
        String sidB = String.format("%X", b.session);
        String out = server.output();
        if (a.runs) {
            check(out.indexOf("\"session\": \"" + sidA + "\"") < out.indexOf("\"session\": \"" + sidB + "\""),
                b.name + ": sessions in the order of their notifications: " + out);
        } else {
            checkEq(List.of(), seen(server, sidA), a.name + ": no session reaches the server");
        }
    }

    // Waits for Java to hear the notification from index from on, answers as
    // the application and its user do and follows the session to its end;
    // the prompt's index, or -1. When last, the layer must end by releasing
    // the access point (so the next notification finds it idle).
    private static int follow(Harness h, IvScenarios.DmServer server, Case c, int from, List<String> prompts,
                              boolean last) throws Exception {
        int ask = IvScenarios.await(h, "50 ", from, WAIT);
        check(ask >= 0, c.name + ": Java hears the notification: " + h.events());
        if (ask < 0) {
            return -1;
        }
        prompts.add(c.name + ": " + h.events().get(ask));
        // As the application does: only a user-interaction notification asks the user.
        boolean askUser = h.events().get(ask).equals("50 SANIndEvt{mISANType=48}");
        checkEq(c.user != User.NOT_ASKED, askUser, c.name + ": the user is asked");
        int after = h.events().size();
        long released = unsets(h);
        h.sendSanResponse(c.user == User.DECLINES ? 2 : 1);
        if (last) {
            check(Harness.waitFor(() -> unsets(h) > released, 60_000), c.name + ": the access point released: "
                + h.events() + server.output());
        }
        if (!c.runs) {
            if (last) {
                checkEq(-1, h.indexOf("2 ", after), c.name + ": Java is not asked for a session");
            }
            return ask;
        }
        int ready = IvScenarios.await(h, "2 ", after, WAIT);
        checkEq("2 CanStartReqType{m_iDldType=0 m_ieReqType=4}", ready >= 0 ? h.events().get(ready) : h.events(),
            c.name + ": Java asked for a DM session");
        int end = IvScenarios.await(h, "105 DMSessionIndEvt{m_ISessionStatus=2 ", after, WAIT);
        check(end >= 0, c.name + ": the session ends: " + h.events() + server.output());
        if (end >= 0) {
            String e = h.events().get(end);
            check(e.contains("m_iFailreason=0") && e.contains("m_iSessionType=1"), c.name + ": a good SAN session: " + e);
        }
        // Package 1 names the notification's session and opens with the
        // server-initiated Alert.
        String sid = String.format("%X", c.session);
        List<String> msgs = seen(server, sid);
        check(!msgs.isEmpty(), c.name + ": session " + sid + " reaches the server: " + server.output());
        if (!msgs.isEmpty()) {
            Matcher m = Pattern.compile("\"msg\": \"1\",.*\"commands\": \\[\\[\"Alert\", \"\", \"1200\", ")
                .matcher(msgs.get(0));
            check(m.find(), c.name + ": package 1 opens with Alert 1200: " + msgs.get(0));
        }
        return ask;
    }
}
