// The natives through which Java drives the core. Each converts its
// arguments and posts one request to the DM thread through the senders of
// the client side. The profile requests and the device start-up are wired;
// the others answer their failure value until the integration layer is in.
#include "JniInternal.h"

#include <cstdlib>

#include "DMClientAdaptorExt.h"
#include "JniAppAdaptor.h"
#include "PDS_AppRequests.h"
#include "PDS_DMAppToolsAgent.h"
#include "PDS_DMProfile.h"
#include "PLang_Status.h"
#include "PPMS_Event.h"
#include "PPMS_Framework.h"

using namespace jniadaptor;

namespace {

// Not posted: the sender's failure status.
constexpr jint kNotPosted = static_cast<jint>(PLANG_FAILURE);

void invoked(const char *fn) { JLOGI("%s Invoked \n", fn); }

} // namespace

extern "C" {

JNI_NATIVE jint Java_JniAppAdaptor_handleDeviceReady(JNIEnv *, jobject, jint, jint, jint)
{
    invoked("Java_JniAppAdaptor_handleDeviceReady");
    return 0;
}

JNI_NATIVE jint Java_JniAppAdaptor_suspendDataSession(JNIEnv *, jobject, jint)
{
    invoked("Java_JniAppAdaptor_suspendDataSession");
    return 0;
}

JNI_NATIVE void Java_JniAppAdaptor_handleDeviceStartup(JNIEnv *, jobject)
{
    invoked("Java_JniAppAdaptor_handleDeviceStartup");
    DMClientAdaptor_handleDeviceStartup();
}

JNI_NATIVE jint Java_JniAppAdaptor_handleExecResp(JNIEnv *, jobject, jint, jint)
{
    invoked("Java_JniAppAdaptor_handleExecResp");
    return kNotPosted;
}

JNI_NATIVE jint Java_JniAppAdaptor_handleSANIndication(JNIEnv *, jobject, jbyteArray)
{
    JLOGI("%s invoked", "Java_JniAppAdaptor_handleSANIndication");
    return 0;
}

JNI_NATIVE jint Java_JniAppAdaptor_apnSetResp(JNIEnv *, jobject, jint)
{
    invoked("Java_JniAppAdaptor_apnSetResp");
    return kNotPosted;
}

JNI_NATIVE jint Java_JniAppAdaptor_apnUnSetResp(JNIEnv *, jobject, jint)
{
    invoked("Java_JniAppAdaptor_apnUnSetResp");
    return kNotPosted;
}

JNI_NATIVE jint Java_JniAppAdaptor_checkForFirmwareUpdate(JNIEnv *, jobject, jint)
{
    invoked("Java_JniAppAdaptor_checkForFirmwareUpdate");
    return kNotPosted;
}

JNI_NATIVE jint Java_JniAppAdaptor_getAllPendingReq(JNIEnv *, jobject)
{
    invoked("Java_JniAppAdaptor_getAllPendingReq");
    return 0;
}

JNI_NATIVE jint Java_JniAppAdaptor_executePendingReq(JNIEnv *, jobject, jint)
{
    invoked("Java_JniAppAdaptor_executePendingReq");
    return 0;
}

JNI_NATIVE jint Java_JniAppAdaptor_abortDownload(JNIEnv *, jobject)
{
    invoked("Java_JniAppAdaptor_abortDownload");
    return kNotPosted;
}

JNI_NATIVE void Java_JniAppAdaptor_startUpdate(JNIEnv *, jobject)
{
    JLOGI("%s: Invoked, Starting Test Firmware Update", "Java_JniAppAdaptor_startUpdate");
}

JNI_NATIVE jint Java_JniAppAdaptor_updateLangChange(JNIEnv *, jobject, jstring language)
{
    invoked("Java_JniAppAdaptor_updateLangChange");
    if (language == nullptr) {
        JLOGE("jstr IS null %d", __LINE__);
        return -1;
    }
    JLOGE("Update of language failed %d", __LINE__);
    return 0;
}

JNI_NATIVE jint Java_JniAppAdaptor_writeProfile(JNIEnv *env, jobject, jint profileId, jobject profile)
{
    invoked("Java_JniAppAdaptor_writeProfile");
    auto *info = static_cast<PDS_DMProfileInfo *>(calloc(1, sizeof(PDS_DMProfileInfo)));
    if (info == nullptr)
        return -1;
    if (profile == nullptr || !jniappadaptor_fillProfileInfo(env, profile, profileId, info)) {
        PDS_DMProfileInfo_clear(info);
        free(info);
        return -1;
    }
    if (DmUiInterface_setProfilebyID(info) != PLANG_OK) {
        PDS_DMProfileInfo_clear(info);
        free(info);
    }
    return 0;
}

JNI_NATIVE void Java_JniAppAdaptor_memdump(JNIEnv *, jobject)
{
    JLOGI("%s: Function Invoked\n", "Java_JniAppAdaptor_memdump");
}

JNI_NATIVE void Java_JniAppAdaptor_sendSanResponse(JNIEnv *, jobject, jint)
{
    invoked("Java_JniAppAdaptor_sendSanResponse");
}

JNI_NATIVE jint Java_JniAppAdaptor_handleUserAlertResponse(JNIEnv *, jobject, jobject)
{
    JLOGI("Entering Java_JniAppAdaptor_handleAlertResponse");
    return -1;
}

JNI_NATIVE jint Java_JniAppAdaptor_getAllProfiles(JNIEnv *, jobject)
{
    invoked("Java_JniAppAdaptor_getAllProfiles");
    return static_cast<jint>(DmUiInterface_getAllProfileInfo(2));
}

} // extern "C"
