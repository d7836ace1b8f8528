package com.quenor.android.dmclient.harness;

import com.quenor.android.dmclient.dmdataclass.DMDevDetail;
import com.quenor.android.dmclient.dmdataclass.DMDevInfo;
import com.quenor.android.dmclient.jniadaptor.JniAppAdaptor;
import com.quenor.profilemanager.dm.EditedProfileInfo;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Stream;

/**
 * libdmtalvo in a real JVM: DmJvmTest <case> [library]. The case's device
 * root (ANDROIDHOST_ROOT) is emptied before and after.
 */
public final class DmJvmTest {
    private static final long WAIT = 10_000;
    private static int failures;

    private DmJvmTest() {
    }

    static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.err.println("FAILED: " + what);
        }
    }

    /** Checks failed so far in this VM. */
    static int failures() {
        return failures;
    }

    static void checkEq(Object want, Object have, String what) {
        check(want == null ? have == null : want.equals(have), what + ": want <" + want + "> have <" + have + ">");
    }

    public static void main(String[] args) throws Exception {
        String root = System.getenv("ANDROIDHOST_ROOT");
        // A later life of the device keeps what the earlier ones left; its
        // parent runs the after-checks over every life's files.
        boolean child = args[0].equals("fumochild");
        if (!child) {
            clean(root);
            AfterChecks.begin(root);
        }
        System.loadLibrary(args.length > 1 && !child ? args[1] : "dmtalvo");
        if (args.length > 1 && args[1].equals("dmtalvo_probe")) {
            AfterChecks.stopWith(Probe::stopDMThread);
        }
        try {
            switch (args[0]) {
                case "thread": thread(); break;
                case "missingclass": missingClass(); break;
                case "events": events(); break;
                case "profiles": profiles(root); break;
                case "plugin": plugin(); break;
                case "devinfo": devInfo(); break;
                case "cycles": cycles(); break;
                case "requests": requests(root); break;
                case "ivsession": IvScenarios.session(root); break;
                case "ivbusy": IvScenarios.busy(root); break;
                case "ivretry": IvScenarios.retry(root); break;
                case "ivpending": IvScenarios.pending(root); break;
                case "ivalerts": IvScenarios.alerts(root); break;
                case "san": SanScenario.run(root, false); break;
                case "sanprompt": SanScenario.run(root, true); break;
                case "factorybasic": FactoryScenario.run(root, "basic", false); break;
                case "factorymd5": FactoryScenario.run(root, "md5", false); break;
                case "factoryhmac": FactoryScenario.run(root, "hmac", false); break;
                case "factorytls": FactoryScenario.run(root, "basic", true); break;
                case "fault500": FaultScenarios.everyTry(root, "500"); break;
                case "faultclose": FaultScenarios.once(root, "close"); break;
                case "faultstall": FaultScenarios.once(root, "stall"); break;
                case "fumo": FumoScenario.run(root, "200"); break;
                case "fumofailed": FumoScenario.run(root, "410"); break;
                case "fumochild": FumoScenario.child(root, args[1]); break;
                default: throw new IllegalArgumentException(args[0]);
            }
            AfterChecks.end();
        } finally {
            if (!child) {
                clean(root);
            }
        }
        if (failures > 0) {
            System.err.println(failures + " check(s) failed");
            System.exit(1);
        }
        System.out.println("ok " + args[0]);
        System.exit(0);
    }

    static void clean(String root) throws IOException {
        if (root == null) {
            return;
        }
        Path p = Paths.get(root);
        if (!Files.exists(p)) {
            Files.createDirectories(p);
            return;
        }
        try (Stream<Path> all = Files.walk(p)) {
            all.sorted(Comparator.reverseOrder()).filter(x -> !x.equals(p)).forEach(x -> x.toFile().delete());
        }
    }

    // Threads named as this one: the DM thread inherits the name of the
    // thread that creates it, while the VM's own threads carry their own.
    static int tasksNamedAsMe() {
        String me = comm(new File("/proc/thread-self/comm"));
        String[] t = new File("/proc/self/task").list();
        int n = 0;
        for (String tid : t == null ? new String[0] : t) {
            if (me.equals(comm(new File("/proc/self/task/" + tid + "/comm")))) {
                n++;
            }
        }
        return n;
    }

    static String comm(File f) {
        try {
            return new String(Files.readAllBytes(f.toPath()), StandardCharsets.UTF_8).trim();
        } catch (IOException e) {
            return "";
        }
    }

    static int descriptors() {
        String[] t = new File("/proc/self/fd").list();
        return t == null ? -1 : t.length;
    }

    static Harness started() throws InterruptedException {
        return started(new Harness());
    }

    static Harness started(Harness h) throws InterruptedException {
        checkEq(0, JniAppAdaptor.classInitDMNative(), "classInitDMNative");
        checkEq(0, h.createDMThread(h), "createDMThread");
        check(Harness.waitFor(() -> h.count("900 ") == 1, WAIT), "900 after initDMClient: " + h.events());
        AfterChecks.clientUp();
        return h;
    }

    // One DM thread however often it is asked for; 10000 once, after which
    // initDMClient brings 900.
    static void thread() throws InterruptedException {
        Harness h = new Harness();
        h.answerInit = false;
        h.initDMClient(); // no DM thread yet: nothing is signalled
        checkEq(0, JniAppAdaptor.classInitDMNative(), "classInitDMNative");
        int before = tasksNamedAsMe();
        checkEq(0, h.createDMThread(h), "first createDMThread");
        int after = tasksNamedAsMe();
        checkEq(0, h.createDMThread(h), "second createDMThread");
        checkEq(before + 1, after, "threads after the first call");
        checkEq(after, tasksNamedAsMe(), "threads after the second call");
        checkEq(List.of("10000 null"), h.events(), "events before initDMClient");
        h.initDMClient();
        check(Harness.waitFor(() -> h.count("900 ") == 1, WAIT), "900 after initDMClient: " + h.events());
        AfterChecks.clientUp();
        checkEq(900, h.m_iEvtID, "m_iEvtID during 900");
        // The other natives answer without their layers.
        checkEq(0, h.handleDeviceReady(1, 511, 0), "handleDeviceReady");
        checkEq(-1, h.updateLangChange(null), "updateLangChange(null)");
        h.memdump();
        // The library as shipped installs no package placed on the device.
        Path data = Paths.get(System.getenv("ANDROIDHOST_ROOT"), "data", "data", "com.quenor.android.dmclient");
        try {
            Files.createDirectories(data);
            Files.write(data.resolve("temp.app"), new byte[1500]);
            h.startUpdate();
            long lists = h.count("117 ");
            checkEq(0, h.getAllProfiles(), "getAllProfiles after startUpdate");
            check(Harness.waitFor(() -> h.count("117 ") > lists, WAIT), "the DM thread went past startUpdate");
            check(!Files.exists(data.resolve("package_temp.app")) && !Files.exists(data.resolve("package.app")),
                "nothing copied by the shipped library");
            check(!Files.exists(Paths.get(System.getenv("ANDROIDHOST_ROOT"), "data", "androidhost", "reboot_requests")),
                "no restart asked by the shipped library");
            checkEq(0L, h.count("52 "), "no 1025 from the shipped library");
        } catch (IOException e) {
            check(false, "temp.app: " + e);
        }
    }

    // Without DMDeviceStatus the library still loads and registers.
    static void missingClass() throws InterruptedException {
        Harness h = new Harness();
        h.answerInit = false;
        checkEq(0, JniAppAdaptor.classInitDMNative(), "classInitDMNative");
        checkEq(0, h.createDMThread(h), "createDMThread");
        checkEq(List.of("10000 null"), h.events(), "10000 still reaches Java");
        AfterChecks.clientUp();
        h.memdump();
    }

    static String afterRaise(Harness h, int id, int variant, int javaId) throws InterruptedException {
        String mark = "raised " + id + "\n";
        int seen = Probe.log().split(mark, -1).length - 1;
        int n = h.events().size();
        check(Probe.raiseCoreEvent(id, variant), "post " + id);
        check(Harness.waitFor(() -> Probe.log().split(mark, -1).length - 1 > seen, WAIT), "event " + id + " raised");
        List<String> ev = h.events();
        checkEq(javaId, h.m_iEvtID, "m_iEvtID of " + id);
        return ev.size() > n ? ev.get(ev.size() - 1) : "none";
    }

    // Every core event of the table reaches the harness with its id and fields.
    static void events() throws InterruptedException {
        Harness h = started();
        String[][] table = {
            {"1000", "0", "105", "105 DMSessionIndEvt{m_ISessionStatus=7 m_bIsReachedMaxRty=true m_iAction=10 m_iFailreason=8 m_iSessionType=9}"},
            {"1001", "0", "102", "102 ExecConfirmInfo{m_IsMaxPostponeReached=1 m_iDldType=3 m_ieExecType=1}"},
            {"1002", "0", "101", "101 DownloadStatusEvt{m_iDownloadType=1 m_iDownloadedSize=250 m_iTotalSize=1000 m_ieDlStatus=2 m_ieFailStatus=5}"},
            {"1003", "1", "103", "103 ExecConfirmInfo{m_IsMaxPostponeReached=0 m_iDldType=0 m_ieExecType=2}"},
            {"1007", "0", "30", "30 DMAlertEvtInfo{m_InputType=2 m_iAlertType=1101 m_iEchoType=1 m_iMAXDT=30 m_iMINDT=5 m_iMaxLength=12 m_strAlertOptions=[null,null,Later \ud800\udf48] m_strDefaultResponse=yes m_strDisplayMessage=Update \ud83d\ude00 now?}"},
            {"1007", "1", "30", "30 DMAlertEvtInfo{m_InputType=2 m_iAlertType=1101 m_iEchoType=1 m_iMAXDT=30 m_iMINDT=5 m_iMaxLength=12 m_strAlertOptions=[] m_strDefaultResponse=yes m_strDisplayMessage=Update \ud83d\ude00 now?}"},
            {"1009", "0", "50", "50 SANIndEvt{mISANType=3}"},
            {"1014", "0", "2", "2 CanStartReqType{m_iDldType=0 m_ieReqType=4}"},
            {"1015", "0", "2", "2 CanStartReqType{m_iDldType=1 m_ieReqType=1}"},
            {"1016", "0", "2", "2 CanStartReqType{m_iDldType=0 m_ieReqType=2}"},
            {"1018", "0", "106", "106 FotaPendingReq{m_ICount=2 m_IDldType=1 m_IPkgState=3 m_IPostponeCount=4}"},
            {"1018", "1", "106", "106 FotaPendingReq{m_ICount=0 m_IDldType=0 m_IPkgState=0 m_IPostponeCount=0}"},
            {"1019", "0", "107", "107 null"},
            {"1020", "1", "117", "117 DMAllProfiles{m_DMArrayprofile=[] m_iCount=0}"},
            {"1021", "0", "3", "3 CanStartReqType{m_iDldType=0 m_ieReqType=4}"},
            {"1022", "0", "4", "4 null"},
            {"1023", "0", "108", "108 FotaUpdateStatus{m_bStatus=true m_iCode=200 m_lDateAndTime=2147483649 m_szVersion=FW-2.\ud83d\ude00}"},
            {"1024", "0", "51", "51 StartSessionIndEvt{mIStartSsnType=6}"},
            {"1026", "0", "119", "119 null"},
            {"1017", "0", "104", "none"},
            {"1027", "0", "118", "none"},
            {"4711", "0", "0", "none"},
        };
        for (String[] row : table) {
            int id = Integer.parseInt(row[0]);
            String got = afterRaise(h, id, Integer.parseInt(row[1]), Integer.parseInt(row[2]));
            if (row[3].equals("none")) {
                checkEq(false, got.startsWith(row[2] + " "), id + " makes no callback (" + got + ")");
            } else {
                checkEq(row[3], got, "event " + id);
            }
        }
        // The profile list: Java sees no secret, an absent one stays null.
        String list = afterRaise(h, 1020, 0, 117);
        check(list.contains("m_iCount=2"), "list count: " + list);
        check(list.contains("m_szProfileName=Main \ud83d\ude00"), "profile name: " + list);
        check(!list.contains("s3cret") && !list.contains("cl1ent"), "no secret reaches Java: " + list);
        check(list.contains("m_szServerPasswd= "), "server secret is empty: " + list);
        check(list.contains("m_szClientPasswd=null m_szClientUserName=null m_szProfileName=Spare"),
            "an absent secret stays null: " + list);
        // The app-form profile: the eight strings (secrets empty) and the two
        // authentication types, the rest at Java's defaults.
        checkEq("119 DMProfileInfo{m_bAllowServerAlert=false m_bIsEnabled=false m_bIsInvisible=false m_bIsLocked=false"
            + " m_bIsReadOnly=false m_iAllowBgUIMode=0 m_iAllowInfUIMode=0 m_iClientAuthType=1 m_iLastOpStatus=0"
            + " m_iNapID=0 m_iProxyID=0 m_iServerAuthType=2 m_lLastOpEndTime=0 m_lLastOpStartTime=0"
            + " m_szClientPasswd= m_szClientUserName=null m_szProfileName=App \ud83d\ude00 m_szServerAddress=http://127.0.0.1/dm"
            + " m_szServerID=srv m_szServerPasswd= m_szServerPort=null m_szServerUserName=user}",
            afterRaise(h, 1026, 1, 119), "event 1026 with a profile");
        // The callbacks' answers.
        check(h.replies.contains("ready=0") && h.replies.contains("apnSet=0") && h.replies.contains("apnUnSet=0"),
            "answers: " + h.replies);
    }

    static Path find(String root, String name) throws IOException {
        try (Stream<Path> all = Files.walk(Paths.get(root))) {
            return all.filter(p -> p.getFileName().toString().equals(name)).findFirst().orElse(null);
        }
    }

    static String dump(Path db) throws IOException, InterruptedException {
        Process p = new ProcessBuilder("sqlite3", db.toString(), ".dump").redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8).toLowerCase();
        p.waitFor();
        return out;
    }

    static String hexOf(String s, java.nio.charset.Charset cs) {
        StringBuilder sb = new StringBuilder();
        for (byte b : s.getBytes(cs)) {
            sb.append(String.format("%02x", b));
        }
        return sb.toString();
    }

    static String latestList(Harness h, int count) throws InterruptedException {
        long before = h.count("117 ");
        checkEq(0, h.getAllProfiles(), "getAllProfiles posted");
        check(Harness.waitFor(() -> h.count("117 ") > before, WAIT), "1020 arrives");
        List<String> ev = h.events();
        for (int i = ev.size() - 1; i >= 0; i--) {
            if (ev.get(i).startsWith("117 ")) {
                return ev.get(i);
            }
        }
        return "";
    }

    static EditedProfileInfo edited(String name, String serverPass, String clientPass) {
        EditedProfileInfo e = new EditedProfileInfo();
        e.m_szProfileName = name;
        e.m_szServerID = "quenor-dm";
        e.m_szServerUserName = "srvuser";
        e.m_szServerPasswd = serverPass;
        e.m_szClientUserName = "cluser";
        e.m_szClientPasswd = clientPass;
        e.m_szServerAddress = "http://127.0.0.1:8080/dm";
        e.m_szServerPort = "8080";
        e.m_iAllowInfUIMode = 1;
        e.m_iAllowBgUIMode = 1;
        e.m_bIsEnabled = true;
        e.m_bAllowServerAlert = true;
        e.m_iLastOpStatus = 0x12345;
        return e;
    }

    // getAllProfiles, edit, writeProfile: Java never holds the secrets, and
    // the stored ones stay.
    static void profiles(String root) throws Exception {
        for (String secret : new String[] {"s3cretSrv", "s3cretCl", "n0nceSrv", "n0nceCl"}) {
            AfterChecks.secret("profile secret", secret);
        }
        AfterChecks.stored("the written profile's name", "Renamed");
        Path data = Paths.get(root, "data", "data", "com.quenor.android.dmclient");
        Files.createDirectories(data);
        Files.writeString(data.resolve("dmfactorybootstrap.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            + "<DMFactorysetting>\n  <DMAcc count=\"1\">\n    <Profile>\n      <Name>Main</Name>\n"
            + "      <ServerID>quenor-dm</ServerID>\n      <ServerAddress>http://127.0.0.1/dm</ServerAddress>\n"
            + "      <Port>8080</Port>\n      <ServerAuthName>srvuser</ServerAuthName>\n"
            + "      <ServerPassword>s3cretSrv</ServerPassword>\n      <ServerAuthData>n0nceSrv</ServerAuthData>\n"
            + "      <ServerAuthType>Basic</ServerAuthType>\n      <UserName>cluser</UserName>\n"
            + "      <UserPassword>s3cretCl</UserPassword>\n      <ClientAuthData>n0nceCl</ClientAuthData>\n"
            + "      <ClientAuthType>Basic</ClientAuthType>\n      <AuthPref>Basic</AuthPref>\n"
            + "      <MasterProfile>YES</MasterProfile>\n      <AllowServerAlerts>YES</AllowServerAlerts>\n    </Profile>\n  </DMAcc>\n</DMFactorysetting>\n");
        Harness h = started();
        h.handleDeviceStartUp();
        String list = "";
        for (int i = 0; i < 200 && !list.contains("m_iCount=1"); i++) {
            list = latestList(h, 1);
        }
        check(list.contains("m_iCount=1"), "one profile: " + list);
        check(!list.contains("s3cret") && !list.contains("n0nce"), "no secret in Java: " + list);
        check(list.contains("m_szServerPasswd= ") || list.contains("m_szServerPasswd=,"), "empty secret: " + list);
        int id = list.indexOf("m_iProxyID");
        check(id > 0, "profile fields: " + list);
        Path db = find(root, "reg.db");
        check(db != null, "reg.db exists");
        String before = dump(db);
        check(before.contains(hexOf("s3cretSrv", StandardCharsets.UTF_16LE))
            || before.contains(hexOf("s3cretSrv", StandardCharsets.UTF_8)), "secret stored");
        // The profile as Java has it, renamed, with its secrets empty.
        checkEq(0, h.writeProfile(1, edited("Renamed", "", "")), "writeProfile (edit)");
        list = latestList(h, 1);
        check(list.contains("m_szProfileName=Renamed"), "renamed: " + list);
        String after = dump(db);
        check(after.contains(hexOf("s3cretSrv", StandardCharsets.UTF_16LE))
            || after.contains(hexOf("s3cretSrv", StandardCharsets.UTF_8)), "server secret kept in reg.db");
        check(after.contains(hexOf("s3cretCl", StandardCharsets.UTF_16LE))
            || after.contains(hexOf("s3cretCl", StandardCharsets.UTF_8)), "client secret kept in reg.db");
    }

    static boolean logHas(String line) {
        return Probe.log().contains(line + "\n");
    }

    static void raisePlugin(int id, int variant) throws InterruptedException {
        String mark = "raised " + id + "\n";
        int seen = Probe.log().split(mark, -1).length - 1;
        check(Probe.raisePluginEvent(id, variant), "post " + id);
        check(Harness.waitFor(() -> Probe.log().split(mark, -1).length - 1 > seen, WAIT), "plug-in event " + id);
    }

    // Plug-in requests and their answers: an answer reaches only the request
    // still waiting for it; a silent Java side gets the failure answer.
    static void plugin() throws InterruptedException {
        Harness h = started();
        raisePlugin(201, 1);
        check(logHas("response 201 ref 16385 count 3 [10 v10\\xF0\\x9F\\x98\\x80 200] [11 v11\\xF0\\x9F\\x98\\x80 200]"
            + " [12 v12\\xF0\\x9F\\x98\\x80 200]"), "answer to 201: " + Probe.log());
        String req = h.events().get(h.events().size() - 1);
        check(req.contains("mSParamValue=\ud800\udf48"), "a parameter outside the BMP reaches Java: " + req);
        // A null element ends the filling: an empty record, then an empty slot.
        h.pluginMode = Harness.PluginMode.NULL_ELEMENT;
        raisePlugin(207, 3);
        check(logHas("response 207 ref 16387 count 3 [10 v10\\xF0\\x9F\\x98\\x80 200] [0 null 0] [-]"),
            "null element: " + Probe.log());
        h.pluginMode = Harness.PluginMode.ANSWER;
        raisePlugin(202, 9);
        check(logHas("response 202 ref 16393 count 0"), "empty request answered: " + Probe.log());
        raisePlugin(209, 0);
        checkEq("209 Integer:7", h.events().get(h.events().size() - 1), "209");
        raisePlugin(230, 0);
        checkEq("230 null", h.events().get(h.events().size() - 1), "230");
        int n = h.events().size();
        raisePlugin(232, 0);
        checkEq(n, h.events().size(), "232 makes no callback");
        checkEq(232, h.m_iEvtID, "232 written");
        raisePlugin(208, 0);
        check(logHas("alert ./LAWMO/Operations/FullyLock urn:oma:at:lawmo:1.0:OperationComplete corr-A 1200"),
            "exec answer: " + Probe.log());
        // Java's result ends the exec for the plug-in too, with its code.
        check(logHas("response 208 ref 20480 count 1 [3 null 1200]"), "exec result to the plug-in: " + Probe.log());
        // Java accepts the exec with a parameter answer: the plug-in hears
        // 202 at once; the result that follows goes out as the alert only.
        h.pluginMode = Harness.PluginMode.ACCEPT;
        raisePlugin(208, 2);
        check(logHas("response 208 ref 20482 count 1 [3 null 202]"), "exec accepted: " + Probe.log());
        String accepted = Probe.log();
        h.handleExecResponse(208, h.heldResult);
        String afterResult = Probe.log().substring(accepted.length());
        checkEq("alert ./LAWMO/Operations/FullyLock urn:oma:at:lawmo:1.0:OperationComplete corr-B 200\n",
            afterResult, "result after acceptance");
        h.handleExecResponse(208, h.heldResult);
        checkEq(accepted + afterResult, Probe.log(), "a second result changes nothing");
        // Refused answers: another object, a negative count, a wrong correlator.
        for (Harness.PluginMode m : new Harness.PluginMode[] {Harness.PluginMode.OTHER_OBJECT,
                Harness.PluginMode.NEGATIVE_COUNT, Harness.PluginMode.OVER_COUNT}) {
            h.pluginMode = m;
            String logBefore = Probe.log();
            raisePlugin(203, 2);
            // (Only the failure answer, when the next request replaces it.)
            checkEq(false, Probe.log().substring(logBefore.length()).contains("v10"), m + " refused");
        }
        h.pluginMode = Harness.PluginMode.WRONG_CORRELATOR;
        String logBefore = Probe.log();
        raisePlugin(212, 1);
        checkEq(false, Probe.log().substring(logBefore.length()).contains("alert "), "wrong correlator refused");
        // A request Java leaves unanswered times out with the failure answer;
        // the answer that comes after it changes nothing.
        check(Probe.setPluginTimeoutMs(1000), "timeout set");
        check(Harness.waitFor(() -> logHas("timeout set"), WAIT), "timeout applied");
        // The refused requests above are still waiting: the next one ends the
        // last of them with its failure answer.
        h.pluginMode = Harness.PluginMode.SILENT;
        raisePlugin(205, 5);
        check(logHas("alert ./LAWMO/Operations/FullyLock null corr-B 500"), "replaced exec failed: " + Probe.log());
        check(logHas("response 212 ref 20481 count 1 [3 null 500]"), "replaced exec answered: " + Probe.log());
        check(Harness.waitFor(() -> logHas("response 205 ref 16389 count 3 [10 null 500] [11 null 500] [12 null 500]"),
            WAIT), "silent request timed out: " + Probe.log());
        String settled = Probe.log();
        h.handleConfigResponse(h.heldEvent, (com.quenor.android.dmclient.dmdataclass.DMPluginParam) h.heldRequest);
        checkEq(settled, Probe.log(), "a late answer changes nothing");
        h.handleConfigResponse(201, new com.quenor.android.dmclient.dmdataclass.DMPluginParam());
        checkEq(settled, Probe.log(), "an answer with no waiting request changes nothing");
    }

    // Device information from the static fields; one getDeviceId retry.
    static void devInfo() throws InterruptedException {
        Harness h = started();
        AtomicInteger asked = new AtomicInteger();
        JniAppAdaptor.s_deviceIdSource = () -> {
            asked.incrementAndGet();
            return null;
        };
        JniAppAdaptor.m_DevInfo = new DMDevInfo();
        JniAppAdaptor.m_DevInfo.m_szManufacturer = "Quenor";
        JniAppAdaptor.m_DevInfo.m_szModel = "Q7";
        JniAppAdaptor.m_DevInfo.m_szLang = "en";
        check(Probe.readDeviceInfo(1013), "post 1013");
        check(Harness.waitFor(() -> logHas("device 1013 IMEI:000000000000000 Quenor Q7 en"), WAIT),
            "fallback id: " + Probe.log());
        checkEq(1, asked.get(), "getDeviceId ran once");
        JniAppAdaptor.s_deviceIdSource = () -> {
            asked.incrementAndGet();
            return "IMEI:004999010640000";
        };
        check(Probe.readDeviceInfo(1013), "post 1013");
        check(Harness.waitFor(() -> logHas("device 1013 IMEI:004999010640000 Quenor Q7 en"), WAIT),
            "fetched id: " + Probe.log());
        checkEq(2, asked.get(), "getDeviceId ran once more");
        check(Probe.readDeviceInfo(1013), "post 1013");
        check(Harness.waitFor(() -> Probe.log().split("device 1013 IMEI:004999010640000", -1).length == 3, WAIT),
            "present id: " + Probe.log());
        checkEq(2, asked.get(), "present id: getDeviceId not called");
        check(Probe.readDeviceInfo(1012), "post 1012");
        check(Harness.waitFor(() -> logHas("device 1012 null null null null null"), WAIT), "no DevDetail: " + Probe.log());
        JniAppAdaptor.m_Devdetail = new DMDevDetail();
        JniAppAdaptor.m_Devdetail.m_szDeviceType = "phone";
        JniAppAdaptor.m_Devdetail.m_szFWVersion = "FW1";
        check(Probe.readDeviceInfo(1012), "post 1012");
        check(Harness.waitFor(() -> logHas("device 1012 phone null FW1 null null"), WAIT), "DevDetail: " + Probe.log());
    }

    // Waits for the probe line of a request on the DM thread.
    static void heard(String line) throws InterruptedException {
        check(Harness.waitFor(() -> logHas(line), WAIT), "heard \"" + line + "\": " + Probe.log());
    }

    static long lines(String prefix) {
        return java.util.Arrays.stream(Probe.log().split("\n")).filter(l -> l.startsWith(prefix)).count();
    }

    static String lastEvent(Harness h, String prefix) {
        List<String> ev = h.events();
        for (int i = ev.size() - 1; i >= 0; i--) {
            if (ev.get(i).startsWith(prefix)) {
                return ev.get(i);
            }
        }
        return "";
    }

    static String pendingAnswer(Harness h) throws InterruptedException {
        long before = h.count("106 ");
        checkEq(0, h.getAllPendingReq(), "getAllPendingReq");
        check(Harness.waitFor(() -> h.count("106 ") > before, WAIT), "1018 arrives");
        return lastEvent(h, "106 ");
    }

    // Every native of the Java requests: the request its sender posts, as
    // it reaches the DM thread, and what comes back to Java.
    static void requests(String root) throws Exception {
        Path data = Paths.get(root, "data", "data", "com.quenor.android.dmclient");
        Files.createDirectories(data);
        Harness h = started();
        checkEq(0, h.handleDeviceReady(1, 511, 7), "handleDeviceReady");
        heard("request 30 255 1 7 on dm");
        checkEq(0, h.suspendDataSession(9), "suspendDataSession");
        heard("request 38 9 on dm");
        h.handleDeviceStartUp();
        heard("request 28 0 on dm");
        checkEq(0, h.apnSetResp(0), "apnSetResp");
        heard("request 36 0 on dm");
        checkEq(0, h.apnUnSetResp(5), "apnUnSetResp");
        heard("request 37 5 on dm");
        checkEq(0, h.checkForFirmwareUpdate(0x10005), "checkForFirmwareUpdate");
        heard("request 14 profile 5 type 3 server null on dm");
        byte[] san = new byte[300];
        for (int i = 0; i < san.length; i++) {
            san[i] = (byte) (i + 1);
        }
        checkEq(0, h.handleSANIndication(san), "handleSANIndication");
        heard("request 35 length 300 first 1 last 44 on dm");
        checkEq(0x10003, h.handleSANIndication(null), "handleSANIndication(null) posts nothing");
        checkEq(0, h.updateLangChange("fr-\ud83d\ude00"), "updateLangChange");
        heard("request 40 fr-\\u55357\\u56832 on dm");
        checkEq(-1, h.updateLangChange(null), "updateLangChange(null)");
        h.sendSanResponse(1);
        heard("request 21 event 2003 answer 1 on dm");
        com.quenor.android.dmclient.dmdataclass.DMAlertResEvt alert = new com.quenor.android.dmclient.dmdataclass.DMAlertResEvt();
        alert.m_iAlertType = 1101;
        alert.m_iAlertRespType = 2;
        alert.m_strUserSelectedOptions = "opt";
        checkEq(0, h.handleUserAlertResponse(alert), "handleUserAlertResponse");
        heard("request 22 event 2009 1101 2 opt on dm");
        checkEq(-1, h.handleUserAlertResponse(null), "handleUserAlertResponse(null)");
        checkEq(0, h.writeProfile(3, edited("Written", "", "")), "writeProfile");
        heard("request 8 profile 3 on dm");
        long lists = h.count("117 ");
        checkEq(0, h.getAllProfiles(), "getAllProfiles");
        heard("request 2 2 on dm");
        check(Harness.waitFor(() -> h.count("117 ") > lists, WAIT), "1020 answers getAllProfiles");
        h.memdump();
        checkEq(1L, lines("request 40 "), "updateLangChange(null) posted nothing");
        checkEq(1L, lines("request 35 "), "handleSANIndication(null) posted nothing");
        checkEq(1L, lines("request 22 "), "handleUserAlertResponse(null) posted nothing");

        // The FOTA commands, and what the FOTA service proxy sends for them.
        // The APN answer above started a FOTA session in the integration
        // layer: a confirmation answer no confirmation asked for, and a
        // pending request to run while the session runs, are the layer's and
        // reach no service; an abort is the agent's.
        checkEq(0, h.handleExecResp(2, 30), "handleExecResp");
        heard("fota 110 2 30 on dm");
        checkEq(0, h.executePendingReq(0x10002), "executePendingReq");
        heard("fota 102 2 on dm");
        checkEq(0, h.abortDownload(), "abortDownload");
        heard("fota 103 0 on dm");
        heard("fota service 3024 0 on dm");
        checkEq(0L, lines("fota service 3025 "), "an unasked confirmation answer stays in the layer");
        checkEq(0L, lines("fota service 3045 "), "no pending request runs inside a FOTA session");
        checkEq("106 FotaPendingReq{m_ICount=0 m_IDldType=0 m_IPkgState=0 m_IPostponeCount=0}", pendingAnswer(h),
            "1018 without pending requests");
        heard("fota 101 0 on dm");
        check(Probe.storePendingRequests(), "post the pending requests");
        heard("stored pending 0");
        checkEq("106 FotaPendingReq{m_ICount=3 m_IDldType=1 m_IPkgState=3 m_IPostponeCount=2}", pendingAnswer(h),
            "1018 from the first of three pending requests");

        // startUpdate without temp.app copies nothing and starts nothing.
        Path temp = data.resolve("temp.app");
        Path download = data.resolve("package_temp.app");
        Path staged = data.resolve("package.app");
        Path reboots = Paths.get(root, "data", "androidhost", "reboot_requests");
        h.startUpdate();
        checkEq(0, h.apnUnSetResp(6), "marker after startUpdate");
        heard("request 37 6 on dm");
        check(!Files.exists(download) && !Files.exists(staged) && !Files.exists(reboots), "no temp.app: no update");
        // With temp.app the download file starts over with it, and the
        // update starts from the DM thread.
        byte[] pkg = new byte[2500];
        for (int i = 0; i < pkg.length; i++) {
            pkg[i] = (byte) (i * 7);
        }
        Files.write(temp, pkg);
        Files.write(download, "left from a download".getBytes(StandardCharsets.US_ASCII));
        h.startUpdate();
        check(Harness.waitFor(() -> h.count("52 ") == 1, WAIT), "1025 reaches Java: " + h.events());
        check(!Thread.currentThread().getName().equals(h.eventThread.get(52)), "1025 from the DM thread: "
            + h.eventThread.get(52));
        check(Files.exists(staged) && java.util.Arrays.equals(pkg, Files.readAllBytes(staged)), "package staged whole");
        check(!Files.exists(download), "download file renamed");
        check(Files.exists(reboots) && Files.readString(reboots).contains("package.app"), "restart asked");
    }

    // Starts and stops the DM thread: the thread is gone afterwards.
    static void cycle(Harness h, int i) throws InterruptedException {
        checkEq(0, h.createDMThread(h), "createDMThread " + i);
        check(Harness.waitFor(() -> h.count("900 ") == 1, WAIT), "900 in cycle " + i);
        int tid = Probe.dmThreadTid();
        check(tid > 0, "DM thread waits in cycle " + i);
        checkEq(0, Probe.stopDMThread(), "stop " + i);
        File task = new File("/proc/self/task/" + tid);
        check(Harness.waitFor(() -> !task.exists(), WAIT), "DM thread ends in cycle " + i);
    }

    // Starting and stopping the DM thread leaves no thread or descriptor.
    static void cycles() throws InterruptedException {
        JniAppAdaptor.classInitDMNative();
        Harness first = new Harness();
        cycle(first, 0);
        int fds0 = descriptors();
        for (int i = 1; i <= 100; i++) {
            cycle(new Harness(), i);
        }
        // A leak grows the count; the JVM may close one of its own meanwhile.
        int fds = descriptors();
        check(fds <= fds0, "descriptors after 100 cycles: " + fds + ", before " + fds0);
        checkEq(1L, first.count("10000 "), "the first adaptor saw its own 10000 only");
    }
}
