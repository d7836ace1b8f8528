package com.quenor.android.dmclient.dmdataclass;

/** A record the native side fills or reads by field name. */
public class DMPluginParam {
    public int m_iParamCount;
    public DMPluginParamInfo[] m_objParamInfo;

    public DMPluginParam() {
    }
}
