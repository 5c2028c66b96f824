/*
 * Pins down the stored form of PVS rows byte by byte: nonzero bytes are kept, and a run of zero
 * bytes becomes a zero followed by its length. Rows are built by hand or at random, encoded
 * through the Encode helper and compared with literal bytes or decoded again. The decoder is also
 * given truncated data, bad offsets and a zero run length, which it must refuse. At the end
 * CompressPVS runs on small trees without portals, to check the bytes and the offsets it leaves in
 * the leaves.
 */
#include "vis/PVSCompression.h"

#include "bsp/BSPTree.h"
#include "core/Status.h"
#include "vis/PVSProcessor.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

using Bytes = std::vector<uint8_t>;

Bytes Encode(const Bytes& row)
{
    // Room for the worst case, where every zero stands alone and takes two bytes. The 0xEE filler
    // makes a byte that was counted but not written show up in comparisons.
    Bytes out(2 * row.size() + 2, 0xEE);
    const int32_t n = EncodeRow(out.data(), row.data(), 0, static_cast<int32_t>(row.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

Bytes Zeros(size_t n)
{
    return Bytes(n, 0);
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(PVSBytesPerRow, IsAboutThreeTimesTheBitBytesRoundedDownToWords)
{
    // The figures equal three times the bytes needed for one bit per leaf, taken up to a multiple
    // of 4: 9 leaves need 2 bytes, 3 * 2 = 6, stored as 8; 1000 leaves need 125, giving 375 and
    // then 376.
    const std::pair<int32_t, int32_t> cases[] = {{1, 4},   {8, 4},   {9, 8},   {16, 8},
                                                 {17, 12}, {32, 12}, {33, 16}, {1000, 376}};
    for (const auto& [leaves, bytes] : cases)
    {
        SCOPED_TRACE(leaves);
        EXPECT_EQ(PVSBytesPerRow(leaves), bytes);
        EXPECT_GE(PVSBytesPerRow(leaves) * 8, leaves);
    }
}

TEST(EncodeRow, ZeroRunsAreCountedAndCutAt255)
{
    struct Case
    {
        const char* Name;
        Bytes Row;
        Bytes Encoded;
    };
    // The count is a single byte, so longer runs are split: 300 zeros become 255 (0xFF) and 45
    // (0x2D), each behind its own zero.
    const Case cases[] = {
        {"mixed", {0x05, 0, 0, 0, 0x80, 0, 0, 0}, {0x05, 0x00, 0x03, 0x80, 0x00, 0x03}},
        {"own bit of leaf 1 of 3", {0x02, 0, 0, 0}, {0x02, 0x00, 0x03}},
        {"255 zeros", Zeros(255), {0x00, 0xFF}},
        {"256 zeros", Zeros(256), {0x00, 0xFF, 0x00, 0x01}},
        {"300 zeros", Zeros(300), {0x00, 0xFF, 0x00, 0x2D}},
        {"only the last byte set", Concat(Zeros(7), {0x40}), {0x00, 0x07, 0x40}},
        {"no zero", {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Encode(c.Row), c.Encoded);
    }
}

TEST(EncodeRow, WritesAtTheOffset)
{
    Bytes out(8, 0xEE);
    const Bytes row = {0, 0, 7, 0};
    // The result is the number of bytes written, 5, not the end position 8, which is why callers
    // add it to their running length.
    EXPECT_EQ(EncodeRow(out.data(), row.data(), 3, 4), 5);
    EXPECT_EQ(out, (Bytes{0xEE, 0xEE, 0xEE, 0x00, 0x02, 0x07, 0x00, 0x01}));
}

TEST(DecodePVSRow, RoundTripsRandomRowsOfEveryLeafCount)
{
    std::mt19937 random(7);
    for (int32_t leaves = 1; leaves <= 700; leaves += 23)
    {
        SCOPED_TRACE(leaves);
        const int32_t bytes = PVSBytesPerRow(leaves);
        Bytes row(static_cast<size_t>(bytes), 0);
        // Sparse rows make long runs; bits past the last leaf stay clear as in the stage's rows.
        for (int32_t j = 0; j < leaves; ++j)
            if (random() % 9 == 0)
                PVSRowSet(row.data(), j);
        // Two foreign bytes in front make the row start at offset 2, so a decoder that ignored the
        // offset would fail.
        const Bytes stored = Concat({0xAB, 0xCD}, Encode(row));
        uint32_t consumed = 0;
        auto decoded =
            DecodePVSRow(stored.data(), static_cast<uint32_t>(stored.size()), true, 2, leaves, &consumed);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->size(), static_cast<size_t>((leaves + 7) / 8));
        for (int32_t j = 0; j < leaves; ++j)
            ASSERT_EQ(PVSRowTest(decoded->data(), j), PVSRowTest(row.data(), j)) << j;
        // The encoded row also covers the padding beyond the last leaf, so decoding may end before
        // the stored bytes do.
        EXPECT_LE(consumed, stored.size() - 2);
    }
}

TEST(DecodePVSRow, PlainRowsSkipEightLeavesPerZeroByte)
{
    const Bytes stored = {0x00, 0x81, 0x00, 0x03};
    auto decoded = DecodePVSRow(stored.data(), 4, false, 0, 27);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (Bytes{0x00, 0x81, 0x00, 0x03}));
    // The same bytes read as zero runs: 00 81 skips 129 * 8 leaves.
    auto runs = DecodePVSRow(stored.data(), 4, true, 0, 27);
    ASSERT_TRUE(runs);
    // A run reaching past the last leaf is cut to the row: 27 leaves still give 4 bytes.
    EXPECT_EQ(*runs, Zeros(4));
}

TEST(DecodePVSRow, RefusesRowsThatLeaveTheBuffer)
{
    Bytes row(12, 0);
    row[0] = 0x11;
    row[5] = 0x22;
    // Encodes to 11 00 04 22 00 06; the first four bytes already cover bytes 0 to 5, which is all
    // that 48 leaves need.
    const Bytes stored = Encode(row);
    for (size_t cut = 0; cut < stored.size(); ++cut)
    {
        SCOPED_TRACE(cut);
        // 48 leaves need every byte up to the run that covers byte 5.
        const bool complete =
            DecodePVSRow(stored.data(), static_cast<uint32_t>(cut), true, 0, 48).has_value();
        // Cuts below 4 must be refused; for 4 and 5 either answer passes.
        EXPECT_FALSE(complete && cut < 4);
    }
    EXPECT_FALSE(DecodePVSRow(stored.data(), static_cast<uint32_t>(stored.size()), true, -1, 48));
    EXPECT_FALSE(DecodePVSRow(stored.data(), static_cast<uint32_t>(stored.size()), true, 100, 48));
    // A run of length zero would cover no leaves, and the encoder does not produce one.
    const Bytes zeroCount = {0x00, 0x00, 0x01};
    EXPECT_FALSE(DecodePVSRow(zeroCount.data(), 3, true, 0, 8));
}

TEST(CompressPVS, RowsHoldTheLeafAndChainFromZero)
{
    // Three leaves, no portals: each row is its own bit.
    CBSPTree tree;
    for (int i = 0; i < 3; ++i)
        tree.AddLeaf();
    CPVSProcessor processor;
    // CompressPVS takes the row width from this field, so it is set for the tree's leaf count
    // before the call, and again for the second tree. Three leaves give 4 bytes, hence one byte
    // with the leaf's bit and a run of 3 zeros.
    processor.BytesPerRow = PVSBytesPerRow(3);
    ASSERT_EQ(processor.CompressPVS(&tree), RESULT_OK);
    ASSERT_TRUE(tree.PVSData);
    EXPECT_EQ(tree.PVSCompressed, 1);
    const Bytes stored(tree.PVSData.get(), tree.PVSData.get() + tree.PVSDataSize);
    EXPECT_EQ(stored, (Bytes{0x01, 0x00, 0x03, 0x02, 0x00, 0x03, 0x04, 0x00, 0x03}));
    EXPECT_EQ(tree.Leaves[0]->PVSOffset, 0);
    EXPECT_EQ(tree.Leaves[1]->PVSOffset, 3);
    EXPECT_EQ(tree.Leaves[2]->PVSOffset, 6);

    CBSPTree single;
    single.AddLeaf();
    processor.BytesPerRow = PVSBytesPerRow(1);
    ASSERT_EQ(processor.CompressPVS(&single), RESULT_OK);
    EXPECT_EQ(Bytes(single.PVSData.get(), single.PVSData.get() + single.PVSDataSize),
              (Bytes{0x01, 0x00, 0x03}));
}
