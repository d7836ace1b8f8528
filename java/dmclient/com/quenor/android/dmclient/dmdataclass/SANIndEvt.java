package com.quenor.android.dmclient.dmdataclass;

/** A record the native side fills or reads by field name. */
public class SANIndEvt {
    public int mISANType;

    public SANIndEvt() {
    }
}
