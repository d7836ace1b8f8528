// The value records: matching, ordering, maps and the ownership of what they
// point at (ASan catches a record that frees bytes it does not own).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <utils/KeyedVector.h>
#include <utils/String8.h>

#include "records/DrmConstraintsRecord.h"
#include "records/DrmConvertedStatusRecord.h"
#include "records/DrmDataBuffer.h"
#include "records/DrmDecryptHandle.h"
#include "records/DrmInfoRecord.h"
#include "records/DrmInfoRequestRecord.h"
#include "records/DrmInfoStatusRecord.h"
#include "records/DrmMetadataRecord.h"
#include "records/DrmPluginSupportInfo.h"
#include "records/DrmRightsRecord.h"

using android::String8;
using namespace drm;

namespace {

// Takes the iterator by value, so the walk uses up a copy. An empty result means that there were
// no keys.
std::vector<std::string> walk(DrmKeyIterator it) {
    std::vector<std::string> out;
    while (it.HasNext()) out.push_back(it.Next().string());
    return out;
}

// Adds the names in the order given, empty texts included, so a case can list "" as an entry of
// its own.
DrmPluginSupportInfo supportInfo(const std::vector<const char*>& mimeTypes, const std::vector<const char*>& suffixes,
                                 const char* description) {
    DrmPluginSupportInfo info;
    for (const char* m : mimeTypes) info.AddMimeType(String8(m));
    for (const char* s : suffixes) info.AddFileSuffix(String8(s));
    info.SetDescription(String8(description));
    return info;
}

// ---- support info ------------------------------------------------------------

struct MatchCase {
    // Shared by the mime type and the suffix test; each puts these names into its own list and
    // leaves the other list empty.
    std::vector<const char*> listed;
    const char* asked;
    bool supported;
};

TEST(DrmPluginSupportInfo, MatchesMimeTypesRegardlessOfCaseButNeverTheEmptyOne) {
    // One character short and one too many rule out matching by prefix. The row that lists ""
    // still expects false, which is where mime types differ from the suffixes below.
    const MatchCase cases[] = {
        {{"application/vnd.test.drm"}, "application/vnd.test.drm", true},
        {{"application/vnd.test.drm"}, "APPLICATION/Vnd.Test.DRM", true},
        {{"audio/x-a", "video/x-b"}, "VIDEO/x-B", true},
        {{"application/vnd.test.drm"}, "application/vnd.test.dr", false},
        {{"application/vnd.test.drm"}, "application/vnd.test.drmx", false},
        {{"application/vnd.test.drm"}, "", false},
        {{""}, "", false},
        {{}, "application/vnd.test.drm", false},
    };
    for (const MatchCase& c : cases) {
        const DrmPluginSupportInfo info = supportInfo(c.listed, {}, "d");
        EXPECT_EQ(info.IsSupportedMimeType(String8(c.asked)), c.supported) << "asked \"" << c.asked << "\"";
        // Mime types are never taken for suffixes.
        EXPECT_FALSE(info.IsSupportedFileSuffix(String8(c.asked))) << c.asked;
    }
}

TEST(DrmPluginSupportInfo, MatchesFileSuffixesRegardlessOfCase) {
    // The dot is part of a suffix, so "dcf" does not match ".dcf". An empty suffix matches when it
    // was listed, and only then: asked for "", the list {""} gives true and {".dcf"} gives false.
    const MatchCase cases[] = {
        {{".dcf"}, ".dcf", true},
        {{".dcf"}, ".DCF", true},
        {{".dm", ".dcf"}, ".Dm", true},
        {{".dcf"}, "dcf", false},
        {{".dcf"}, ".dc", false},
        {{".dcf"}, "", false},
        {{""}, "", true},
        {{}, ".dcf", false},
    };
    for (const MatchCase& c : cases) {
        const DrmPluginSupportInfo info = supportInfo({}, c.listed, "d");
        EXPECT_EQ(info.IsSupportedFileSuffix(String8(c.asked)), c.supported) << "asked \"" << c.asked << "\"";
    }
}

TEST(DrmPluginSupportInfo, IsKeyedByItsDescriptionAloneByteByByte) {
    // As the core keeps them: support info to plug-in path.
    android::KeyedVector<DrmPluginSupportInfo, String8> map;
    // KeyedVector sorts and finds its keys with the key type's own comparison, so the record
    // decides here which entries are the same.
    map.add(supportInfo({"a/one"}, {".one"}, "beta"), String8("/p/one.so"));
    map.add(supportInfo({"a/two"}, {".two"}, "Beta"), String8("/p/two.so"));
    map.add(supportInfo({"a/three"}, {".three"}, "alpha"), String8("/p/three.so"));
    // Same description, other lists: the same key, its value replaced.
    map.add(supportInfo({"a/four"}, {}, "beta"), String8("/p/four.so"));

    ASSERT_EQ(map.size(), 3u);
    // Byte order puts capitals first: 'B' is 0x42, 'a' is 0x61 and 'b' is 0x62. A comparison
    // without case would merge Beta and beta and leave two entries.
    const char* order[] = {"Beta", "alpha", "beta"};
    for (size_t i = 0; i < map.size(); ++i) EXPECT_STREQ(map.keyAt(i).GetDescription().string(), order[i]);
    // The key used for the lookup has empty lists, so the description alone must find the entry.
    // The last add replaced "/p/one.so" under it.
    EXPECT_STREQ(map.valueFor(supportInfo({}, {}, "beta")).string(), "/p/four.so");
    EXPECT_STREQ(map.valueFor(supportInfo({}, {}, "Beta")).string(), "/p/two.so");

    EXPECT_TRUE(supportInfo({"x/y"}, {}, "beta") == supportInfo({}, {".z"}, "beta"));
    EXPECT_FALSE(supportInfo({}, {}, "beta") == supportInfo({}, {}, "Beta"));
}

TEST(DrmPluginSupportInfo, WalksBothListsInTheirOrderAndCopiesWhole) {
    DrmPluginSupportInfo info = supportInfo({"z/last", "a/first", "m/mid"}, {".z", ".a"}, "desc");
    EXPECT_EQ(info.GetMimeTypeCount(), 3);
    EXPECT_EQ(info.GetFileSuffixCount(), 2);
    // Both lists keep the order of adding and are not sorted, unlike the keys of the map records
    // further down.
    EXPECT_EQ(walk(info.MimeTypes()), (std::vector<std::string>{"z/last", "a/first", "m/mid"}));
    EXPECT_EQ(walk(info.FileSuffixes()), (std::vector<std::string>{".z", ".a"}));

    // One copy is constructed and one assigned, both before info changes. If either shared its
    // lists with the original, "late/added" would turn up in the walks below.
    DrmPluginSupportInfo copy(info);
    DrmPluginSupportInfo assigned;
    assigned = info;
    info.AddMimeType(String8("late/added"));
    info.SetDescription(String8("changed"));
    for (const DrmPluginSupportInfo* c : {&copy, &assigned}) {
        EXPECT_EQ(walk(c->MimeTypes()), (std::vector<std::string>{"z/last", "a/first", "m/mid"}));
        EXPECT_EQ(walk(c->FileSuffixes()), (std::vector<std::string>{".z", ".a"}));
        EXPECT_STREQ(c->GetDescription().string(), "desc");
    }

    // Being const, it also makes the compiler check that counting, walking and reading need no
    // write access.
    const DrmPluginSupportInfo empty;
    EXPECT_EQ(empty.GetMimeTypeCount(), 0);
    EXPECT_TRUE(empty.GetDescription().isEmpty());
    EXPECT_FALSE(empty.MimeTypes().HasNext());
}

// ---- key iterator ------------------------------------------------------------

TEST(DrmKeyIterator, AnswersEmptyTextPastTheEndWithoutMoving) {
    DrmInfoRecord record(1, DrmDataBuffer(), String8("m"));
    record.Put(String8("only"), String8("v"));
    DrmKeyIterator it = record.Keys();
    ASSERT_TRUE(it.HasNext());
    EXPECT_STREQ(it.Next().string(), "only");
    EXPECT_FALSE(it.HasNext());
    // The empty text can be a real key too, so a caller has to find the end with HasNext and not
    // by looking at what Next gave.
    EXPECT_TRUE(it.Next().isEmpty());
    EXPECT_FALSE(it.HasNext());
    // An iterator over no map at all is allowed and acts like one over an empty map.
    EXPECT_FALSE(DrmKeyIterator(nullptr).HasNext());
}

// ---- info, request and rights records ----------------------------------------

TEST(DrmInfoRecord, KeepsTheLastValueOfAKeyAndWalksKeysInByteOrder) {
    // The zero in the middle shows that the length given counts and not a terminator.
    char bytes[] = {'r', 'o', 0, 'p'};
    DrmInfoRecord record(3, DrmDataBuffer(bytes, 4), String8("application/vnd.test"));
    // Six puts leave five keys, since the second "zeta" replaces the value of the first. The empty
    // text is a key like the others and sorts before them.
    const char* puts[][2] = {{"zeta", "1"}, {"Alpha", "2"}, {"alpha", "3"}, {"zeta", "4"}, {"", "5"}, {"beta", ""}};
    for (const auto& kv : puts) EXPECT_EQ(record.Put(String8(kv[0]), String8(kv[1])), 0);

    EXPECT_EQ(record.GetCount(), 5);
    EXPECT_EQ(walk(record.Keys()), (std::vector<std::string>{"", "Alpha", "alpha", "beta", "zeta"}));
    EXPECT_STREQ(record.Get(String8("zeta")).string(), "4");
    EXPECT_STREQ(record.Get(String8("")).string(), "5");
    // An empty value and a missing key get the same answer from Get. Telling them apart takes a
    // walk over the keys.
    EXPECT_TRUE(record.Get(String8("beta")).isEmpty());
    EXPECT_TRUE(record.Get(String8("absent")).isEmpty());
    EXPECT_TRUE(record.Get(String8("ZETA")).isEmpty());

    EXPECT_EQ(record.GetInfoType(), 3);
    EXPECT_STREQ(record.GetMimeType().string(), "application/vnd.test");
    // The pointer is kept, the bytes are not copied.
    EXPECT_EQ(record.GetData().data, bytes);
    EXPECT_EQ(record.GetData().length, 4);
}

TEST(DrmInfoRecord, LeavesItsBytesToTheirOwner) {
    // Writing the last byte after the record is gone, and then freeing the array, would each make
    // ASan report a record that had freed it already.
    char* bytes = new char[8]();
    DrmInfoRecord* record = new DrmInfoRecord(1, DrmDataBuffer(bytes, 8), String8("m"));
    delete record;
    bytes[7] = 'x';  // still ours
    delete[] bytes;

    // An absent buffer and a negative length are kept as given.
    const DrmInfoRecord none(2, DrmDataBuffer(nullptr, -5), String8());
    EXPECT_EQ(none.GetData().data, nullptr);
    EXPECT_EQ(none.GetData().length, -5);
}

TEST(DrmInfoRequestRecord, KeepsTheLastValueAndItsConstants) {
    DrmInfoRequestRecord request(4, String8("application/vnd.test"));
    EXPECT_EQ(request.Put(DrmInfoRequestRecord::ACCOUNT_ID, String8("first")), 0);
    EXPECT_EQ(request.Put(DrmInfoRequestRecord::SUBSCRIPTION_ID, String8("sub")), 0);
    EXPECT_EQ(request.Put(DrmInfoRequestRecord::ACCOUNT_ID, String8("second")), 0);
    EXPECT_EQ(request.GetCount(), 2);
    // Read back through literal texts and not the constants, which pins down how the constants are
    // spelled.
    EXPECT_STREQ(request.Get(String8("account_id")).string(), "second");
    EXPECT_STREQ(request.Get(String8("subscription_id")).string(), "sub");
    EXPECT_TRUE(request.Get(String8("other")).isEmpty());
    EXPECT_EQ(walk(request.Keys()), (std::vector<std::string>{"account_id", "subscription_id"}));
    EXPECT_EQ(request.GetInfoType(), 4);
    EXPECT_STREQ(request.GetMimeType().string(), "application/vnd.test");
}

TEST(DrmRightsRecord, HoldsWhatItWasMadeFrom) {
    char bytes[] = "rights";
    // The array has seven bytes with its terminating zero; the length of 6 leaves that one out.
    const DrmRightsRecord rights(DrmDataBuffer(bytes, 6), String8("application/vnd.test"), String8(),
                                 String8("sub-1"));
    EXPECT_STREQ(rights.GetMimeType().string(), "application/vnd.test");
    EXPECT_EQ(rights.GetData().data, bytes);
    EXPECT_EQ(rights.GetData().length, 6);
    EXPECT_TRUE(rights.GetAccountId().isEmpty());
    EXPECT_STREQ(rights.GetSubscriptionId().string(), "sub-1");
}

// ---- constraints and metadata ------------------------------------------------

template <typename Record>
class TextMapRecord : public ::testing::Test {};
using TextMapRecords = ::testing::Types<DrmConstraintsRecord, DrmMetadataRecord>;
// Each typed test runs once per record type, so constraints and metadata must offer the same calls
// with the same results.
TYPED_TEST_SUITE(TextMapRecord, TextMapRecords);

TYPED_TEST(TextMapRecord, LooksValuesUpAsTextsAndAnswersNullForAbsentOrNullKeys) {
    // Made with new because the test ends by deleting it through its base.
    TypeParam* record = new TypeParam();
    EXPECT_EQ(record->GetCount(), 0);
    EXPECT_FALSE(record->Keys().HasNext());
    EXPECT_EQ(record->Put(String8("title"), String8("first")), 0);
    EXPECT_EQ(record->Put(String8("Artist"), String8("")), 0);
    EXPECT_EQ(record->Put(String8("title"), String8("second")), 0);

    EXPECT_EQ(record->GetCount(), 2);
    EXPECT_EQ(walk(record->Keys()), (std::vector<std::string>{"Artist", "title"}));
    const String8 title("title");
    const String8 artist("Artist");
    const String8 absent("TITLE");
    // GetValue answers a pointer, so it can tell an empty value, which is "", from an absent key,
    // which is null. Keys are compared with their case, so "TITLE" counts as absent.
    ASSERT_NE(record->GetValue(&title), nullptr);
    EXPECT_STREQ(record->GetValue(&title), "second");
    ASSERT_NE(record->GetValue(&artist), nullptr);
    EXPECT_STREQ(record->GetValue(&artist), "");
    EXPECT_EQ(record->GetValue(&absent), nullptr);
    EXPECT_EQ(record->GetValue(nullptr), nullptr);

    // Engines hand them over as the base they are destroyed through.
    DrmTextMapRecord* asBase = record;
    // This needs a virtual destructor in the base; without one the delete would be undefined
    // behaviour.
    delete asBase;
}

TEST(DrmConstraintsRecord, KeyConstantsSpellTheirKeys) {
    // Compared with literal texts, since a changed spelling would make a lookup by text miss
    // without any error.
    const std::pair<const String8*, const char*> keys[] = {
        {&DrmConstraintsRecord::MAX_REPEAT_COUNT, "max_repeat_count"},
        {&DrmConstraintsRecord::REMAINING_REPEAT_COUNT, "remaining_repeat_count"},
        {&DrmConstraintsRecord::LICENSE_START_TIME, "license_start_time"},
        {&DrmConstraintsRecord::LICENSE_EXPIRY_TIME, "license_expiry_time"},
        {&DrmConstraintsRecord::LICENSE_AVAILABLE_TIME, "license_available_time"},
        {&DrmConstraintsRecord::EXTENDED_METADATA, "extended_metadata"},
        {&DrmConstraintsRecord::IS_AUTO_USE, "is_auto_use"},
        {&DrmConstraintsRecord::RIGHTS_COUNT, "rights_count"},
    };
    for (const auto& k : keys) EXPECT_STREQ(k.first->string(), k.second);
}

// ---- decrypt handle ----------------------------------------------------------

void expectDefaults(const DrmDecryptHandle& h) {
    // -1 marks a number not set yet; the pointer starts as null, and the texts and maps start
    // empty.
    EXPECT_EQ(h.decryptId, -1);
    EXPECT_TRUE(h.mimeType.isEmpty());
    EXPECT_EQ(h.decryptApiType, -1);
    EXPECT_EQ(h.status, -1);
    EXPECT_EQ(h.decryptInfo, nullptr);
    EXPECT_EQ(h.copyControl.size(), 0u);
    EXPECT_EQ(h.extendedData.size(), 0u);
}

// Gives Clear and the destructor something to release. The repeated key 2 leaves two copy control
// entries, with 21 in place of 20. The decrypt info comes from new and belongs to the handle from
// then on.
void fill(DrmDecryptHandle& h) {
    h.decryptId = 7;
    h.mimeType = "video/x-test";
    h.decryptInfo = new DrmDecryptInfo{4096};
    h.copyControl.add(2, 20);
    h.copyControl.add(1, 10);
    h.copyControl.add(2, 21);
    h.extendedData.add(String8("k"), String8("v"));
}

TEST(DrmDecryptHandle, StartsWithItsDefaultsAndClearsRepeatedly) {
    DrmDecryptHandle* handle = new DrmDecryptHandle();
    expectDefaults(*handle);

    fill(*handle);
    ASSERT_EQ(handle->copyControl.size(), 2u);
    // The map is sorted, so 1 comes first although 2 was added before it.
    EXPECT_EQ(handle->copyControl.keyAt(0), 1);
    EXPECT_EQ(handle->copyControl.valueFor(2), 21);

    handle->Clear();
    // The second call meets an already cleared handle. If the first had freed the decrypt info
    // without setting the pointer to null, this one would free it again.
    handle->Clear();
    EXPECT_EQ(handle->decryptInfo, nullptr);
    EXPECT_EQ(handle->copyControl.size(), 0u);
    EXPECT_EQ(handle->extendedData.size(), 0u);
    // Clearing leaves the session's identity alone.
    EXPECT_EQ(handle->decryptId, 7);
    delete handle;

    // Destroyed with its decrypt info still set: the handle frees it (ASan's
    // leak check would tell otherwise).
    handle = new DrmDecryptHandle();
    fill(*handle);
    delete handle;
}

// ---- status records and buffers ---------------------------------------------

TEST(DrmStatusRecords, HandTheirBuffersToTheReceiver) {
    // Both the buffer record and its array come from new, because DrmFreeDataBuffer releases the
    // two together.
    DrmDataBuffer* infoData = new DrmDataBuffer(new char[3]{'a', 'b', 'c'}, 3);
    delete new DrmInfoStatusRecord(0, 2, infoData, String8("m"));
    EXPECT_EQ(infoData->data[2], 'c');  // the record left it alone
    DrmFreeDataBuffer(infoData);

    DrmDataBuffer* converted = new DrmDataBuffer(new char[1]{'z'}, 1);
    const DrmConvertedStatusRecord* status = new DrmConvertedStatusRecord(1, converted, -1);
    EXPECT_EQ(status->statusCode, 1);
    EXPECT_EQ(status->offset, -1);
    // The same pointer, not a copy: whoever receives the status has to free this very buffer, and
    // does so after deleting the status.
    EXPECT_EQ(status->convertedData, converted);
    delete status;
    DrmFreeDataBuffer(converted);

    // Null and a buffer without an array are both accepted, so a receiver can free what it got
    // without checking first.
    DrmFreeDataBuffer(nullptr);
    DrmFreeDataBuffer(new DrmDataBuffer());
}

}  // namespace
