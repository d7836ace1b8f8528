package com.quenor.android.dmclient.dmdataclass;

/** A record the native side fills or reads by field name. */
public class DMAlertEvtInfo {
    public String m_strDisplayMessage;
    public String[] m_strAlertOptions;
    public int m_iAlertType;
    public int m_iMINDT;
    public int m_iMAXDT;
    public int m_iMaxLength;
    public String m_strDefaultResponse;
    public int m_InputType;
    public int m_iEchoType;

    public DMAlertEvtInfo() {
    }
}
