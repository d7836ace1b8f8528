// The frame encoder against the byte-by-byte form it replaced, on random
// frames: every header field and object table comes out the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <androidhost/endian.h>

#include "Wire.h"

namespace {

using android::binder_host::Frame;
using android::binder_host::WireObject;
namespace bh = android::binder_host;

// The encoder as it was: every field appended to growing vectors.
void appendedEncoding(const Frame& f, size_t dataSize, std::vector<uint8_t>* header, std::vector<uint8_t>* table) {
    using androidhost::putLe32;
    using androidhost::putLe64;
    // The table is built before the header, because the header records the table's byte size and
    // the descriptor count gathered on this walk.
    table->clear();
    uint32_t fdCount = 0;
    for (const WireObject& o : f.objects) {
        putLe32(*table, o.kind);
        // A binder entry is kind, name length, raw name bytes and token, with no terminator or
        // padding: a five-letter endpoint takes 4 + 4 + 5 + 8 = 21 bytes. Any other entry is the
        // 4-byte kind alone.
        if (o.kind == bh::kWireBinder) {
            putLe32(*table, static_cast<uint32_t>(o.endpoint.size()));
            table->insert(table->end(), o.endpoint.begin(), o.endpoint.end());
            putLe64(*table, o.token);
        } else {
            // Whatever is not kWireBinder counts as a descriptor, even a kind that matches neither
            // constant.
            ++fdCount;
        }
    }
    header->clear();
    putLe32(*header, bh::kFrameMagic);
    putLe32(*header, f.type);
    putLe32(*header, f.code);
    putLe32(*header, f.flags);
    putLe64(*header, f.target);
    putLe32(*header, static_cast<uint32_t>(f.status));
    putLe32(*header, static_cast<uint32_t>(dataSize));
    putLe32(*header, static_cast<uint32_t>(f.objects.size()));
    putLe32(*header, static_cast<uint32_t>(table->size()));
    putLe32(*header, fdCount);
    // The closing zero word brings the header to 48 bytes: ten 32-bit fields plus the 64-bit
    // target.
    putLe32(*header, 0);
}

TEST(BinderWireEncode, MatchesTheAppendedEncodingOnRandomFrames) {
    std::mt19937_64 rng(74);
    std::uniform_int_distribution<int> objects(0, 6), kind(0, 2), nameLen(0, 40), letter('a', 'z');
    for (int t = 0; t < 5000; ++t) {
        Frame f;
        f.type = static_cast<uint32_t>(rng());
        f.code = static_cast<uint32_t>(rng());
        f.flags = static_cast<uint32_t>(rng());
        f.target = rng();
        f.status = static_cast<int32_t>(rng());
        // Every fourth frame is forced to have no objects, so the empty table is compared at least
        // 1250 times in the 5000 rounds.
        const int n = t % 4 == 0 ? 0 : objects(rng);
        for (int i = 0; i < n; ++i) {
            WireObject o;
            const int k = kind(rng);
            // About a third of the objects get a random 32-bit kind, so both encoders must also
            // agree on kinds they do not know.
            o.kind = k == 0 ? bh::kWireBinder : (k == 1 ? bh::kWireFd : static_cast<uint32_t>(rng()));
            if (o.kind == bh::kWireBinder) {
                const int len = nameLen(rng);
                for (int c = 0; c < len; ++c) o.endpoint.push_back(static_cast<char>(letter(rng)));
                o.token = rng();
            }
            f.objects.push_back(o);
        }
        const size_t dataSize = static_cast<size_t>(rng() % 100000);
        std::vector<uint8_t> header, table, wantHeader, wantTable;
        bh::encodeFrame(f, dataSize, &header, &table);
        appendedEncoding(f, dataSize, &wantHeader, &wantTable);
        ASSERT_EQ(header, wantHeader) << "frame " << t;
        ASSERT_EQ(table, wantTable) << "frame " << t;

        uint8_t inPlace[bh::kHeaderSize];
        std::vector<uint8_t> table2;
        // encodeTable has to run first here too: encodeHeader takes the table's size and the
        // descriptor count as arguments.
        const uint32_t fds = bh::encodeTable(f, &table2);
        bh::encodeHeader(f, dataSize, table2.size(), fds, inPlace);
        ASSERT_EQ(std::vector<uint8_t>(inPlace, inPlace + bh::kHeaderSize), wantHeader) << "frame " << t;
        ASSERT_EQ(table2, wantTable) << "frame " << t;
    }
}

}  // namespace
