/*
 * Gathers one text per newly seen cell, with the position when there is a fix, and sends the texts
 * in batches. uploadInfo is called repeatedly: it adds to m_pending, starts an upload when enough
 * texts or time have built up, and returns the milliseconds that it counts as the interval to the
 * next call. While an upload runs, its texts wait in m_uploading and m_bBusy blocks another.
 * NetMsgProc must be given the outcome, as it puts unsent texts back and clears the busy mark.
 */
#include "UploadApp.h"

#include <android/log.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zmengine {

namespace {

float AsFloat(uint32_t bits) {
    float f;
    // The fix stores speed and direction as float bit patterns in integers. Copying the bytes
    // keeps the pattern, so 0x41200000 reads as 10.0, where a cast would convert the integer's
    // value.
    std::memcpy(&f, &bits, 4);
    return f;
}

CVString Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
CVString Format(const char* format, ...) {
    char buffer[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    return CVString(buffer);
}

}  // namespace

UploadApp::UploadApp()
    : m_bBusy(0), m_nCollected(0), m_fLastLon(0), m_fLastLat(0), m_nSent(0), m_nDropped(0) {}

int UploadApp::Init() { return m_http.Init(EN_HTTP_REQ_LOCUPLOAD); }

CVString UploadApp::getCellDetail(const RILCELLTOWERINFO& cell) {
    // A zero cell id gives an empty text, which uploadInfo takes as nothing to record.
    if (cell.dwCellID == 0) return CVString();
    return Format("%d|%d|%d|%d", static_cast<int>(cell.dwMobileCountryCode),
                  static_cast<int>(cell.dwMobileNetworkCode), static_cast<int>(cell.dwLocationAreaCode),
                  static_cast<int>(cell.dwCellID));
}

CVString& UploadApp::GetLocMsg(CVString& out, const CVString& cell, const CVString& wifi, float latitude,
                               float longitude, float speed, float direction) {
    out = CVString("&cl=") + cell;
    // Both coordinates at zero stand for no position, and the position, speed and direction fields
    // are then left out.
    const bool position = std::fabs(longitude) > 2.22e-16 || std::fabs(latitude) > 2.22e-16;
    if (position)
        out += Format("&ll=%f|%f&s=%f&d=%f", static_cast<double>(longitude), static_cast<double>(latitude),
                      static_cast<double>(speed), static_cast<double>(direction));
    out += "&wf=";
    out += wifi;
    return out;
}

// Speeds just above standing give intervals beyond any int: they are held
// at the largest (the caller limits them to 120000 anyway).
int UploadApp::TimeControl(float speed) {
    const double s = speed;
    const auto ms = [](double v) { return v >= 2147483647.0 ? 2147483647 : static_cast<int>(v); };
    // Standing still, and any negative speed, gets the longest interval. Within a band the
    // interval shrinks with speed and jumps up at the next band: 10 gives 36000, 18 gives 20000,
    // 20 gives 36000 again.
    if (s - 0.00001 < 0.0001) return 120000;
    if (s < 20) return ms(360000 / s);
    if (s < 40) return ms(720000 / s);
    if (s < 100) return ms(1800000 / s);
    if (s < 200) return ms(3600000 / s);
    return 60000;
}

int UploadApp::HttpPostFun() {
    // Returns 1 only when an upload was started; on 0 the caller keeps its pending texts.
    if (!m_http.IsIdle() || m_bBusy) return 0;
    if (!m_http.UpLoadPos(m_pending, 0)) return 0;
    m_bBusy = 1;
    return 1;
}

void UploadApp::Bound() {
    const int over = m_pending.GetSize() - kMaxPending;
    if (over <= 0) return;
    m_pending.RemoveAt(0, over);
    m_nDropped += over;
    __android_log_print(ANDROID_LOG_WARN, "zmengine",
                        "location upload: %d oldest observations dropped (%d so far), uploads keep failing", over,
                        m_nDropped);
}

int UploadApp::uploadInfo(const RILCELLTOWERINFO& cell, const CGpsDetailInfo& fix, const CVString& wifi) {
    float lon = 0, lat = 0, speed = 0, direction = 0;
    if (fix.nState == 3) {
        lon = fix.fLongitude;
        lat = fix.fLatitude;
        speed = AsFloat(fix.nSpeed);
        direction = AsFloat(fix.nDirection);
        // Both coordinates within 0.0001 of the last ones count as not moved. Leaving here adds
        // nothing to m_nCollected, so such calls do not bring an upload nearer.
        if (std::fabs(lon - m_fLastLon) < 1e-4 && std::fabs(lat - m_fLastLat) < 1e-4) return kMinInterval;
    }
    const CVString text = getCellDetail(cell);
    // Only a change of cell is recorded: moving about within one cell adds no text.
    if (!text.IsEmpty() && text.Compare(static_cast<const unsigned short*>(m_strLastCell)) != 0) {
        m_strLastCell = text;
        CVString observation;
        GetLocMsg(observation, text, wifi, lat, lon, speed, direction);
        m_pending.SetAtGrow(m_pending.GetSize(), observation);
        Bound();
    }
    m_fLastLon = lon;
    m_fLastLat = lat;
    const int pending = m_pending.GetSize();
    // Nine texts are enough to send. Fewer go once the returned intervals add up to 120000, for
    // example after four calls of 30000 each.
    if (pending > 8 || (m_nCollected >= kMaxInterval && pending > 0)) {
        if (HttpPostFun()) {
            // With 25 pending, m_nSent is 20 and m_uploading takes all 25. A completed upload
            // removes the first 20 and the other 5 go back to pending.
            m_nSent = pending < kBatch ? pending : kBatch;
            m_uploading.Copy(m_pending);
            m_pending.SetSize(0);
            m_nCollected = 0;
        }
    }
    int interval = TimeControl(speed);
    if (interval < kMinInterval) interval = kMinInterval;
    if (interval > kMaxInterval) interval = kMaxInterval;
    m_nCollected += interval;
    return interval;
}

// Failed observations go back ahead of the newer ones, oldest first.
void UploadApp::Requeue() {
    CVStringArray all;
    all.Copy(m_uploading);
    all.Append(m_pending);
    m_pending.Copy(all);
    m_uploading.SetSize(0);
    Bound();
}

void UploadApp::NetMsgProc(unsigned int message) {
    switch (message) {
        case HTTP_EVT_DONE:
            // The form carried only the first observations: the others stay
            // for the next round.
            m_uploading.RemoveAt(0, m_nSent < m_uploading.GetSize() ? m_nSent : m_uploading.GetSize());
            Requeue();
            m_nSent = 0;
            m_bBusy = 0;
            break;
        case HTTP_EVT_CONNECT_FAILED:
        case HTTP_EVT_SEND_FAILED:
        case HTTP_EVT_RECV_FAILED:
        case HTTP_EVT_REDIRECT:
            Requeue();
            m_nSent = 0;
            m_bBusy = 0;
            break;
        case 1100:
            // The network restarted: what was under way is asked again
            // with the next batch rather than overwritten by it.
            Requeue();
            m_nSent = 0;
            m_bBusy = 0;
            break;
        default:
            break;
    }
}

void UploadApp::doClean() {
    if (m_pending.GetSize() == 0) return;
    HttpPostFun();
    m_pending.SetSize(0);
    m_nCollected = 0;
}

}  // namespace zmengine
