package com.quenor.android.dmclient.fotadataclass;

/** A record the native side fills or reads by field name. */
public class FotaUpdateStatus {
    public String m_szVersion;
    public boolean m_bStatus;
    public int m_iCode;
    public long m_lDateAndTime;

    public FotaUpdateStatus() {
    }
}
