// HTTP replies from the network as the client takes them apart: the header,
// the block checks, the chunk walk, gzip bodies and gateway pages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzEngine.h"
#include "HttpClient.h"
#include "VMem.h"

using namespace zmengine;

// Plays one reply through the HTTP client without a socket, doing by hand what a receive would do.
// The first three bytes set the connection, method, gzip, proxy and buffer size. The header goes
// into the connection, then the body into the registered buffer, and the decoding steps run only
// once the client calls the read finished.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zmfuzz::Engine();
    if (size < 3) return 0;
    const uint8_t flags = data[0];
    // Runs from 1 to 32768: bytes 0, 0 give 1, and 0xFF, 0xFF give 32767 + 1.
    const int capacity = 1 + ((data[1] | (data[2] << 8)) & 0x7FFF);
    data += 3;
    size -= 3;
    std::vector<char> buffer(static_cast<size_t>(capacity));
    unsigned int length = 0;
    CHttpClient client;
    client.RegsiterBuffer(buffer.data(), &length, capacity);
    client.m_nMethod = flags & 1;
    client.m_bUseGzip = (flags >> 1) & 1;
    if (flags & 4) client.m_strProxy = "127.0.0.1:8080";
    client.m_strLastReqUrl = "http://svc.test/a";
    tagClientSocket* c = client.Connection((flags >> 3) % 3);
    client.InitHttpContentAndFlag(nullptr);
    if (c != client.Connection(0)) client.InitHttpContentAndFlag(c);
    const size_t head = size < static_cast<size_t>(c->m_nHeaderCapacity) ? size : c->m_nHeaderCapacity;
    std::memcpy(c->m_pHeader, data, head);
    size_t end = 0;
    // Adding 4 to i, not subtracting it from head, keeps a head under four bytes from wrapping the
    // unsigned bound.
    for (size_t i = 0; i + 4 <= head; ++i)
        if (std::memcmp(c->m_pHeader + i, "\r\n\r\n", 4) == 0) {
            end = i + 4;
            break;
        }
    if (!end) return 0;
    c->m_nHeaderLength = static_cast<int>(end);
    c->m_bHeaderDone = 1;
    client.PharseHttpResHeader(c);
    if (!client.HeaderAccepted(c)) return 0;
    const int room = client.ReceiveLimit(c) - c->m_nWritePos;
    const size_t body = size - end;
    // A room of zero or less must be caught before the cast, which would turn it into a huge size.
    const size_t n = room <= 0 ? 0 : (body < static_cast<size_t>(room) ? body : static_cast<size_t>(room));
    if (n) std::memcpy(buffer.data() + c->m_nWritePos, data + end, n);
    c->m_nWritePos += static_cast<int>(n);
    if (c->m_nWritePos > capacity) std::abort();
    if (client.IsReadFinished(c) == 1) {
        if (client.PharseChunkedData(c) && client.UnCompressResData(c)) client.Process302orWapXML(c);
    }
    if (length > static_cast<unsigned int>(capacity)) std::abort();
    return 0;
}
