package com.quenor.android.dmclient.harness;

import static com.quenor.android.dmclient.harness.DmJvmTest.check;

import com.quenor.android.dmclient.dmdataclass.DMDevDetail;
import com.quenor.android.dmclient.dmdataclass.DMDevInfo;
import com.quenor.android.dmclient.jniadaptor.JniAppAdaptor;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.regex.Pattern;

/**
 * A device fresh from the factory: the bootstrap file makes the account, the
 * user asks for a session, and the test DM server reads the device's
 * identity and account and replaces a setting that the library hands to
 * Java as a plug-in parameter request.
 */
final class FactoryScenario {
    private static final long WAIT = 20_000;
    static final String START_PAGE = "http://start.example/home";
    // Every value the server reads, and the answer it must get for it.
    private static final String[][] GETS = {
        {"./DevInfo/Man", "Quenor"},
        {"./DevInfo/Mod", "Q7"},
        {"./DevDetail/FwV", "FW1"},
        {"./DMAcc/IV/ServerID", "iv\\.srv"},
    };

    private FactoryScenario() {
    }

    // A CA, the server's and the client's certificates signed by it; the
    // client's where the library looks for them; the server's arguments.
    static String[] certificates(String root) throws Exception {
        Path d = Paths.get(root, "certs");
        Files.createDirectories(d);
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=ca", "-keyout",
            d + "/ca.key", "-out", d + "/ca.pem");
        for (String leaf : new String[] {"srv", "client"}) {
            String base = d + "/" + leaf;
            openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + leaf, "-keyout", base + ".key", "-out",
                base + ".csr");
            Files.writeString(Paths.get(base + ".ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
            openssl("x509", "-req", "-days", "2", "-in", base + ".csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
                "-CAcreateserial", "-extfile", base + ".ext", "-out", base + ".pem");
        }
        Path ssl = IvScenarios.dataDir(root).resolve("ssl");
        Files.createDirectories(ssl);
        Files.copy(d.resolve("ca.pem"), ssl.resolve("ca-cert.pem"));
        Files.copy(d.resolve("client.pem"), ssl.resolve("client-cert.pem"));
        Files.copy(d.resolve("client.key"), ssl.resolve("client-key.pem"));
        AfterChecks.keyFile("client's TLS key", d.resolve("client.key"));
        AfterChecks.keyFile("server's TLS key", d.resolve("srv.key"));
        return new String[] {"--tls", d + "/srv.pem", d + "/srv.key", d + "/ca.pem"};
    }

    /** What the application gives before the DM thread starts. */
    static void deviceInfo() {
        JniAppAdaptor.m_DevInfo = new DMDevInfo();
        JniAppAdaptor.m_DevInfo.m_szManufacturer = "Quenor";
        JniAppAdaptor.m_DevInfo.m_szModel = "Q7";
        JniAppAdaptor.m_DevInfo.m_szLang = "en";
        JniAppAdaptor.m_Devdetail = new DMDevDetail();
        JniAppAdaptor.m_Devdetail.m_szFWVersion = "FW1";
    }

    /** The management objects' descriptions, as the system image installs them. */
    static void installDdf(String root) throws IOException {
        Path ddf = IvScenarios.dataDir(root).resolve("ddf");
        Files.createDirectories(ddf);
        try (java.util.stream.Stream<Path> files = Files.list(Paths.get(System.getenv("DM_DDF")))) {
            for (Path f : (Iterable<Path>) files::iterator) {
                Files.copy(f, ddf.resolve(f.getFileName()));
            }
        }
    }

    private static void openssl(String... args) throws Exception {
        String[] cmd = new String[args.length + 1];
        cmd[0] = "openssl";
        System.arraycopy(args, 0, cmd, 1, args.length);
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), java.nio.charset.StandardCharsets.UTF_8);
        check(p.waitFor() == 0, "openssl " + String.join(" ", args) + ": " + out);
    }

    /** What the server printed (its SEEN records) and what Java heard, for the demo to tell. */
    static final class Outcome {
        final String server;
        final java.util.List<String> events;

        Outcome(String server, java.util.List<String> events) {
            this.server = server;
            this.events = events;
        }
    }

    /**
     * The session with both sides using this scheme ("basic", "md5" or
     * "hmac"), over TLS with a client certificate when tls.
     */
    static Outcome run(String root, String auth, boolean tls) throws Exception {
        StringBuilder gets = new StringBuilder();
        for (String[] g : GETS) {
            gets.append("[\"Get\", \"").append(g[0]).append("\"], ");
        }
        String packages = "[{\"commands\": [" + gets + "[\"Replace\", [\"./Settings/WAP/StartPage\", \""
            + START_PAGE + "\"]]]}]";
        String bootstrap = auth.equals("md5") ? "DIGEST" : auth.toUpperCase(java.util.Locale.ROOT);
        String[] extra = tls ? certificates(root) : new String[0];
        if (!auth.equals("basic")) {
            // The client issues the server a new nonce with each digest
            // check; the account keeps the last one for the next session.
            AfterChecks.storedLast("the server nonce the client issued last", "server nonce the client issued");
        }
        try (IvScenarios.DmServer server = IvScenarios.server(root, packages, auth, extra)) {
            int port = server.port();
            check(port != 0, "test DM server: " + server.output());
            IvScenarios.device(root, port, bootstrap, tls ? "https" : "http");
            installDdf(root);
            deviceInfo();
            Harness h = IvScenarios.startUp();
            int from = h.events().size();
            check(h.checkForFirmwareUpdate(1) == 0, "the user asks for a session");
            // Status 1 reports progress; 2 or 3 the end.
            Harness.waitFor(() -> h.indexOf("105 DMSessionIndEvt{m_ISessionStatus=2 ", from) >= 0
                || h.indexOf("105 DMSessionIndEvt{m_ISessionStatus=3 ", from) >= 0, 60_000);
            int ok = h.indexOf("105 DMSessionIndEvt{m_ISessionStatus=2 ", from);
            int end = ok >= 0 ? ok : h.indexOf("105 DMSessionIndEvt{m_ISessionStatus=3 ", from);
            check(end >= 0, "the session ends: " + h.events() + server.output());
            if (end >= 0) {
                String e = h.events().get(end);
                check(e.startsWith("105 DMSessionIndEvt{m_ISessionStatus=2 ") && e.contains("m_iFailreason=0"),
                    "a good session: " + e + server.output());
            }
            check(Harness.waitFor(() -> h.indexOf("4 ", from) >= 0, WAIT), "the access point released");
            String out = server.output();
            check(Pattern.compile("\\[\"Status\", \"Get\", \"200\", \"\\d+\"").matcher(out).results().count()
                == GETS.length, "each Get answered 200: " + out);
            for (String[] g : GETS) {
                check(Pattern.compile("\\[\"Results\", \"\", \"\", \"\\d+\", \\[\"" + Pattern.quote(g[0]) + "\"\\], \\[\""
                    + g[1] + "\"\\]").matcher(out).find(), g[0] + " has its value: " + out);
            }
            check(Pattern.compile("\\[\"Status\", \"Replace\", \"200\", \"\\d+\"").matcher(out).find(),
                "the Replace answered 200: " + out);
            check(h.events().stream().anyMatch(ev -> ev.startsWith("2") && ev.contains(START_PAGE)),
                "the new start page reached Java: " + h.events());
            return new Outcome(server.output(), h.events().subList(from, h.events().size()));
        }
    }
}
