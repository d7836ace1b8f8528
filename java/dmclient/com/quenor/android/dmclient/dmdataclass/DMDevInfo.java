package com.quenor.android.dmclient.dmdataclass;

/** A record the native side fills or reads by field name. */
public class DMDevInfo {
    public String m_szDevIMEI;
    public String m_szManufacturer;
    public String m_szModel;
    public String m_szLang;

    public DMDevInfo() {
    }
}
