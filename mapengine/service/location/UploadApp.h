#ifndef ZMENGINE_UPLOADAPP_H
#define ZMENGINE_UPLOADAPP_H

// Collects observations (cell, Wi-Fi and the GPS fix when there is one) and
// uploads them in batches, pacing itself by the device's speed.
#include "LocationHttp.h"
#include "VSysInfo.h"

namespace zmengine {

class UploadApp {
public:
    // One upload form carries at most this many observations; the rest wait
    // for the next round.
    static constexpr int kBatch = 20;
    // While uploads fail the pending list stops growing here: the oldest go.
    static constexpr int kMaxPending = 100;
    static constexpr int kMinInterval = 30000;
    static constexpr int kMaxInterval = 120000;

    UploadApp();

    void SetUrlTranslater(CUrlTranslater* url) { m_http.SetUrlTranslater(url); }
    int Init();
    void UnInit() { m_http.UnInit(); }
    int uploadInfo(const RILCELLTOWERINFO& cell, const CGpsDetailInfo& fix, const CVString& wifi);
    int HttpPostFun();
    static int TimeControl(float speed);
    static CVString& GetLocMsg(CVString& out, const CVString& cell, const CVString& wifi, float latitude,
                               float longitude, float speed, float direction);
    static CVString getCellDetail(const RILCELLTOWERINFO& cell);
    void NetMsgProc(unsigned int message);
    void doClean();
    int PositonInfoList() { return 0; }

    const CVStringArray& Pending() const { return m_pending; }
    const CVStringArray& Uploading() const { return m_uploading; }
    int IsBusy() const { return m_bBusy; }
    int Dropped() const { return m_nDropped; }
    CLocationHttp& Http() { return m_http; }

private:
    void Requeue();
    void Bound();

    CVString m_strLastCell;
    CVStringArray m_pending;
    CVStringArray m_uploading;
    CLocationHttp m_http;
    int m_bBusy;
    int m_nCollected;
    float m_fLastLon;
    float m_fLastLat;
    // How many of the observations being uploaded the form carried.
    int m_nSent;
    int m_nDropped;
};

}  // namespace zmengine

#endif
