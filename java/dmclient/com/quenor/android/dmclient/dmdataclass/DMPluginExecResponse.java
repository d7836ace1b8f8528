package com.quenor.android.dmclient.dmdataclass;

/** A record the native side fills or reads by field name. */
public class DMPluginExecResponse {
    public String m_sLocURI;
    public String m_sAlertType;
    public String m_sCorrelator;
    public String m_sResultCode;

    public DMPluginExecResponse() {
    }
}
