/*
 * Tests ParseMapImgBatch alone, without a network, on replies built in memory. Reply lays out the
 * bytes, and FeedByteByByte parses after every added byte and notes when tiles are handed out.
 * This covers each point at which a real reply could be split. The record must persist between
 * calls, since it holds how far the parse has come.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CMapReqMan.h"

using zmengine::ParseMapImgBatch;
using zmengine::tag_MapImgCombin;

namespace {

const uint32_t kCapacity = 256000;

// Writes v in little-endian order and grows the buffer as needed. The cast to unsigned makes the
// shifts work on the bit pattern, so -1 becomes four 0xFF bytes.
void Put(std::vector<unsigned char>& b, size_t at, int32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i));
}

// A reply: header length, count, entries {offset, length}, then `body` bytes.
std::vector<unsigned char> Reply(int32_t h, int32_t n, const std::vector<std::pair<int32_t, int32_t>>& entries, size_t body) {
    // Header length and count are written as given, even when they contradict the entries. Offsets
    // count from the end of the header: with h = 24, an entry {100, 50} covers bytes 124 to 173.
    std::vector<unsigned char> b;
    Put(b, 0, h);
    Put(b, 4, n);
    for (size_t i = 0; i < entries.size(); ++i) {
        Put(b, 8 + 8 * i, entries[i].first);
        Put(b, 12 + 8 * i, entries[i].second);
    }
    b.resize(static_cast<size_t>(h > 0 ? h : 8) + body, 0xAB);
    return b;
}

// The parser accepts no more tiles than requested, so this field has to be set before the first
// call.
tag_MapImgCombin Fresh(int requested) {
    tag_MapImgCombin rec;
    std::memset(&rec, 0, sizeof rec);
    rec.requested = requested;
    return rec;
}

struct Handout {
    int tile;
    uint32_t atBytes;
};

// Feeds the reply one byte at a time into a buffer of the batch size and
// records when each tile is handed out and when the batch finishes.
std::vector<Handout> FeedByteByByte(const std::vector<unsigned char>& reply, int requested, uint32_t& finishedAt,
                                    tag_MapImgCombin& rec) {
    std::vector<unsigned char> buffer(kCapacity, 0);
    rec = Fresh(requested);
    std::vector<Handout> out;
    finishedAt = 0;
    // Starts at 0 so that the parser is also called before any byte has arrived, and includes the
    // full size so that the last byte is parsed.
    for (uint32_t k = 0; k <= reply.size(); ++k) {
        if (k) buffer[k - 1] = reply[k - 1];
        const int finished = ParseMapImgBatch(buffer.data(), k, kCapacity, rec);
        // Keeps the first byte count at which the parser reports the end; 0 means it never did.
        if (finished && !finishedAt) finishedAt = k;
        for (int i = rec.consumed; i < rec.complete; ++i) out.push_back({i, k});
    }
    return out;
}

TEST(MapImgBatch, ExamplesFedByteByByte) {
    uint32_t finished = 0;
    tag_MapImgCombin rec;
    // The second tile is missing: both are done at 124 bytes, yet the batch
    // is not finished since a missing tile does not reach the end.
    std::vector<Handout> got = FeedByteByByte(Reply(24, 2, {{0, 100}, {-1, 0}}, 100), 2, finished, rec);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(0, got[0].tile);
    EXPECT_EQ(124u, got[0].atBytes);
    EXPECT_EQ(1, got[1].tile);
    EXPECT_EQ(124u, got[1].atBytes);
    EXPECT_EQ(0u, finished);
    EXPECT_EQ(2, rec.complete);
    EXPECT_EQ(-1, rec.data[1]);
    EXPECT_EQ(24, rec.data[0]);

    got = FeedByteByByte(Reply(24, 2, {{0, 100}, {100, 50}}, 150), 2, finished, rec);
    ASSERT_EQ(2u, got.size());
    // The first tile ends at 24 + 100 = 124 and the second at 24 + 150 = 174. The last one reaches
    // the end of the reply, so the batch finishes there too.
    EXPECT_EQ(124u, got[0].atBytes);
    EXPECT_EQ(174u, got[1].atBytes);
    EXPECT_EQ(174u, finished);
    EXPECT_EQ(124, rec.data[1]);
    EXPECT_EQ(50, rec.length[1]);
}

TEST(MapImgBatch, HostileHeadersYieldNoTilesOrMissingOnes) {
    // A bad header yields no tiles at all, whereas a bad entry only makes its own tile missing and
    // the next one still comes out. The offset 0x7FFFFFF0 plus the header's 24 exceeds the int32
    // range, so a 32-bit sum would wrap and could pass a bounds check.
    const struct {
        const char* name;
        std::vector<unsigned char> reply;
        int requested;
        int tiles;    // tiles handed out
        int missing;  // of which missing
    } cases[] = {
        {"header shorter than its entries", Reply(16, 2, {{0, 4}, {4, 4}}, 8), 2, 0, 0},
        {"header below 8", Reply(4, 0, {}, 8), 2, 0, 0},
        {"header beyond what arrives", Reply(8, 1, {{0, 4}}, 8), 1, 0, 0},
        {"more than 40 tiles", Reply(8 + 8 * 41, 41, std::vector<std::pair<int32_t, int32_t>>(41, {0, 1}), 1), 41, 0, 0},
        {"more tiles than asked", Reply(24, 2, {{0, 1}, {1, 1}}, 2), 1, 0, 0},
        {"negative count", Reply(8, -3, {}, 0), 2, 0, 0},
        {"negative length", Reply(24, 2, {{0, -5}, {0, 3}}, 3), 2, 2, 1},
        {"offset past the buffer", Reply(24, 2, {{0x7FFFFFF0, 100}, {0, 3}}, 3), 2, 2, 1},
        {"length past the buffer", Reply(24, 2, {{0, 0x7FFFFFFF}, {0, 3}}, 3), 2, 2, 1},
        {"tiles overlapping the header are still bytes", Reply(24, 2, {{0, 3}, {0, 3}}, 3), 2, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> reply = c.reply;
        // Reply would have padded the buffer to match its header length, so the 4000 is patched in
        // afterwards; the header then never completes.
        if (std::string(c.name) == "header beyond what arrives") Put(reply, 0, 4000);
        uint32_t finished = 0;
        tag_MapImgCombin rec;
        const std::vector<Handout> got = FeedByteByByte(reply, c.requested, finished, rec);
        EXPECT_EQ(static_cast<size_t>(c.tiles), got.size());
        int missing = 0;
        for (int i = 0; i < rec.complete; ++i) {
            if (rec.data[i] < 0) {
                ++missing;
                continue;
            }
            // Whatever the header claims, a tile that is not missing must lie within the bytes
            // that were fed in.
            EXPECT_LE(rec.data[i] + rec.length[i], static_cast<int64_t>(reply.size()));
            EXPECT_GE(rec.length[i], 0);
        }
        EXPECT_EQ(c.missing, missing);
    }
}

TEST(MapImgBatch, ReceivedBeyondTheCapacityIsCut) {
    std::vector<unsigned char> buffer(64, 0);
    // The reply is 116 bytes long and the buffer holds its first 64. If the received count were
    // believed, the tile ending at 116 would pass as complete and be read past the buffer.
    std::vector<unsigned char> reply = Reply(16, 1, {{0, 100}}, 100);
    std::memcpy(buffer.data(), reply.data(), 64);
    tag_MapImgCombin rec = Fresh(1);
    // The tile can never fit: it is missing, and the batch never finishes.
    EXPECT_EQ(0, ParseMapImgBatch(buffer.data(), 0xFFFFFFFFu, 64, rec));
    EXPECT_EQ(1, rec.complete);
    EXPECT_EQ(-1, rec.data[0]);
}

}  // namespace
