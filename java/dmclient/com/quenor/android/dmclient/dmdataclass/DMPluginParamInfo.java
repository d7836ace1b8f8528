package com.quenor.android.dmclient.dmdataclass;

/** A record the native side fills or reads by field name. */
public class DMPluginParamInfo {
    public String mSParamValue;
    public String mSProfileName;
    public int mIParamID;
    public int mIResponseStatusCode;

    public DMPluginParamInfo() {
    }
}
