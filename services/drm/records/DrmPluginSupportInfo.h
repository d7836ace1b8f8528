#ifndef DRM_RECORDS_DRMPLUGINSUPPORTINFO_H
#define DRM_RECORDS_DRMPLUGINSUPPORTINFO_H

#include <cstdint>

#include <utils/String8.h>

#include "records/DrmKeyIterator.h"
#include "records/DrmTextMap.h"

namespace drm {

// What one plug-in serves: mime types, file suffixes (each with its leading
// dot) and a description. Support infos are ordered, and keyed, by their
// description alone, byte by byte.
class DrmPluginSupportInfo {
public:
    DrmPluginSupportInfo();
    DrmPluginSupportInfo(const DrmPluginSupportInfo& other);
    DrmPluginSupportInfo& operator=(const DrmPluginSupportInfo& other);
    virtual ~DrmPluginSupportInfo();

    int32_t GetMimeTypeCount() const { return mMimeTypes.Count(); }
    int32_t GetFileSuffixCount() const { return mFileSuffixes.Count(); }
    // Each list in the order it was filled.
    DrmKeyIterator MimeTypes() const { return DrmKeyIterator(&mMimeTypes); }
    DrmKeyIterator FileSuffixes() const { return DrmKeyIterator(&mFileSuffixes); }
    android::String8 GetDescription() const { return mDescription; }

    // For the engine that describes itself; each answers 0.
    int32_t AddMimeType(const android::String8& mimeType);
    int32_t AddFileSuffix(const android::String8& fileSuffix);
    int32_t SetDescription(const android::String8& description);

    // Whether a listed mime type equals it, letter case aside. The empty
    // mime type is never supported.
    bool IsSupportedMimeType(const android::String8& mimeType) const;
    // Whether a listed suffix equals it, letter case aside.
    bool IsSupportedFileSuffix(const android::String8& fileSuffix) const;

    bool operator<(const DrmPluginSupportInfo& other) const;
    bool operator==(const DrmPluginSupportInfo& other) const;

private:
    DrmTextList mMimeTypes;
    DrmTextList mFileSuffixes;
    android::String8 mDescription;
};

}  // namespace drm

#endif
