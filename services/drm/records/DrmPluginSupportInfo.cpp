/*
 * Answers which mime types and file suffixes a plug-in lists, and compares support infos by
 * description. An engine fills the lists through the Add methods; the two IsSupported methods then
 * scan them through one shared helper.
 */
#include "records/DrmPluginSupportInfo.h"

#include <cstring>
#include <strings.h>

namespace drm {

namespace {

// A linear scan of whole texts: "APPLICATION/X-BETA" matches a listed "application/x-beta", while
// a mere prefix does not.
bool listHoldsIgnoringCase(const DrmTextList& list, const android::String8& text) {
    const android::Vector<android::String8>& items = list.Items();
    for (size_t i = 0; i < items.size(); ++i) {
        if (strcasecmp(items[i].string(), text.string()) == 0) return true;
    }
    return false;
}

}  // namespace

DrmPluginSupportInfo::DrmPluginSupportInfo() = default;
DrmPluginSupportInfo::DrmPluginSupportInfo(const DrmPluginSupportInfo& other) = default;
DrmPluginSupportInfo& DrmPluginSupportInfo::operator=(const DrmPluginSupportInfo& other) = default;
DrmPluginSupportInfo::~DrmPluginSupportInfo() = default;

int32_t DrmPluginSupportInfo::AddMimeType(const android::String8& mimeType) {
    mMimeTypes.Add(mimeType);
    return 0;
}

int32_t DrmPluginSupportInfo::AddFileSuffix(const android::String8& fileSuffix) {
    mFileSuffixes.Add(fileSuffix);
    return 0;
}

// Ordering rests on this field, so it must not change while the info is a key in a sorted map.
int32_t DrmPluginSupportInfo::SetDescription(const android::String8& description) {
    mDescription = description;
    return 0;
}

bool DrmPluginSupportInfo::IsSupportedMimeType(const android::String8& mimeType) const {
    // A listed empty entry must not make "no mime type" routable.
    if (mimeType.isEmpty()) return false;
    return listHoldsIgnoringCase(mMimeTypes, mimeType);
}

bool DrmPluginSupportInfo::IsSupportedFileSuffix(const android::String8& fileSuffix) const {
    return listHoldsIgnoringCase(mFileSuffixes, fileSuffix);
}

bool DrmPluginSupportInfo::operator<(const DrmPluginSupportInfo& other) const {
    return std::strcmp(mDescription.string(), other.mDescription.string()) < 0;
}

// Agrees with operator<, as a sorted map needs: two infos are equal exactly when neither is less.
// Letter case counts here, unlike in the lists.
bool DrmPluginSupportInfo::operator==(const DrmPluginSupportInfo& other) const {
    return std::strcmp(mDescription.string(), other.mDescription.string()) == 0;
}

}  // namespace drm
