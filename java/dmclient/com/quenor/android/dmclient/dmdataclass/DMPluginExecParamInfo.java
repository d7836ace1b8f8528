package com.quenor.android.dmclient.dmdataclass;

/** A record the native side fills or reads by field name. */
public class DMPluginExecParamInfo {
    public String m_sLocURI;
    public String m_sCorrelator;
    public String m_sProvisionData;
    public int mIParamID;

    public DMPluginExecParamInfo() {
    }
}
