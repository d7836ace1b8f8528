package com.quenor.android.dmclient.fotadataclass;

/** A record the native side fills or reads by field name. */
public class ExecConfirmInfo {
    public int m_ieExecType;
    public int m_IsMaxPostponeReached;
    public int m_iDldType;

    public ExecConfirmInfo() {
    }
}
