package com.quenor.android.dmclient.dmdataclass;

/** A record the native side fills or reads by field name. */
public class DMDevDetail {
    public String m_szDeviceType;
    public String m_szOEM;
    public String m_szFWVersion;
    public String m_szSWVersion;
    public String m_szHWVersion;

    public DMDevDetail() {
    }
}
