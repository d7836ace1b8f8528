package com.quenor.profilemanager.dm;

/** A record the native side fills or reads by field name. */
public class DMProfileInfo {
    public String m_szProfileName;
    public String m_szServerID;
    public String m_szServerUserName;
    public String m_szServerPasswd;
    public String m_szClientUserName;
    public String m_szClientPasswd;
    public String m_szServerAddress;
    public String m_szServerPort;
    public long m_lLastOpStartTime;
    public long m_lLastOpEndTime;
    public int m_iLastOpStatus;
    public int m_iAllowInfUIMode;
    public int m_iAllowBgUIMode;
    public int m_iProxyID;
    public int m_iNapID;
    public int m_iServerAuthType;
    public int m_iClientAuthType;
    public boolean m_bIsLocked;
    public boolean m_bAllowServerAlert;
    public boolean m_bIsEnabled;
    public boolean m_bIsReadOnly;
    public boolean m_bIsInvisible;

    public DMProfileInfo() {
    }
}
