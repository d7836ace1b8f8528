/*
 * Exercises two lookup tables without sending a request: the manager's map from request type to
 * client, and the cache's map from host name to address and port. Clients enter and leave the
 * manager through their own SetRequestType and UnInit, which reach it through the pointer the
 * fixture installs. The cache test needs no manager; it drives the map and the arrays behind it
 * directly.
 */
#include <gtest/gtest.h>

#include "EngineEnv.h"
#include "HttpClient.h"
#include "NetMan.h"

using namespace zmengine;

namespace {

class NetManTest : public ::testing::Test {
protected:
    void SetUp() override { SetNetServices(nullptr, &net); }
    // Clients are locals of the test body, so they are destroyed while the manager is still
    // installed; the pointer is cleared before net itself goes.
    void TearDown() override { SetNetServices(nullptr, nullptr); }

    zmtest::EngineEnv env;
    CNetMan net;
};

TEST_F(NetManTest, OneClientPerRequestType) {
    CHttpClient first, second;
    first.SetRequestType(EN_HTTP_REQ_SEARCH);
    second.SetRequestType(EN_HTTP_REQ_SEARCH);
    void* have = nullptr;
    ASSERT_EQ(net.Lookup(EN_HTTP_REQ_SEARCH, have), 1);
    EXPECT_EQ(have, &first);
    // The type is still held by first, so the add is refused with 0 and the entry stays as it was.
    EXPECT_EQ(net.AddHttpClient(EN_HTTP_REQ_SEARCH, &second), 0);

    first.UnInit();
    EXPECT_EQ(net.Lookup(EN_HTTP_REQ_SEARCH, have), 0);
    EXPECT_EQ(net.AddHttpClient(EN_HTTP_REQ_SEARCH, &second), 1);
    // A client that is not the registered one leaves the entry alone.
    first.UnInit();
    ASSERT_EQ(net.Lookup(EN_HTTP_REQ_SEARCH, have), 1);
    EXPECT_EQ(have, &second);
    second.UnInit();

    // Switching types moves the registration.
    CHttpClient images;
    images.SetRequestType(EN_HTTP_REQ_MAPIMAGE);
    images.SetRequestType(EN_HTTP_REQ_OFFLINEIMAGE);
    EXPECT_EQ(net.Lookup(EN_HTTP_REQ_MAPIMAGE, have), 0);
    ASSERT_EQ(net.Lookup(EN_HTTP_REQ_OFFLINEIMAGE, have), 1);
    EXPECT_EQ(have, &images);
    EXPECT_EQ(net.GetNetActivityStatus(), 0);
    EXPECT_EQ(net.RemoveHttpClient(EN_HTTP_REQ_OFFLINEIMAGE), 1);
    EXPECT_EQ(net.RemoveHttpClient(EN_HTTP_REQ_OFFLINEIMAGE), 0);
}

TEST_F(NetManTest, StatusOfATypeWithoutClientLeavesTheCount) {
    int bytes = 1234;
    EXPECT_EQ(net.GetHttpStatus(EN_HTTP_REQ_COMMON, bytes), 0);
    // The sentinel survives when no client is registered, whereas an idle client overwrites it
    // with 0 below.
    EXPECT_EQ(bytes, 1234);
    CHttpClient idle;
    idle.SetRequestType(EN_HTTP_REQ_COMMON);
    EXPECT_EQ(net.GetHttpStatus(EN_HTTP_REQ_COMMON, bytes), 0);
    EXPECT_EQ(bytes, 0);
    net.RemoveAllHttpClient();
    EXPECT_EQ(net.GetCount(), 0);
}

TEST(DnsCacheTest, KeepsTheNewestAddressOfEachHost) {
    zmtest::EngineEnv env;
    CDNSCache cache;
    CVString a("a.test"), b("b.test"), unknown("c.test");
    unsigned int address = 7, port = 8;
    EXPECT_EQ(cache.GetHostByName(unknown, address, port), 0);
    EXPECT_EQ(address, 7u);
    EXPECT_EQ(port, 8u);

    EXPECT_EQ(cache.AddHostAndName(a, 0x0100007F, 0x5000), 1);
    EXPECT_EQ(cache.AddHostAndName(b, 0x0200007F, 0x5100), 1);
    // A known host reuses its slot: after three adds both the map and the address array hold 2
    // entries.
    EXPECT_EQ(cache.AddHostAndName(a, 0x0300007F, 0x5200), 1);
    EXPECT_EQ(cache.GetCount(), 2);
    EXPECT_EQ(cache.m_arrAddress.GetSize(), 2);
    ASSERT_EQ(cache.GetHostByName(a, address, port), 1);
    EXPECT_EQ(address, 0x0300007Fu);
    EXPECT_EQ(port, 0x5200u);
    ASSERT_EQ(cache.GetHostByName(b, address, port), 1);
    EXPECT_EQ(address, 0x0200007Fu);

    // An entry whose index lies outside the arrays is stale: dropped on
    // lookup, replaced on add.
    cache.SetAt(unknown, reinterpret_cast<void*>(uintptr_t(99)));
    address = 1;
    EXPECT_EQ(cache.GetHostByName(unknown, address, port), 0);
    EXPECT_EQ(address, 1u);
    EXPECT_EQ(cache.GetCount(), 2);
    // The lookup above removed the entry, so the stale index has to be planted again for the add.
    cache.SetAt(unknown, reinterpret_cast<void*>(uintptr_t(99)));
    EXPECT_EQ(cache.AddHostAndName(unknown, 0x0400007F, 0x5300), 1);
    ASSERT_EQ(cache.GetHostByName(unknown, address, port), 1);
    EXPECT_EQ(address, 0x0400007Fu);
    // The replacement is appended as the third element; the arrays do not grow towards index 99.
    EXPECT_EQ(cache.m_arrAddress.GetSize(), 3);
}

}  // namespace
