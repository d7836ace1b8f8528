package com.quenor.android.dmclient.harness;

import com.quenor.android.dmclient.dmdataclass.CanStartReqType;
import com.quenor.android.dmclient.dmdataclass.DMPluginExecParamInfo;
import com.quenor.android.dmclient.dmdataclass.DMPluginExecResponse;
import com.quenor.android.dmclient.dmdataclass.DMPluginParam;
import com.quenor.android.dmclient.dmdataclass.DMPluginParamInfo;
import com.quenor.android.dmclient.jniadaptor.JniAppAdaptor;
import java.lang.reflect.Array;
import java.lang.reflect.Field;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.function.BooleanSupplier;

/**
 * The application side for the tests: records every callback (its m_iEvtID
 * and the object's fields) and answers as the application does: 10000 with
 * initDMClient, "may it start" (2) with handleDeviceReady(type, 1, 0), the
 * APN requests (3, 4) with apnSetResp(0) / apnUnSetResp(0), and each plug-in
 * request with one handleConfigResponse / handleExecResponse.
 */
public class Harness extends JniAppAdaptor {
    /** What the harness does with a plug-in request. */
    public enum PluginMode {
        ANSWER, SILENT, OTHER_OBJECT, NEGATIVE_COUNT, OVER_COUNT, NULL_ELEMENT, WRONG_CORRELATOR,
        /** An exec is accepted (202) by handleConfigResponse; its result is kept in heldResult. */
        ACCEPT
    }

    private final List<String> events = new ArrayList<>();
    public volatile boolean answerInit = true;
    /** Accept (1) a notification the user is asked about (50). */
    public volatile boolean answerSan;
    /** System.nanoTime() of each recorded event, in order. */
    private final List<Long> times = new ArrayList<>();
    public volatile PluginMode pluginMode = PluginMode.ANSWER;
    /** The last plug-in request left unanswered (SILENT), for a late answer. */
    public volatile Object heldRequest;
    public volatile int heldEvent;
    /** The result of an exec accepted in ACCEPT mode, for the test to send. */
    public volatile DMPluginExecResponse heldResult;
    public final List<String> replies = new ArrayList<>();
    /**
     * The user's answers to the user-interaction alerts (30), in turn: each
     * gives the answer for the alert, or null for a user who does nothing.
     */
    public final java.util.Queue<java.util.function.Function<com.quenor.android.dmclient.dmdataclass.DMAlertEvtInfo,
        com.quenor.android.dmclient.dmdataclass.DMAlertResEvt>> alertAnswers =
        new java.util.concurrent.ConcurrentLinkedQueue<>();
    /** The thread that delivered the latest event of each id. */
    public final java.util.Map<Integer, String> eventThread = new java.util.concurrent.ConcurrentHashMap<>();

    @Override
    protected void onEvent(int evtId, Object data) {
        eventThread.put(evtId, Thread.currentThread().getName());
        synchronized (this) {
            events.add(evtId + " " + describe(data));
            times.add(System.nanoTime());
            notifyAll();
        }
        if (evtId == 10000 && answerInit) {
            initDMClient();
        } else if (evtId == 2 && data instanceof CanStartReqType) {
            reply("ready", handleDeviceReady(((CanStartReqType) data).m_ieReqType, 1, 0));
        } else if (evtId == 3) {
            reply("apnSet", apnSetResp(0));
        } else if (evtId == 4) {
            reply("apnUnSet", apnUnSetResp(0));
        } else if (evtId == 50 && answerSan) {
            sendSanResponse(1);
        } else if (evtId == 30 && data instanceof com.quenor.android.dmclient.dmdataclass.DMAlertEvtInfo) {
            java.util.function.Function<com.quenor.android.dmclient.dmdataclass.DMAlertEvtInfo,
                com.quenor.android.dmclient.dmdataclass.DMAlertResEvt> f = alertAnswers.poll();
            com.quenor.android.dmclient.dmdataclass.DMAlertResEvt a =
                f != null ? f.apply((com.quenor.android.dmclient.dmdataclass.DMAlertEvtInfo) data) : null;
            if (a != null) {
                reply("alert", handleUserAlertResponse(a));
            }
        } else if (evtId >= 200 && evtId <= 231) {
            answerPlugin(evtId, data);
        }
    }

    private synchronized void reply(String what, int result) {
        replies.add(what + "=" + result);
    }

    private void answerPlugin(int evtId, Object data) {
        if (pluginMode == PluginMode.SILENT) {
            heldRequest = data;
            heldEvent = evtId;
            return;
        }
        if (data instanceof DMPluginParam) {
            DMPluginParam p = (DMPluginParam) data;
            for (DMPluginParamInfo i : p.m_objParamInfo) {
                i.mSParamValue = "v" + i.mIParamID + "\ud83d\ude00";
                i.mIResponseStatusCode = 200;
            }
            DMPluginParam answer = p;
            if (pluginMode == PluginMode.OTHER_OBJECT) {
                answer = new DMPluginParam();
                answer.m_iParamCount = p.m_iParamCount;
                answer.m_objParamInfo = p.m_objParamInfo;
            } else if (pluginMode == PluginMode.NEGATIVE_COUNT) {
                p.m_iParamCount = -1;
            } else if (pluginMode == PluginMode.NULL_ELEMENT) {
                p.m_objParamInfo[1] = null;
            } else if (pluginMode == PluginMode.OVER_COUNT) {
                p.m_iParamCount = p.m_objParamInfo.length + 1;
            }
            handleConfigResponse(evtId, answer);
        } else if (data instanceof DMPluginExecParamInfo) {
            DMPluginExecParamInfo e = (DMPluginExecParamInfo) data;
            if (pluginMode == PluginMode.ACCEPT) {
                DMPluginParamInfo i = new DMPluginParamInfo();
                i.mIParamID = e.mIParamID;
                i.mIResponseStatusCode = 202;
                DMPluginParam accept = new DMPluginParam();
                accept.m_iParamCount = 1;
                accept.m_objParamInfo = new DMPluginParamInfo[] {i};
                DMPluginExecResponse later = new DMPluginExecResponse();
                later.m_sLocURI = e.m_sLocURI;
                later.m_sAlertType = "urn:oma:at:lawmo:1.0:OperationComplete";
                later.m_sCorrelator = e.m_sCorrelator;
                later.m_sResultCode = "200";
                heldResult = later;
                handleConfigResponse(evtId, accept);
                return;
            }
            DMPluginExecResponse r = new DMPluginExecResponse();
            r.m_sLocURI = e.m_sLocURI;
            r.m_sAlertType = "urn:oma:at:lawmo:1.0:OperationComplete";
            r.m_sCorrelator = pluginMode == PluginMode.WRONG_CORRELATOR ? "other" : e.m_sCorrelator;
            r.m_sResultCode = "1200";
            handleExecResponse(evtId, r);
        }
    }

    public synchronized List<String> events() {
        return new ArrayList<>(events);
    }

    /** When the event at this index arrived (System.nanoTime()). */
    public synchronized long time(int index) {
        return times.get(index);
    }

    /** Index of the first event from index on with this prefix, or -1. */
    public synchronized int indexOf(String prefix, int from) {
        for (int i = from; i < events.size(); i++) {
            if (events.get(i).startsWith(prefix)) {
                return i;
            }
        }
        return -1;
    }

    public synchronized long count(String prefix) {
        return events.stream().filter(e -> e.startsWith(prefix)).count();
    }

    /** Waits (bounded) until the condition holds; false on time-out. */
    public static boolean waitFor(BooleanSupplier condition, long millis) throws InterruptedException {
        long end = System.nanoTime() + millis * 1_000_000L;
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > end) {
                return false;
            }
            Thread.sleep(5);
        }
        return true;
    }

    /** Fields sorted by name, "name=value", arrays as [a,b]. */
    public static String describe(Object o) {
        if (o == null) {
            return "null";
        }
        if (o instanceof Integer || o instanceof String) {
            return o.getClass().getSimpleName() + ":" + o;
        }
        StringBuilder sb = new StringBuilder(o.getClass().getSimpleName()).append('{');
        Field[] fields = o.getClass().getDeclaredFields();
        Arrays.sort(fields, Comparator.comparing(Field::getName));
        boolean first = true;
        for (Field f : fields) {
            if (Modifier.isStatic(f.getModifiers())) {
                continue;
            }
            if (!first) {
                sb.append(' ');
            }
            first = false;
            try {
                sb.append(f.getName()).append('=').append(value(f.get(o)));
            } catch (IllegalAccessException e) {
                throw new IllegalStateException(e);
            }
        }
        return sb.append('}').toString();
    }

    private static String value(Object v) {
        if (v == null) {
            return "null";
        }
        if (v.getClass().isArray()) {
            StringBuilder sb = new StringBuilder("[");
            for (int i = 0; i < Array.getLength(v); i++) {
                sb.append(i > 0 ? "," : "").append(value(Array.get(v, i)));
            }
            return sb.append(']').toString();
        }
        if (v instanceof String || v instanceof Number || v instanceof Boolean) {
            return v.toString();
        }
        return describe(v);
    }
}
