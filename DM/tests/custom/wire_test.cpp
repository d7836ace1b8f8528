// The User-Agent line the device information makes, on the wire: the DM
// transport on the real DM thread posts package 1 to the test DM server,
// which reports the header it received.
#include <fstream>
#include <string>

#include "PDS_DMIVLayerDevInfo.h"
#include "PDS_ITransport.h"
#include "PLang_UString.h"
#include "http_fixture.hpp"
#include "transport_package1.hpp"

namespace {

using socktest::Peer;
using socktest::SocketWorld;

// The owner gives the reply back, as the sync session does.
DM_Status transportOwner(void *context, PDS_ITransportResult *r)
{
    auto *t = static_cast<PDS_ITransport *>(context);
    if (r->message != nullptr) {
        if (r->message->contentKind == PDS_TRANSMSG_FILE)
            free(r->message->content);
        PDS_ITransport_destroyRequest(t);
        PDS_ITransport_destroyResponse(t, r->message);
    }
    return 0;
}

class UserAgentOnTheWire : public SocketWorld {
protected:
    void SetUp() override
    {
        SocketWorld::SetUp();
        onDm([this] {
            ASSERT_EQ(0u, PDS_DMIVLayer_storeDevDetails());
            ASSERT_EQ(0u, PDS_ITransport_create(nullptr, transportOwner, &t_, PDS_TRANSPORT_DMHTTP));
            t_->context = t_;
        });
    }
    void TearDown() override
    {
        onDm([this] {
            PDS_ITransport_destroyRequest(t_);
            PDS_ITransport_destroy(t_);
            PDS_DMIVLayer_clearDevDetails();
        });
        SocketWorld::TearDown();
    }
    PDS_ITransport *t_ = nullptr;
};

TEST_F(UserAgentOnTheWire, TheDmServerHearsTheDeviceLine)
{
    std::string script = root_ + "/script.json";
    std::ofstream(script) << R"({"client_auth": "basic", "server_auth": "basic", "client_name": "cli",
        "client_password": "clipw", "server_name": "srv", "server_password": "srvpw", "packages": [{}]})";
    Peer p({"/usr/bin/python3", DM_TEST_SERVER, "serve", script}, "PORT ");
    ASSERT_NE(0, p.port());
    PDS_ITransportOptions o{};
    snprintf(o.serverAddress, sizeof o.serverAddress, "http://127.0.0.1:%u/dm", p.port());
    o.serverPort = p.port();
    onDm([&] { ASSERT_EQ(0u, PDS_ITransport_setOptions(t_, &o)); });
    const std::string package = transporttest::package1("http://127.0.0.1/dm");
    onDm([&] {
        PDS_ITransMsg *m = nullptr;
        ASSERT_EQ(0u, transporttest::bufferMessage(t_, package, &m));
        ASSERT_EQ(0u, PDS_ITransport_sendMessage(t_, m, 0));
    });
    EXPECT_TRUE(p.waitOutput("\"user_agent\": \"ACME/X1 IMEI:123456789012345 ACME/1.2\"", 20)) << p.output();
    // The reply comes back to the owner before the test ends.
    EXPECT_TRUE(socktest::waitFor([&] {
        uint32_t state = 0;
        onDm([&] { state = t_->state; });
        return state == PDS_TRANSPORT_IDLE;
    }));
}

} // namespace

// "Java" of this test: the device information of requests 1013 and 1012.
extern "C" void jniappadaptorHandleGenericAppRequest(PLang_UChar **record, int32_t requestId)
{
    const char16_t *info[] = {u"IMEI:123456789012345", u"ACME", u"X1", u"en"};
    const char16_t *detail[] = {u"phone", u"ACME", u"fw", u"sw", u"hw"};
    const char16_t **from = requestId == 1013 ? info : detail;
    int n = requestId == 1013 ? 4 : 5;
    for (int i = 0; i < n; ++i)
        PLang_UString_copy(reinterpret_cast<const PLang_UChar *>(from[i]), PLANG_TO_END, &record[i]);
}
