package com.quenor.android.dmclient.jniadaptor;

import com.quenor.android.dmclient.dmdataclass.DMAlertResEvt;
import com.quenor.android.dmclient.dmdataclass.DMDevDetail;
import com.quenor.android.dmclient.dmdataclass.DMDevInfo;
import com.quenor.android.dmclient.dmdataclass.DMPluginExecResponse;
import com.quenor.android.dmclient.dmdataclass.DMPluginParam;
import com.quenor.profilemanager.dm.EditedProfileInfo;

/**
 * The application's door into libdmtalvo. The library registers the natives
 * below when it loads; every event of the client comes back through
 * {@link #jniAppAdaptorCallback(Object)} with its id in {@link #m_iEvtID}.
 *
 * A plug-in request (events 200 to 231) is answered once: a parameter
 * request by handing the very DMPluginParam it brought, filled in, to
 * handleConfigResponse; an exec request either by accepting it there (a
 * DMPluginParam with the exec's event id and the status of its one
 * parameter), its result following later, or at once by the result: a
 * DMPluginExecResponse that names the request's correlator. Answers to
 * anything else are dropped.
 */
public class JniAppAdaptor {
    /** The event id of the object being handed to the callback. */
    public int m_iEvtID;
    public static int m_iErrCode;
    public static DMDevInfo m_DevInfo;
    public static DMDevDetail m_Devdetail;

    /** Where getDeviceId finds a fresh device id (null: it has none). */
    public static volatile java.util.function.Supplier<String> s_deviceIdSource;

    public JniAppAdaptor() {
    }

    /** Receives every event object (or null); events go to onEvent. */
    public void jniAppAdaptorCallback(Object data) {
        onEvent(m_iEvtID, data);
    }

    /** Overridden by the application. */
    protected void onEvent(int evtId, Object data) {
    }

    /** Refreshes the device id in m_DevInfo. */
    public void getDeviceId() {
        java.util.function.Supplier<String> source = s_deviceIdSource;
        if (source != null && m_DevInfo != null) {
            m_DevInfo.m_szDevIMEI = source.get();
        }
    }

    public native int createDMThread(JniAppAdaptor adaptor);
    public static native int classInitDMNative();
    public native int handleDeviceReady(int reqType, int status, int failReason);
    public native int suspendDataSession(int value);
    public native void initDMClient();
    public native void handleDeviceStartUp();
    public native int handleExecResp(int execType, int answer);
    public native int handleSANIndication(byte[] notification);
    public native int apnSetResp(int result);
    public native int apnUnSetResp(int result);
    public native int checkForFirmwareUpdate(int profileId);
    public native int getAllPendingReq();
    public native int executePendingReq(int requestId);
    public native int abortDownload();
    public native void startUpdate();
    public native int updateLangChange(String language);
    public native int writeProfile(int profileId, EditedProfileInfo profile);
    public native void memdump();
    public native void sendSanResponse(int answer);
    public native int handleUserAlertResponse(DMAlertResEvt answer);
    public native int getAllProfiles();
    public native void handleConfigResponse(int event, DMPluginParam answer);
    public native void handleExecResponse(int event, DMPluginExecResponse result);
}
