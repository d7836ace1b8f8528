package com.quenor.profilemanager.dm;

/** A record the native side fills or reads by field name. */
public class DMAllProfiles {
    public int m_iCount;
    public DMProfileInfo[] m_DMArrayprofile;

    public DMAllProfiles() {
    }
}
