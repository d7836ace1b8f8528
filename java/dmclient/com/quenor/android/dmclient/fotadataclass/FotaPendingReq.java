package com.quenor.android.dmclient.fotadataclass;

/** A record the native side fills or reads by field name. */
public class FotaPendingReq {
    public int m_ICount;
    public int m_IDldType;
    public int m_IPkgState;
    public int m_IPostponeCount;

    public FotaPendingReq() {
    }
}
