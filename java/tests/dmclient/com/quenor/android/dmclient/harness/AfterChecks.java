package com.quenor.android.dmclient.harness;

import static com.quenor.android.dmclient.harness.DmJvmTest.check;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Base64;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.atomic.AtomicReference;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import java.util.stream.Stream;

/**
 * What every scenario must leave behind, checked once it has ended
 * (DM_AFTER_CHECKS set; the helper library dmtalvo_after beside the one under
 * test): the client leaves no native thread and no descriptor in the VM,
 * once stopped where the library offers a stop ({@link #stopWith}), else
 * beyond what it holds while up; no log under ANDROIDHOST_ROOT
 * and nothing the VM wrote to its standard output or error holds a secret
 * the scenario used, as text or in Base64; "reg.db" opens with the sqlite3
 * program, keeps its layout and holds what the scenario stored; a sanitizer
 * build finds no leak of the library.
 *
 * A scenario declares as it goes what it used and what it expects stored:
 * {@link #secret}, {@link #account}, {@link #secretsFrom}, {@link #keyFile},
 * {@link #stored}, {@link #storedLast}, {@link #secretStore}. One that starts the client other
 * than through DmJvmTest.started() calls {@link #clientUp} once it is up.
 */
public final class AfterChecks {
    private static final long WAIT = 10_000;
    private static final long DESCRIPTOR_WAIT = 30_000;
    /** The table as the registry creates it. */
    static final String REGISTRY_TABLE =
        "CREATE TABLE registry_table(path text16, keyId integer,keyType integer, value blob, primary key (path, keyId))";
    /** Files that hold secrets by design, relative to ANDROIDHOST_ROOT. */
    private static final List<Pattern> SECRET_STORES = new ArrayList<>(List.of(
        Pattern.compile("data/data/com\\.quenor\\.android\\.dmclient/reg\\.db(-journal|-wal|-shm)?"),
        Pattern.compile("data/data/com\\.quenor\\.android\\.dmclient/dmfactorybootstrap\\.xml"),
        Pattern.compile("data/data/com\\.quenor\\.android\\.dmclient/ssl/.*"),
        Pattern.compile("certs/.*"),
        Pattern.compile("script\\.json"),
        Pattern.compile("server-secrets\\.txt")));
    /** Descriptors the VM opens and closes by itself. */
    private static final Pattern VM_OWN = Pattern.compile(".*\\.(jar|jmod)|.*/lib/modules|/proc/\\d+/(task/\\d+/)?fd|/dev/u?random");

    /** A frame of the library under test in a leak's allocation stack. */
    private static final Pattern OURS = Pattern.compile("/libdmtalvo(_probe)?\\.so|/DM/code/");

    /** A frame of the VM. */
    private static final Pattern VM = Pattern.compile("/usr/lib/jvm/");

    private static boolean on;
    private static Path root;
    private static String starter;
    private static Map<String, String> fdsBefore;
    private static Map<String, String> tasksBefore;
    private static Map<String, String> fdsUp;
    private static Map<String, String> tasksUp;
    private static java.util.function.IntSupplier stopper;
    /** Secret value -> what it is. */
    private static final Map<String, String> secrets = new LinkedHashMap<>();
    private static final List<Path> secretFiles = new ArrayList<>();
    private static final List<String[]> storedTexts = new ArrayList<>();
    private static final List<String[]> storedLastOf = new ArrayList<>();

    private AfterChecks() {
    }

    static native boolean startCopy(int fd, String path);
    static native boolean endCopy(int fd);
    static native int leakCheck(String reportPath);

    /** Before the library is loaded: the VM's streams copied, its threads and descriptors noted. */
    static void begin(String rootDir) {
        if (System.getenv("DM_AFTER_CHECKS") == null || rootDir == null) {
            return;
        }
        System.loadLibrary("dmtalvo_after");
        on = true;
        root = Paths.get(rootDir);
        check(startCopy(1, root.resolve("jvm-stdout.log").toString()), "standard output copied");
        check(startCopy(2, root.resolve("jvm-stderr.log").toString()), "standard error copied");
        starter = comm(new File("/proc/thread-self/comm"));
        tasksBefore = tasks();
        fdsBefore = descriptors();
    }

    /** A value no log may hold (also in Base64), and what it is. */
    public static void secret(String what, String value) {
        if (value != null && value.length() >= 6) {
            secrets.putIfAbsent(value, what);
            secrets.putIfAbsent(b64(value.getBytes(StandardCharsets.UTF_8)), what + " in Base64");
        }
    }

    /** Binary secret: its hexadecimal and Base64 forms. */
    public static void secret(String what, byte[] value) {
        StringBuilder hex = new StringBuilder();
        for (byte b : value) {
            hex.append(String.format("%02x", b));
        }
        secrets.putIfAbsent(hex.toString(), what + " in hexadecimal");
        secrets.putIfAbsent(hex.toString().toUpperCase(java.util.Locale.ROOT), what + " in hexadecimal");
        secrets.putIfAbsent(b64(value), what + " in Base64");
    }

    /** Credentials of one account: the password, Basic and MD5 forms, and the nonce it is used with. */
    public static void account(String who, String name, String password, String nonceB64) {
        secret(who + " password", password);
        String pair = name + ":" + password;
        secret(who + " Basic credential", b64(pair.getBytes(StandardCharsets.UTF_8)));
        String digest = b64(md5(pair.getBytes(StandardCharsets.UTF_8)));
        secret(who + " MD5 digest", digest);
        if (nonceB64 != null) {
            secret(who + " nonce", nonceB64);
            byte[] nonce = Base64.getDecoder().decode(nonceB64);
            secret(who + " nonce", new String(nonce, StandardCharsets.ISO_8859_1));
            byte[] d = digest.getBytes(StandardCharsets.US_ASCII);
            byte[] in = new byte[d.length + 1 + nonce.length];
            System.arraycopy(d, 0, in, 0, d.length);
            in[d.length] = ':';
            System.arraycopy(nonce, 0, in, d.length + 1, nonce.length);
            secret(who + " MD5 credential", b64(md5(in)));
        }
    }

    /**
     * A file of "what<TAB>value" lines (the test DM server's nonces, credentials
     * and MACs), read when the checks run.
     */
    public static void secretsFrom(Path file) {
        secretFiles.add(file);
    }

    /** {what, value} of every line of the files of {@link #secretsFrom}, in order. */
    private static List<String[]> keptSecrets() throws IOException {
        List<String[]> out = new ArrayList<>();
        for (Path f : secretFiles) {
            if (Files.exists(f)) {
                for (String l : Files.readAllLines(f, StandardCharsets.UTF_8)) {
                    int tab = l.indexOf('\t');
                    if (tab > 0) {
                        out.add(new String[] {l.substring(0, tab), l.substring(tab + 1)});
                    }
                }
            }
        }
        return out;
    }

    /**
     * The last value the files of {@link #secretsFrom} give under this name
     * (a nonce the session ended with) is a text reg.db holds.
     */
    public static void storedLast(String what, String name) {
        storedLastOf.add(new String[] {what, name});
    }

    /** A PEM key: every line of its body, and pieces of the key's bytes, are secrets. */
    public static void keyFile(String what, Path pem) throws IOException {
        StringBuilder body = new StringBuilder();
        for (String line : Files.readAllLines(pem, StandardCharsets.US_ASCII)) {
            if (line.startsWith("-----")) {
                continue;
            }
            body.append(line.trim());
            if (line.trim().length() >= 16) {
                secrets.putIfAbsent(line.trim(), what);
            }
        }
        byte[] der = Base64.getMimeDecoder().decode(body.toString());
        for (int at = 64; at + 32 <= der.length; at += 256) {
            byte[] piece = java.util.Arrays.copyOfRange(der, at, at + 32);
            secrets.putIfAbsent(new String(piece, StandardCharsets.ISO_8859_1), what + " (bytes)");
            secret(what, piece);
        }
    }

    /** Files under the root (a path pattern relative to it) that hold secrets by design. */
    public static void secretStore(String relativePattern) {
        SECRET_STORES.add(Pattern.compile(relativePattern));
    }

    /** A text some value of reg.db holds (UTF-16 or UTF-8) when the scenario ends. */
    public static void stored(String what, String text) {
        storedTexts.add(new String[] {what, text});
    }

    /** After the scenario, before its root is emptied. */
    static void end() throws Exception {
        if (!on) {
            return;
        }
        stopClient();
        registry();
        System.out.flush();
        System.err.flush();
        check(endCopy(1), "the copy of standard output ended");
        check(endCopy(2), "the copy of standard error ended");
        logs();
        leaks();
        on = false;
    }

    /** Called once the client is up (event 900): what it holds while it runs. */
    public static void clientUp() {
        if (on && fdsUp == null) {
            fdsUp = descriptors();
            tasksUp = tasks();
        }
    }

    /** The library offers a stop (the probe library does): the checks stop the client first. */
    public static void stopWith(java.util.function.IntSupplier stop) {
        stopper = stop;
    }

    // With a stop, the DM thread must take every thread and descriptor of
    // the client with it. Without one (the natives have none) the client is
    // idle after the scenario and must hold no more than it held once up:
    // a socket, file or thread a session left behind shows either way.
    private static void stopClient() throws InterruptedException {
        Map<String, String> tasksRef = tasksBefore;
        Map<String, String> fdsRef = fdsBefore;
        if (stopper != null) {
            int st = stopper.getAsInt();
            check(st == 0 || newNativeThreads(tasksRef).isEmpty(), "stop of the DM thread: " + st);
        } else if (fdsUp != null) {
            tasksRef = tasksUp;
            fdsRef = fdsUp;
        }
        Map<String, String> t = tasksRef;
        Map<String, String> f = fdsRef;
        check(Harness.waitFor(() -> newNativeThreads(t).isEmpty(), WAIT),
            "no native thread left: " + newNativeThreads(t));
        // A child process's pipes close once the VM has seen it end, which
        // can take seconds on a loaded machine under the sanitizers; a
        // descriptor the client keeps stays for good. The message names what
        // the last look found.
        AtomicReference<List<String>> last = new AtomicReference<>(List.of());
        boolean none = Harness.waitFor(() -> {
            last.set(newDescriptors(f));
            return last.get().isEmpty();
        }, DESCRIPTOR_WAIT);
        check(none, "no descriptor left: " + last.get());
    }

    // Native threads are named as the thread that created them; the VM
    // names the threads it starts.
    private static List<String> newNativeThreads(Map<String, String> ref) {
        return tasks().entrySet().stream()
            .filter(t -> !ref.containsKey(t.getKey()) && t.getValue().equals(starter))
            .map(t -> t.getKey() + " " + t.getValue()).collect(Collectors.toList());
    }

    private static List<String> newDescriptors(Map<String, String> ref) {
        List<String> out = new ArrayList<>();
        for (Map.Entry<String, String> d : descriptors().entrySet()) {
            if (!d.getValue().equals(ref.get(d.getKey())) && !VM_OWN.matcher(d.getValue()).matches()) {
                out.add(d.getKey() + " -> " + d.getValue());
            }
        }
        return out;
    }

    static Map<String, String> tasks() {
        Map<String, String> out = new TreeMap<>();
        String[] t = new File("/proc/self/task").list();
        for (String tid : t == null ? new String[0] : t) {
            String name = comm(new File("/proc/self/task/" + tid + "/comm"));
            if (!name.isEmpty()) {
                out.put(tid, name);
            }
        }
        return out;
    }

    static Map<String, String> descriptors() {
        Map<String, String> out = new TreeMap<>();
        String[] fds = new File("/proc/self/fd").list();
        for (String fd : fds == null ? new String[0] : fds) {
            try {
                out.put(fd, Files.readSymbolicLink(Paths.get("/proc/self/fd", fd)).toString());
            } catch (IOException e) {
                // closed while listed
            }
        }
        return out;
    }

    private static String comm(File f) {
        try {
            return new String(Files.readAllBytes(f.toPath()), StandardCharsets.UTF_8).trim();
        } catch (IOException e) {
            return "";
        }
    }

    // reg.db through the sqlite3 program: sound, the registry's one table,
    // and what the scenario stored.
    private static void registry() throws Exception {
        Path db = root.resolve("data/data/com.quenor.android.dmclient/reg.db");
        if (storedTexts.isEmpty() && storedLastOf.isEmpty() && !Files.exists(db)) {
            return;
        }
        check(Files.exists(db), "reg.db exists");
        if (!Files.exists(db)) {
            return;
        }
        String[] integrity = sqlite(db, "PRAGMA integrity_check;");
        check(integrity[0].equals("0") && integrity[1].trim().equals("ok"), "reg.db is sound: " + integrity[1]);
        String[] schema = sqlite(db, "SELECT sql FROM sqlite_master WHERE type = 'table';");
        check(schema[1].trim().equals(REGISTRY_TABLE), "reg.db holds the registry's table only: " + schema[1]);
        String[] rows = sqlite(db, "SELECT hex(value) FROM registry_table;");
        check(rows[0].equals("0"), "reg.db read: " + rows[1]);
        List<String> values = new ArrayList<>();
        for (String hex : rows[1].split("\n")) {
            byte[] b = unhex(hex.trim());
            values.add(new String(b, StandardCharsets.UTF_16LE));
            values.add(new String(b, StandardCharsets.UTF_8));
        }
        List<String[]> wanted = new ArrayList<>(storedTexts);
        List<String[]> kept = keptSecrets();
        for (String[] last : storedLastOf) {
            String value = null;
            for (String[] k : kept) {
                value = k[0].equals(last[1]) ? k[1] : value;
            }
            check(value != null, "the session gave " + last[1]);
            if (value != null) {
                wanted.add(new String[] {last[0], value});
            }
        }
        for (String[] want : wanted) {
            check(values.stream().anyMatch(v -> v.contains(want[1])), "reg.db holds " + want[0] + " <" + want[1] + ">");
        }
    }

    /** {exit status, standard output} of the sqlite3 program on db, read-only. */
    static String[] sqlite(Path db, String sql) throws IOException, InterruptedException {
        Process p = new ProcessBuilder("sqlite3", "-readonly", "-batch", db.toString(), sql)
            .redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        return new String[] {String.valueOf(p.waitFor()), out};
    }

    private static byte[] unhex(String hex) {
        byte[] b = new byte[hex.length() / 2];
        for (int i = 0; i < b.length; i++) {
            b[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        }
        return b;
    }

    // Every file under the root that is not a secret store by design, and
    // the VM's own streams (copied there), line by line.
    private static void logs() throws IOException {
        for (String[] kept : keptSecrets()) {
            secret(kept[0], kept[1]);
        }
        List<Path> files;
        try (Stream<Path> all = Files.walk(root)) {
            files = all.filter(Files::isRegularFile).collect(Collectors.toList());
        }
        for (Path f : files) {
            String rel = root.relativize(f).toString();
            if (SECRET_STORES.stream().anyMatch(p -> p.matcher(rel).matches())) {
                continue;
            }
            // Bytes as Latin-1, so that any file reads and every byte stays itself.
            String text = new String(Files.readAllBytes(f), StandardCharsets.ISO_8859_1);
            for (Map.Entry<String, String> s : secrets.entrySet()) {
                int at = text.indexOf(s.getKey());
                if (at >= 0) {
                    long line = text.substring(0, at).chars().filter(c -> c == '\n').count() + 1;
                    check(false, rel + ":" + line + " holds the " + s.getValue());
                }
            }
        }
    }

    // The leak checker of a sanitizer build, once the client has stopped. The
    // VM's own allocations are not ours to judge (it frees little at exit);
    // a leak whose allocation passed through our library fails.
    private static void leaks() throws IOException {
        Path report = Files.createDirectories(root.resolve("leak-report"));
        try {
            int found = leakCheck(report.resolve("lsan").toString());
            String preload = System.getenv("LD_PRELOAD");
            check(found >= 0 || preload == null || !preload.contains("asan"), "the sanitizer's leak checker ran");
            if (found <= 0) {
                return;
            }
            try (Stream<Path> files = Files.list(report)) {
                for (Path f : (Iterable<Path>) files::iterator) {
                    for (String leak : Files.readString(f).split("\n\n")) {
                        if ((leak.contains("Direct leak") || leak.contains("Indirect leak")) && allocatedByUs(leak)) {
                            check(false, "a leak of the library:\n" + leak);
                        }
                    }
                }
            }
        } finally {
            try (Stream<Path> files = Files.walk(report)) {
                files.sorted(java.util.Comparator.reverseOrder()).forEach(x -> x.toFile().delete());
            }
        }
    }

    // Our frame above any of the VM's: the VM's own allocations made for a
    // JNI call of ours (method ids, handle blocks) are its to keep.
    static boolean allocatedByUs(String leak) {
        java.util.regex.Matcher ours = OURS.matcher(leak);
        if (!ours.find()) {
            return false;
        }
        java.util.regex.Matcher vm = VM.matcher(leak);
        return !vm.find() || ours.start() < vm.start();
    }

    static String b64(byte[] b) {
        return Base64.getEncoder().encodeToString(b);
    }

    static byte[] md5(byte[] b) {
        try {
            return MessageDigest.getInstance("MD5").digest(b);
        } catch (java.security.NoSuchAlgorithmException e) {
            throw new IllegalStateException(e);
        }
    }
}
