package com.quenor.android.dmclient.dmdataclass;

/** A record the native side fills or reads by field name. */
public class CanStartReqType {
    public int m_iDldType;
    public int m_ieReqType;

    public CanStartReqType() {
    }
}
