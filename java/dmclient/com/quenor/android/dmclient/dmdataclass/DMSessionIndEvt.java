package com.quenor.android.dmclient.dmdataclass;

/** A record the native side fills or reads by field name. */
public class DMSessionIndEvt {
    public int m_ISessionStatus;
    public int m_iFailreason;
    public int m_iSessionType;
    public int m_iAction;
    public boolean m_bIsReachedMaxRty;

    public DMSessionIndEvt() {
    }
}
