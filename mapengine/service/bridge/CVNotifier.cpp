#include "SdkBridge.h"
#include "VWnd.h"

namespace zmengine {

namespace {

// Result type → Java callback code; types without their own code are
// reported as a general notice.
const struct {
    int type;
    int code;
} kResultCodes[] = {
    {2, 10000},  {7, 10001},  {11, 10001}, {12, 10001}, {14, 10002}, {18, 10000}, {20, 10003},
    {21, 10001}, {23, 10011}, {26, 10000}, {31, 10004}, {35, 10010}, {44, 10006}, {45, 10001},
    {507, 10012},
};
constexpr int kNoticeCode = 10007;

IVMapReceiver* MapControl() {
    CVMainGlobalMan* man = GetGlobalMan();
    return man && man->m_pAppMan ? man->m_pAppMan->m_pMapControl : nullptr;
}

}  // namespace

long CVNotifier::SdkUIMsgProc(void* context, unsigned int message, unsigned int wparam, unsigned long lparam) {
    const int w = static_cast<int>(wparam);
    const int l = static_cast<int>(lparam);
    IVMapReceiver* map = MapControl();
    switch (message) {
        case 9: {
            CVMainGlobalMan* man = GetGlobalMan();
            if (man && man->m_pWnd) {
                if (map) map->DrawMap(man->m_pWnd->GetVDC());
                man->m_pWnd->SetBitsToDevice();
            }
            JNI_callBackProc(9, w, l);
            return 1;
        }
        case 2000: return OnMsgAppDataOK(context, message, w, l);
        case 2004: JNI_callBackProc(10005, l ? 200 : 0, 0); return 1;
        case 8008:
            if (map) map->OnMoveSlowDown();
            return 1;
        case 8015:
            if (map) map->OnMoveTo();
            return 1;
        case 8016:
            if (map) map->OnLineMoveTo(wparam, lparam);
            return 1;
        case 8020: JNI_callBackProc(8020, w, l); return 1;
        case 65289: JNI_callBackProc(10013, w, l); return 1;
        default: return 0;
    }
}

// A place list or a route that arrived whole is drawn on the map before Java
// hears of it, so that the frame Java gets next already shows it.
int CVNotifier::OnMsgAppDataOK(void*, unsigned int, int resultType, int error) {
    IVMapReceiver* map = MapControl();
    if (error == 0 && map && map->ShowResult(resultType)) {
        CVMainGlobalMan* man = GetGlobalMan();
        if (man && man->m_pScheduler) man->m_pScheduler->PostMessage(EMSGTYPE_UI, 9, 0, 0);
    }
    if (error >= 11 && error <= 14) error = 100;
    int code = 0;
    if (resultType == -1) {
        code = kNoticeCode;
    } else {
        for (const auto& e : kResultCodes)
            if (e.type == resultType) code = e.code;
        if (!code) {
            code = kNoticeCode;
            error = 100;
            resultType = -1;
        }
    }
    JNI_callBackProc(code, error, resultType);
    return 1;
}

}  // namespace zmengine
