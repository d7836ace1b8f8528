package com.quenor.android.dmclient.dmdataclass;

/** A record the native side fills or reads by field name. */
public class DMAlertResEvt {
    public int m_iAlertType;
    public int m_iAlertRespType;
    public String m_strUserSelectedOptions;

    public DMAlertResEvt() {
    }
}
