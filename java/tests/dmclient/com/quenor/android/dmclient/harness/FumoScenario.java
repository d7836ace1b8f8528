package com.quenor.android.dmclient.harness;

import static com.quenor.android.dmclient.harness.DmJvmTest.check;

import com.quenor.android.dmclient.fotadataclass.ExecConfirmInfo;
import java.io.IOException;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.Random;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * A firmware package from the DM server's Exec to the updater's result, as
 * the application lives through it: the server adds the package, grants
 * itself Exec on it and execs DownloadAndUpdate; the device fetches the
 * descriptor and the package from nginx, the user accepts, and the process
 * dies (SIGKILL) halfway through the package. A new process resumes the
 * download where it stopped, the user accepts the update, and the platform
 * is asked to restart into its updater. The updater leaves its result; the
 * process after the "restart" reports it to the server in a generic alert
 * with the Exec's correlator.
 *
 * The parent (this JVM) runs the peers and kills; each life of the device
 * is a child JVM started as this one was (FumoScenario.child).
 */
final class FumoScenario {
    private static final long WAIT = 30_000;
    static final String NODE = "fwpkg1";
    static final String CORRELATOR = "corr-fumo-7";
    private static final int PACKAGE_SIZE = 1_500_000;
    // The kill comes once this much of the package is on the device.
    private static final int KILL_AT = PACKAGE_SIZE / 2;
    private static final String ALERT_TYPE = "org.openmobilealliance.dm.firmwareupdate.downloadandupdate";

    private FumoScenario() {
    }

    /** nginx on a free loopback port, serving root/www; the package only at a limited rate. */
    static final class Nginx implements AutoCloseable {
        final Path dir;
        final int port;
        private final Process process;

        Nginx(Path dir) throws IOException, InterruptedException {
            this.dir = dir;
            Files.createDirectories(dir.resolve("www"));
            Files.createDirectories(dir.resolve("tmp"));
            try (ServerSocket s = new ServerSocket(0, 1, java.net.InetAddress.getLoopbackAddress())) {
                port = s.getLocalPort();
            }
            String d = dir.toString();
            Files.writeString(dir.resolve("nginx.conf"), "daemon off; master_process off; pid " + d + "/nginx.pid;"
                + " error_log " + d + "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
                + "types { application/vnd.oma.dd+xml dd; application/octet-stream bin; }\n"
                + "log_format dl '$request_method $uri $http_range $status $body_bytes_sent';\n"
                + "access_log " + d + "/access.log dl;\n"
                + "client_body_temp_path " + d + "/tmp; proxy_temp_path " + d + "/tmp; fastcgi_temp_path " + d
                + "/tmp; uwsgi_temp_path " + d + "/tmp; scgi_temp_path " + d + "/tmp;\n"
                + "server { listen 127.0.0.1:" + port + "; root " + d + "/www;\n"
                + "location /slow/ { alias " + d + "/www/; limit_rate 300k; }\n}\n}\n");
            process = new ProcessBuilder("nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log")
                .redirectErrorStream(true).redirectOutput(dir.resolve("stdout.log").toFile()).start();
            check(Harness.waitFor(this::accepts, 10_000), "nginx accepts on " + port);
        }

        private boolean accepts() {
            try (Socket s = new Socket(java.net.InetAddress.getLoopbackAddress(), port)) {
                return s.isConnected();
            } catch (IOException e) {
                return false;
            }
        }

        String url(String path) {
            return "http://127.0.0.1:" + port + path;
        }

        String log() throws IOException {
            Path p = dir.resolve("access.log");
            return Files.exists(p) ? Files.readString(p) : "";
        }

        @Override
        public void close() {
            process.destroy();
            try {
                if (!process.waitFor(5, TimeUnit.SECONDS)) {
                    process.destroyForcibly().waitFor();
                }
            } catch (InterruptedException e) {
                process.destroyForcibly();
                Thread.currentThread().interrupt();
            }
        }
    }

    /** One life of the device: a child JVM, its output collected. */
    static final class Device implements AutoCloseable {
        private final Process process;
        private final Collector out;

        Device(String phase) throws IOException {
            List<String> cmd = new ArrayList<>();
            ProcessHandle.Info info = ProcessHandle.current().info();
            cmd.add(info.command().orElseThrow());
            // The JVM's own options as this one got them, then the child's case.
            for (String a : info.arguments().orElseThrow()) {
                if (a.equals(DmJvmTest.class.getName())) {
                    break;
                }
                cmd.add(a);
            }
            // A JVM killed with SIGKILL leaves its attach socket in the
            // temporary folder; a child that never opens one leaves nothing.
            cmd.add("-XX:+DisableAttachMechanism");
            // A crash report stays with the rest of the device's files.
            cmd.add("-XX:ErrorFile=" + System.getenv("ANDROIDHOST_ROOT") + "/hs_err_%p.log");
            cmd.add(DmJvmTest.class.getName());
            cmd.add("fumochild");
            cmd.add(phase);
            process = new ProcessBuilder(cmd).redirectErrorStream(true).start();
            out = new Collector(process);
        }

        String output() {
            return out.text();
        }

        void kill() throws InterruptedException {
            // SIGKILL: nothing of the library runs after it.
            process.destroyForcibly();
            process.waitFor(10, TimeUnit.SECONDS);
        }

        /** Waits for the child's end; its exit code, or -1 after a kill on time-out. */
        int end(long millis) throws InterruptedException {
            if (!process.waitFor(millis, TimeUnit.MILLISECONDS)) {
                kill();
                return -1;
            }
            out.join(5_000);
            return process.exitValue();
        }

        /** The child ended well and -Xcheck:jni had nothing to say. */
        void checkClean(String what, java.util.function.Supplier<String> peers) throws InterruptedException {
            int rc = end(WAIT * 2);
            String o = output();
            check(rc == 0 && !o.contains("WARNING in native method") && !o.contains("FAILED"),
                what + ": exit " + rc + "\n" + o + peers.get());
        }

        @Override
        public void close() {
            if (process.isAlive()) {
                process.destroyForcibly();
                try {
                    process.waitFor(10, TimeUnit.SECONDS);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
        }
    }

    static String sha256(byte[] data) throws Exception {
        return HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(data));
    }

    static Path device(String root, String devicePath) {
        return Paths.get(root, devicePath.substring(1));
    }

    /**
     * The whole story once; the updater leaves result ("200" success, "410"
     * failure), which the server must get back in the alert.
     */
    static void run(String root, String result) throws Exception {
        Path data = IvScenarios.dataDir(root);
        byte[] pkg = new byte[PACKAGE_SIZE];
        new Random(7).nextBytes(pkg);
        try (Nginx nginx = new Nginx(Paths.get(root, "nginx"))) {
            Files.write(nginx.dir.resolve("www/fw.bin"), pkg);
            Files.writeString(nginx.dir.resolve("www/fw.dd"), "<?xml version=\"1.0\"?>\n"
                + "<media xmlns=\"http://www.openmobilealliance.org/xmlns/dd\">\n<type>application/octet-stream</type>\n"
                + "<objectURI>" + nginx.url("/slow/fw.bin") + "</objectURI>\n<size>" + PACKAGE_SIZE + "</size>\n"
                + "<name>Firmware 7</name>\n<vendor>Quenor</vendor>\n</media>\n");
            String pkgNode = "./FwUpdate/" + NODE;
            String srv = IvScenarios.SERVER_ID;
            // Add gives the adding server no Exec: it grants itself Exec through
            // the node's ACL before it execs.
            String packages = "[{\"commands\": [[\"Add\", [\"" + pkgNode + "\", \"\", \"node\"], [\"" + pkgNode
                + "/DownloadAndUpdate/PkgURL\", \""
                + nginx.url("/fw.dd") + "\"], [\"" + pkgNode + "/State\", \"10\", \"int\"]], [\"Replace\", [\""
                + pkgNode + "?prop=ACL\", \"Add=" + srv + "&Delete=" + srv + "&Get=" + srv + "&Replace=" + srv
                + "&Exec=" + srv + "\"]], [\"Exec\", \"" + pkgNode + "/DownloadAndUpdate\", \"" + CORRELATOR + "\"]]}]";
            String expect = "{\"correlator\": \"" + CORRELATOR + "\", \"source\": \"" + pkgNode
                + "/DownloadAndUpdate\", \"type\": \"" + ALERT_TYPE + "\", \"data\": \"" + result + "\"}";
            try (IvScenarios.DmServer server = IvScenarios.serverWith(root, packages,
                    "\"shared_packages\": true, \"generic_alert\": " + expect)) {
                int port = server.port();
                check(port != 0, "test DM server: " + server.output());
                IvScenarios.device(root, port);
                FactoryScenario.installDdf(root);

                // First life: the Exec, the descriptor, the user's yes, half the package.
                Path temp = data.resolve("package_temp.app");
                try (Device first = new Device("exec")) {
                    boolean half = Harness.waitFor(() -> size(temp) >= KILL_AT, 60_000);
                    check(half, "the package is downloading: " + first.output() + server.output() + nginx.log());
                    first.kill();
                    if (!half) {
                        return;
                    }
                    String asked = first.output();
                    check(asked.contains("EVENT 102 ExecConfirmInfo{") && asked.contains("ANSWER 0"),
                        "the user is asked for the download and accepts: " + asked);
                }
                String out = server.output();
                check(Pattern.compile("\\[\"Status\", \"Replace\", \"200\", \"\\d+\"").matcher(out).find(),
                    "the ACL replaced: " + out);
                check(Pattern.compile("\\[\"Status\", \"Exec\", \"202\", \"\\d+\"").matcher(out).find(),
                    "the Exec accepted: " + out);
                long had = size(temp);
                check(had < PACKAGE_SIZE, "killed before the end: " + had);

                // Second life: the download resumes where it stopped; the update is asked for.
                Path requests = device(root, "/data/androidhost/reboot_requests");
                try (Device second = new Device("resume")) {
                    check(Harness.waitFor(() -> size(requests) > 0, 60_000), "the restart into the updater: "
                        + second.output() + nginx.log());
                    second.checkClean("the second life", server::output);
                }
                String log = nginx.log();
                Matcher m = Pattern.compile("GET /slow/fw\\.bin bytes=(\\d+)- 206").matcher(log);
                check(log.startsWith("GET /fw.dd - 200 "), "the descriptor first: " + log);
                check(m.find() && Long.parseLong(m.group(1)) > 0 && Long.parseLong(m.group(1)) <= had,
                    "the second fetch resumes with a Range: " + log);
                System.out.println("killed at " + had + " of " + PACKAGE_SIZE + " bytes; nginx:\n" + log);
                String request = Files.exists(requests) ? Files.readString(requests).trim() : "";
                check(request.startsWith("update "), "one restart request: " + request);
                Path staged = Paths.get(request.substring(Math.min(request.length(), 7)));
                check(Files.exists(staged) && sha256(Files.readAllBytes(staged)).equals(sha256(pkg)),
                    "the updater gets the package whole: " + staged);

                // The updater ran and left its result; the third life reports it.
                Path resultFile = device(root, "/cache/fota/update_result");
                Files.createDirectories(resultFile.getParent());
                Files.writeString(resultFile, result + "\n");
                try (Device third = new Device(result.equals("200") ? "reportsuccess" : "reportfailure")) {
                    check(Harness.waitFor(() -> server.output().split("\nGENERIC_ALERT ", -1).length > 2, 60_000),
                        "a session after the update: " + third.output() + server.output());
                    third.checkClean("the third life", server::output);
                }
                // The first session (the Exec's) carries none; the next one must.
                List<String> alerts = server.output().lines().filter(l -> l.startsWith("GENERIC_ALERT ")).toList();
                check(alerts.size() == 2 && alerts.get(1).contains("\"ok\": true"),
                    "Alert 1226 in package 1 with the result " + result + ": " + server.output());
            }
        }
    }

    static long size(Path p) {
        try {
            return Files.exists(p) ? Files.size(p) : 0;
        } catch (IOException e) {
            return 0;
        }
    }

    /** The application's answers to the firmware questions: yes to each. */
    static final class FotaHarness extends Harness {
        /** Runs the pending request the application is told of (106). */
        volatile boolean askPending;

        @Override
        protected void onEvent(int evtId, Object data) {
            System.out.println("EVENT " + evtId + " " + describe(data));
            super.onEvent(evtId, data);
            if ((evtId == 102 || evtId == 103) && data instanceof ExecConfirmInfo) {
                // 2: accepted now.
                System.out.println("ANSWER " + handleExecResp(2, 0));
            } else if (evtId == 106 && askPending) {
                System.out.println("PENDING " + executePendingReq(1));
            }
        }
    }

    /** One life of the device, in a child JVM. */
    static void child(String root, String phase) throws Exception {
        FactoryScenario.deviceInfo();
        if (phase.equals("exec")) {
            Harness h = IvScenarios.startUp(new FotaHarness());
            check(h.checkForFirmwareUpdate(1) == 0, "the user asks for a session");
            // Until the parent kills this process.
            Thread.sleep(120_000);
            check(false, "not killed");
            return;
        }
        // The device starts as after power-on; the work it finds pending
        // starts before start-up has released its access point.
        FotaHarness app = new FotaHarness();
        // An application that runs what is pending when it starts, while
        // start-up does the same: the report session is one all the same.
        app.askPending = phase.equals("reportsuccess");
        Harness h = DmJvmTest.started(app);
        h.handleDeviceStartUp();
        if (app.askPending) {
            check(h.getAllPendingReq() == 0, "getAllPendingReq");
        }
        if (phase.equals("resume")) {
            check(Harness.waitFor(() -> h.indexOf("52 ", 0) >= 0, 60_000), "the update started: " + h.events());
            check(h.indexOf("103 ExecConfirmInfo{", 0) >= 0 && h.indexOf("103 ", 0) < h.indexOf("52 ", 0),
                "the user is asked for the update first: " + h.events());
        } else {
            check(Harness.waitFor(() -> h.indexOf("105 DMSessionIndEvt{m_ISessionStatus=2 ", 0) >= 0, 60_000),
                "the report session ends: " + h.events());
            // The application hears the outcome too.
            String status = "108 FotaUpdateStatus{m_bStatus=" + phase.equals("reportsuccess") + " ";
            check(h.indexOf(status, 0) >= 0, status + ": " + h.events());
        }
    }
}
