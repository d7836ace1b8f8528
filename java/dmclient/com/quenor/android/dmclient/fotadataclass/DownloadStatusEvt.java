package com.quenor.android.dmclient.fotadataclass;

/** A record the native side fills or reads by field name. */
public class DownloadStatusEvt {
    public int m_ieFailStatus;
    public int m_iTotalSize;
    public int m_iDownloadedSize;
    public int m_ieDlStatus;
    public int m_iDownloadType;

    public DownloadStatusEvt() {
    }
}
