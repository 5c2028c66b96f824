/*
 * Checks the chunk file format from both ends: what the writer puts at which byte, and how the
 * reader walks, skips or refuses it. Write builds files in memory through a real CChunkFile,
 * HeaderOnly and AppendRawChunk lay bytes out by hand, and WalkLog replays a file into a list of
 * visits that the tests compare. Expected failures pass through ErrorCodeOf, which turns a thrown
 * CChunkFileError into its code and the absence of one into 0. The output tests work in a scratch
 * folder and look at what is left there after a successful, failed or dropped write.
 */
#include "files/ChunkFile.h"

#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Reads two bytes, low byte first. at() throws when the file is shorter than expected, so a wrong
// size fails the test instead of reading past the vector.
uint16_t U16At(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
uint32_t U32At(const Bytes& b, size_t at)
{
    // Each byte is widened before its shift: a plain uint8_t would be promoted to int, and a top
    // byte of 0x80 or more shifted by 24 would land in the sign bit.
    return static_cast<uint32_t>(b.at(at)) | (static_cast<uint32_t>(b.at(at + 1)) << 8) |
           (static_cast<uint32_t>(b.at(at + 2)) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}
std::string TextAt(const Bytes& b, size_t at, size_t n)
{
    // The iterators are not range checked as at() is, so at + n must not exceed b.size().
    return std::string(b.begin() + at, b.begin() + at + n);
}

// Writes a file in memory with the given body of BeginChunk/EndChunk/payload calls.
Bytes Write(const std::function<void(CChunkFile&)>& body)
{
    Bytes bytes;
    // Declared after the buffer its stream writes into, so it is destroyed first, even when body
    // throws.
    CChunkFile file;
    file.OpenStream(std::make_unique<CChunkMemoryWriteStream>(bytes), CHUNK_MODE_WRITE);
    body(file);
    // Close must come before the bytes are used, and it throws if body left a chunk open, so each
    // BeginChunk in a body needs its EndChunk.
    file.Close();
    return bytes;
}

// Records the walk: every dispatched chunk as "id@depth" (hex id), children walked for every chunk whose
// handler is registered. Unknown chunks are recorded as "?id".
struct WalkLog : CChunkFile
{
    std::vector<std::string> Visits;
    // Kept by Handler alone, which raises it around the nested ProcessChunks call; it shows up
    // only in the log text.
    int Depth = 0;
    size_t OwnBytesToRead = 0; // each handler reads this many bytes of its own data first

    static void Handler(void* user, const ChunkHeader& header, void*)
    {
        // Handlers are plain function pointers, so the object arrives through the user pointer
        // given to RegisterHandler.
        auto* self = static_cast<WalkLog*>(user);
        char text[32];
        std::snprintf(text, sizeof text, "%X@%d", header.Id, self->Depth);
        self->Visits.push_back(text);
        std::vector<uint8_t> scratch(self->OwnBytesToRead);
        // ReadBytes may be asked for more than the chunk holds: it comes back short and does not
        // throw, unlike the typed reads such as ReadU8. Tests use this to leave the read position
        // at different places before the children are walked.
        self->ReadBytes(scratch.data(), scratch.size());
        ++self->Depth;
        // Called inside a handler, ProcessChunks walks the children of the current chunk and calls
        // Handler again for them, so file nesting becomes call nesting.
        self->ProcessChunks(nullptr);
        --self->Depth;
    }
    // Replaces the base version and does not descend, so the children of an unknown chunk leave no
    // entry in the log.
    void OnUnknownChunk(const ChunkHeader& header, void*) override
    {
        char text[32];
        std::snprintf(text, sizeof text, "?%X", header.Id);
        Visits.push_back(text);
    }
    // Opening clears the chunk name, so the name to select is set after it.
    void Read(const Bytes& bytes, std::initializer_list<uint16_t> ids, const std::string& name = "")
    {
        for (uint16_t id : ids)
            RegisterHandler(id, &WalkLog::Handler, this);
        OpenMemory(bytes.data(), bytes.size());
        SetChunkName(name.data(), name.size());
        ProcessChunks(nullptr);
        Close();
    }
};

// Gives 0 when action throws nothing, so 0 means success in the tables of expected codes.
// Exceptions of other types pass through and fail the test.
uint32_t ErrorCodeOf(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const CChunkFileError& error)
    {
        // An error must carry a text as well as a code, and this is checked for each one caught
        // here.
        EXPECT_FALSE(error.Reason().empty());
        return error.Code();
    }
    return 0;
}

// Walks the bytes with a fresh log and returns the code. No name is selected, and 0x40 and 0x80
// have no handler, so damage inside skipped chunks is covered too.
uint32_t ReadError(const Bytes& bytes)
{
    return ErrorCodeOf(
        [&]
        {
            WalkLog log;
            log.Read(bytes, {0x10, 0x20, 0x30, 0x2000});
        });
}

// The smallest valid file: 24 bytes with the signature at 0 and the version at 4, both low byte
// first, and zeros after them. Tests change the arguments or the returned bytes to get broken
// headers.
Bytes HeaderOnly(uint32_t signature = CHUNK_FILE_SIGNATURE, uint32_t version = CHUNK_FILE_VERSION)
{
    Bytes b(24, 0);
    for (int i = 0; i < 4; ++i)
    {
        b[i] = static_cast<uint8_t>(signature >> (8 * i));
        b[4 + i] = static_cast<uint8_t>(version >> (8 * i));
    }
    return b;
}

// A small nested file: group(0x10){ mesh(0x20, 3 bytes){ custom 0x2000 "KEST1" }, 0x40 }, entity 0x80 "Lamp".
Bytes NestedFile()
{
    // After the 0x40 header at 93 come its footer at 108 and the group footer at 114. The entity
    // starts at 120, its name at 135, its data at 139 and its footer at 143, which makes 149 bytes
    // in all. Tests patch and cut at fixed offsets, so a change here moves them.
    return Write(
        [](CChunkFile& f)
        {
            f.BeginChunk(0x10);
            f.BeginChunk(0x20);
            f.WriteU8(1);
            f.WriteU16(2);
            // Set after the mesh has begun and before the custom chunk does, because BeginChunk
            // takes the name in force at that moment.
            f.SetChunkName("KEST1", 5);
            f.BeginChunk(0x2000);
            f.WriteU32(7);
            f.EndChunk();
            f.SetChunkName(nullptr, 0);
            f.EndChunk();
            f.BeginChunk(0x40);
            f.EndChunk();
            f.EndChunk();
            f.SetChunkName("Lamp", 4);
            f.BeginChunk(0x80);
            f.WriteU32(5);
            f.EndChunk();
            f.SetChunkName(nullptr, 0);
        });
}
} // namespace

TEST(ChunkFileWrite, EmptyChunkHasZeroLengthAndFooterRightAfterHeader)
{
    const Bytes b = Write(
        [](CChunkFile& f)
        {
            f.BeginChunk(0x20);
            f.EndChunk();
        });
    // 24 bytes of file header, 15 of chunk header and 6 of footer make 45. It is an ASSERT because
    // the plain indexing below relies on that size.
    ASSERT_EQ(b.size(), 24u + 15u + 6u);
    EXPECT_EQ(U32At(b, 0), CHUNK_FILE_SIGNATURE);
    EXPECT_EQ(U32At(b, 4), CHUNK_FILE_VERSION);
    for (size_t i = 8; i < 24; ++i)
        EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(TextAt(b, 24, 4), "HEAD");
    EXPECT_EQ(U16At(b, 28), 0x20);
    EXPECT_EQ(U32At(b, 30), 0u); // length
    EXPECT_EQ(U32At(b, 34), 0u); // child offset
    EXPECT_EQ(b[38], 0);         // name length
    EXPECT_EQ(TextAt(b, 39, 4), "FOOT");
    EXPECT_EQ(U16At(b, 43), CHUNK_FOOTER_LAST);
}

TEST(ChunkFileWrite, FooterFlagsMarkEveryChunkButTheLastOfItsLevel)
{
    // A lone chunk is also the last of its level. At EndChunk it is not yet known whether a
    // sibling follows, so the flag is settled only by the next BeginChunk, the parent's EndChunk
    // or Close.
    const Bytes one = Write(
        [](CChunkFile& f)
        {
            f.BeginChunk(0x90);
            f.EndChunk();
        });
    EXPECT_EQ(U16At(one, one.size() - 2), CHUNK_FOOTER_LAST);

    // Two top-level chunks, the first with two children: flags per level, not per file.
    const Bytes b = Write(
        [](CChunkFile& f)
        {
            f.BeginChunk(0x10);
            f.BeginChunk(0x20);
            f.EndChunk();
            f.BeginChunk(0x20);
            f.EndChunk();
            f.EndChunk();
            f.BeginChunk(0xA0);
            f.EndChunk();
        });
    // Layout: 24 | group head 15 | child1 21 | child2 21 | group foot 6 | A0 21
    const size_t child1Foot = 24 + 15 + 15, child2Foot = child1Foot + 6 + 15, groupFoot = child2Foot + 6;
    // In numbers: the footers start at 54, 75, 81 and 102, and the file ends at 108. The second
    // child is last in the group although the group itself has a sibling, so the two flags differ.
    const size_t lastFoot = groupFoot + 6 + 15;
    EXPECT_EQ(TextAt(b, child1Foot, 4), "FOOT");
    EXPECT_EQ(U16At(b, child1Foot + 4), CHUNK_FOOTER_MORE);
    EXPECT_EQ(U16At(b, child2Foot + 4), CHUNK_FOOTER_LAST);
    EXPECT_EQ(U16At(b, groupFoot + 4), CHUNK_FOOTER_MORE);
    EXPECT_EQ(U16At(b, lastFoot + 4), CHUNK_FOOTER_LAST);
    EXPECT_EQ(b.size(), lastFoot + 6);
}

TEST(ChunkFileWrite, ParentLengthCoversOwnDataAndChildAndChildOffsetSkipsOwnData)
{
    const Bytes b = Write(
        [](CChunkFile& f)
        {
            f.BeginChunk(0x20);
            const uint8_t own[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
            f.WriteExact(own, sizeof own);
            f.BeginChunk(0x30);
            f.WriteU32(0xDEADBEEF);
            f.EndChunk();
            f.EndChunk();
        });
    // The child offset counts from the end of the header, so 10 bytes of own data put the child 10
    // bytes in. The length is 35: those 10 plus the whole child with its header and footer. The
    // parent's own header and footer are not counted.
    EXPECT_EQ(U32At(b, 24 + 10), 10u);             // parent child offset
    EXPECT_EQ(U32At(b, 24 + 6), 10u + 15 + 4 + 6); // parent length
    // The child header starts at 49, so its length is at 55, its child offset at 59 and its data
    // at 64.
    const size_t child = 24 + 15 + 10;
    EXPECT_EQ(TextAt(b, child, 4), "HEAD");
    EXPECT_EQ(U32At(b, child + 6), 4u);  // child length
    EXPECT_EQ(U32At(b, child + 10), 4u); // no grandchildren: child offset == length
    EXPECT_EQ(U32At(b, child + 15), 0xDEADBEEFu);
}

TEST(ChunkFileWrite, NamesOnlyOnCustomIdsAndEntities)
{
    struct Case
    {
        uint16_t Id;
        bool Named;
    };
    // 0x04, 0x21 and 0xC1 lie between or beside standard ids and still count as custom, so the
    // rule goes by exact id and not by range. 0x80 is the one standard id here that takes a name.
    const Case cases[] = {{0x02, false}, {0x10, false}, {0x20, false}, {0x30, false}, {0x50, false},
                          {0x80, true},  {0x90, false}, {0xA0, false}, {0xC0, false}, {0x04, true},
                          {0x21, true},  {0xC1, true},  {0x2000, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Id);
        const Bytes b = Write(
            [&](CChunkFile& f)
            {
                f.SetChunkName("KEST1", 5);
                f.BeginChunk(c.Id);
                f.EndChunk();
            });
        // The length byte is 0 when the name is dropped, and no name bytes follow: 45 bytes
        // without the name, 50 with it.
        ASSERT_EQ(b[24 + 14], c.Named ? 5 : 0);
        if (c.Named)
        {
            EXPECT_EQ(TextAt(b, 24 + 15, 5), "KEST1");
        }
        EXPECT_EQ(b.size(), 24u + 15 + (c.Named ? 5 : 0) + 6);
    }
}

TEST(ChunkFileWrite, ModeAndIdErrors)
{
    CChunkFile idle;
    // A closed file answers differently by call: writing reports the wrong mode, walking reports
    // that nothing is open. Open with 3, which is no known mode, is refused as a wrong mode too.
    EXPECT_EQ(ErrorCodeOf([&] { idle.BeginChunk(0x20); }), CHUNK_ERROR_WRONG_MODE);
    EXPECT_EQ(ErrorCodeOf([&] { idle.ProcessChunks(nullptr); }), CHUNK_ERROR_NOT_OPEN);
    EXPECT_EQ(ErrorCodeOf([&] { idle.Open("unused.bwf", 3); }), CHUNK_ERROR_WRONG_MODE);
    EXPECT_EQ(ErrorCodeOf([&] { idle.OnUnknownChunk(ChunkHeader{}, nullptr); }), CHUNK_ERROR_WRONG_MODE);

    Bytes bytes;
    CChunkFile writer;
    writer.OpenStream(std::make_unique<CChunkMemoryWriteStream>(bytes), CHUNK_MODE_WRITE);
    // Ids 0 and 1 are refused and 2 is accepted further down. The refused calls in between must
    // leave the writer usable, or that later BeginChunk would throw.
    EXPECT_EQ(ErrorCodeOf([&] { writer.BeginChunk(0); }), CHUNK_ERROR_BAD_ID);
    EXPECT_EQ(ErrorCodeOf([&] { writer.BeginChunk(1); }), CHUNK_ERROR_BAD_ID);
    EXPECT_EQ(ErrorCodeOf([&] { writer.ProcessChunks(nullptr); }), CHUNK_ERROR_WRONG_MODE);
    EXPECT_EQ(ErrorCodeOf([&] { writer.ReadU32(); }), CHUNK_ERROR_WRONG_MODE);
    writer.BeginChunk(2);
    // Closing with a chunk still open would publish a broken file.
    EXPECT_EQ(ErrorCodeOf([&] { writer.Close(); }), CHUNK_ERROR_WRONG_MODE);
    // Close gives the file up even when it throws, so the object ends closed and not stuck in
    // write mode.
    EXPECT_EQ(writer.Mode(), CHUNK_MODE_CLOSED);

    const Bytes file = HeaderOnly();
    CChunkFile reader;
    reader.OpenMemory(file.data(), file.size());
    EXPECT_EQ(ErrorCodeOf([&] { reader.WriteU32(1); }), CHUNK_ERROR_WRONG_MODE);
    EXPECT_EQ(ErrorCodeOf([&] { reader.EndChunk(); }), CHUNK_ERROR_WRONG_MODE);
}

TEST(ChunkFileRead, HeaderOnlyFileIsAnEmptyWalk)
{
    // A file that ends right after its header has no first chunk, which is an empty walk and not
    // an error.
    WalkLog log;
    log.Read(HeaderOnly(), {0x10, 0x20});
    EXPECT_TRUE(log.Visits.empty());
}

TEST(ChunkFileRead, FileHeaderChecks)
{
    struct Case
    {
        const char* Name;
        Bytes File;
        uint32_t Code;
    };
    // The upper 16 bits of the version must be 0x0200 and the lower 16 are free. The two refused
    // values sit directly outside that range, one above 0x0200FFFF and one below 0x02000000.
    std::vector<Case> cases = {
        {"lowest version", HeaderOnly(CHUNK_FILE_SIGNATURE, 0x02000000), 0},
        {"highest version", HeaderOnly(CHUNK_FILE_SIGNATURE, 0x0200FFFF), 0},
        {"version above", HeaderOnly(CHUNK_FILE_SIGNATURE, 0x02010000), CHUNK_ERROR_BAD_FILE},
        {"version below", HeaderOnly(CHUNK_FILE_SIGNATURE, 0x01FFFFFF), CHUNK_ERROR_BAD_FILE},
        {"empty file", Bytes{}, CHUNK_ERROR_BAD_FILE},
    };
    for (int i = 0; i < 4; ++i)
    {
        Bytes b = HeaderOnly();
        // Flips one bit in each signature byte in turn, so a check that compared only some of the
        // four would be caught.
        b[i] ^= 0x20;
        cases.push_back({"signature byte", b, CHUNK_ERROR_BAD_FILE});
    }
    const Bytes full = HeaderOnly();
    // Sizes 1 to 23 are too short for the header; 24 would be complete.
    for (size_t n = 1; n < 24; ++n)
        cases.push_back({"short header", Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)),
                         CHUNK_ERROR_BAD_FILE});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Name) + " size " + std::to_string(c.File.size()));
        EXPECT_EQ(ReadError(c.File), c.Code);
    }
}

TEST(ChunkFileRead, OpenCopiesTheFirstSixteenHeaderBytes)
{
    Bytes b = HeaderOnly(CHUNK_FILE_SIGNATURE, 0x0200ABCD);
    // Nonzero values at both ends of the bytes behind the version show that they are copied too,
    // and that opening accepts them.
    b[8] = 0x11;
    b[15] = 0x22;
    b[16] = 0x33; // beyond the 16 copied bytes
    // One byte larger than the copy. The last byte is a guard: copying 17 bytes would turn its
    // 0xEE into 0x33.
    uint8_t header[17];
    std::memset(header, 0xEE, sizeof header);
    CChunkFile f;
    f.OpenMemory(b.data(), b.size(), header);
    EXPECT_EQ(std::memcmp(header, b.data(), 16), 0);
    EXPECT_EQ(header[16], 0xEE);
}

TEST(ChunkFileRead, WalkVisitsNestedChunksAndAppliesTheNameRule)
{
    const Bytes b = NestedFile();
    {
        // No name set: the named custom chunk is skipped like an unknown one, the named entity is processed.
        WalkLog log;
        // The skipped custom chunk leaves no trace, not even "?2000": the name rule passes over it
        // without calling OnUnknownChunk.
        log.Read(b, {0x10, 0x20, 0x40, 0x80, 0x2000});
        EXPECT_EQ(log.Visits, (std::vector<std::string>{"10@0", "20@1", "40@1", "80@0"}));
    }
    {
        WalkLog log;
        log.Read(b, {0x10, 0x20, 0x40, 0x80, 0x2000}, "KEST1");
        EXPECT_EQ(log.Visits, (std::vector<std::string>{"10@0", "20@1", "2000@2", "40@1", "80@0"}));
    }
    {
        // A name that differs in length only does not match.
        WalkLog log;
        log.Read(b, {0x10, 0x20, 0x40, 0x80, 0x2000}, "KEST");
        EXPECT_EQ(log.Visits, (std::vector<std::string>{"10@0", "20@1", "40@1", "80@0"}));
    }
    {
        // Without handlers for the group its children are not entered; unknown chunks reach OnUnknownChunk.
        WalkLog log;
        // The group appears once as unknown and its two children not at all, and the walk still
        // goes on to the entity behind it.
        log.Read(b, {0x80});
        EXPECT_EQ(log.Visits, (std::vector<std::string>{"?10", "80@0"}));
    }
}

TEST(ChunkFileRead, HandlersReadingPartOfTheirDataDoNotDisturbTheWalk)
{
    const Bytes b = NestedFile();
    // The mesh has 3 bytes of its own, so these sizes stop before, inside and at the end of them,
    // and 50 asks for more than any chunk here holds. ProcessChunks must find the first child from
    // the header, not from where the handler stopped reading.
    for (size_t own : {0u, 1u, 2u, 3u, 50u})
    {
        SCOPED_TRACE(own);
        WalkLog log;
        log.OwnBytesToRead = own;
        log.Read(b, {0x10, 0x20, 0x40, 0x80, 0x2000}, "KEST1");
        EXPECT_EQ(log.Visits, (std::vector<std::string>{"10@0", "20@1", "2000@2", "40@1", "80@0"}));
    }
}

TEST(ChunkFileRead, PayloadReadsStopAtTheEndOfTheChunksOwnData)
{
    const Bytes b = Write(
        [](CChunkFile& f)
        {
            f.BeginChunk(0x20);
            f.WriteU16(0x1234);
            f.BeginChunk(0x30);
            f.WriteU32(99);
            f.EndChunk();
            f.EndChunk();
        });
    struct Reader : CChunkFile
    {
        uint64_t Left = 0;
        uint32_t Code = 0;
        static void Mesh(void* user, const ChunkHeader&, void*)
        {
            auto* self = static_cast<Reader*>(user);
            // BytesLeft counts own data only: 2 here, although the chunk length is 27 with the
            // child included.
            self->Left = self->BytesLeft();
            EXPECT_EQ(self->ReadU16(), 0x1234);
            try
            {
                // Caught inside the handler, so the walk can continue. It must then reach the end
                // of the chunk without another error.
                self->ReadU8(); // would be the child's header
            }
            catch (const CChunkFileError& e)
            {
                self->Code = e.Code();
            }
        }
    } reader;
    reader.RegisterHandler(0x20, &Reader::Mesh, &reader);
    reader.OpenMemory(b.data(), b.size());
    reader.ProcessChunks(nullptr);
    EXPECT_EQ(reader.Left, 2u);
    EXPECT_EQ(reader.Code, CHUNK_ERROR_STRUCTURE);
}

TEST(ChunkFileRead, RequireRecordsRefusesCountsTheDataCannotHold)
{
    const Bytes b = Write(
        [](CChunkFile& f)
        {
            f.BeginChunk(0x90);
            for (int i = 0; i < 3; ++i)
                f.WriteU32(0);
            f.EndChunk();
        });
    struct Reader : CChunkFile
    {
        std::vector<uint32_t> Codes;
        static void Handler(void* user, const ChunkHeader&, void*)
        {
            auto* self = static_cast<Reader*>(user);
            // The chunk holds 12 bytes. The first three requests need exactly 12 and pass, and 1
            // times 13 is one byte too many. UINT64_MAX times itself wraps to 1 in 64 bits, so a
            // plain multiplication would let it through. Zero records fit whatever their size. The
            // check reads nothing, so each request sees the same 12 bytes.
            const std::pair<uint64_t, uint64_t> requests[] = {
                {3, 4}, {1, 12}, {4, 3}, {1, 13}, {0xFFFFFFFF, 4}, {UINT64_MAX, UINT64_MAX}, {0, 1000}};
            for (const auto& request : requests)
                self->Codes.push_back(
                    ErrorCodeOf([&] { self->RequireRecords(request.first, request.second, "records"); }));
        }
    } reader;
    reader.RegisterHandler(0x90, &Reader::Handler, &reader);
    reader.OpenMemory(b.data(), b.size());
    reader.ProcessChunks(nullptr);
    EXPECT_EQ(reader.Codes, (std::vector<uint32_t>{0, 0, 0, CHUNK_ERROR_MEMORY, CHUNK_ERROR_MEMORY,
                                                   CHUNK_ERROR_MEMORY, 0}));
}

TEST(ChunkFileRead, EveryTruncatedPrefixFailsCleanly)
{
    const Bytes b = NestedFile();
    for (size_t n = 0; n < b.size(); ++n)
    {
        SCOPED_TRACE(n);
        const Bytes prefix(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
        // At exactly 24 bytes the file is a valid empty one; from 25 on a chunk has been started
        // and must be complete. A cut at 120 leaves the group whole, but its footer announces a
        // sibling that is missing, so that fails as well.
        const uint32_t expected = n < 24 ? CHUNK_ERROR_BAD_FILE : n == 24 ? 0u : CHUNK_ERROR_STRUCTURE;
        EXPECT_EQ(ReadError(prefix), expected);
    }
    EXPECT_EQ(ReadError(b), 0u);
}

TEST(ChunkFileRead, CorruptedStructureFailsWithItsCode)
{
    const Bytes good = NestedFile();
    // Offsets in NestedFile: group header at 24, mesh header at 39, mesh own data 3 bytes at 54,
    // custom header at 57 (name 5), its data at 77, its footer at 81, mesh footer at 87, 0x40 at 93.
    ASSERT_EQ(TextAt(good, 57, 4), "HEAD");
    // Together with the check above it pins the offsets: if NestedFile changes its layout, the
    // test stops here instead of patching unrelated bytes.
    ASSERT_EQ(TextAt(good, 87, 4), "FOOT");
    struct Case
    {
        const char* Name;
        size_t At;
        std::vector<uint8_t> Patch;
        uint32_t Code;
    };
    // The mesh length is really 33 and the group's 75. So 0x60, which is 96, overruns the group,
    // and 0x1F, which is 31, ends the mesh at 85, two bytes before its footer. A group length of
    // 0xFFFFFFFF added to 39 in 32 bits would wrap to 38 and look harmless. The last case differs
    // from the sibling one because no footer has promised a first chunk.
    const Case cases[] = {
        {"group length past the file", 24 + 6, {0xFF, 0xFF, 0xFF, 0x7F}, CHUNK_ERROR_STRUCTURE},
        {"group length 0xFFFFFFFF", 24 + 6, {0xFF, 0xFF, 0xFF, 0xFF}, CHUNK_ERROR_STRUCTURE},
        {"child longer than its parent", 39 + 6, {0x60, 0, 0, 0}, CHUNK_ERROR_STRUCTURE},
        {"child offset beyond length", 39 + 10, {0xFF, 0, 0, 0}, CHUNK_ERROR_STRUCTURE},
        {"child shorter than written", 39 + 6, {0x1F, 0, 0, 0}, CHUNK_ERROR_STRUCTURE},
        {"footer signature", 87, {'F', 'O', 'O', 'X'}, CHUNK_ERROR_STRUCTURE},
        {"footer announces a sibling that is not there", 81 + 4, {0x00, 0xF0}, CHUNK_ERROR_STRUCTURE},
        {"sibling header signature", 93, {'H', 'E', 'A', 'X'}, CHUNK_ERROR_STRUCTURE},
        {"name length past the parent", 57 + 14, {0xFF}, CHUNK_ERROR_STRUCTURE},
        {"garbage where the first chunk should be reads as empty", 24, {'X'}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Bytes b = good;
        // Overwrites in place, so the file size stays the same and only the patched field is
        // wrong.
        std::copy(c.Patch.begin(), c.Patch.end(), b.begin() + static_cast<std::ptrdiff_t>(c.At));
        EXPECT_EQ(ReadError(b), c.Code);
    }
}

TEST(ChunkFileRead, NestingDeeperThanTheLimitIsRefused)
{
    auto nested = [](size_t depth)
    {
        return Write(
            [&](CChunkFile& f)
            {
                for (size_t i = 0; i < depth; ++i)
                    f.BeginChunk(0x10);
                for (size_t i = 0; i < depth; ++i)
                    f.EndChunk();
            });
    };
    // The limit itself is allowed and one level more is not. Handlers and ProcessChunks call each
    // other once per level, so the limit also bounds the stack. The writer accepts 20000 levels,
    // which is how the deep file can be made at all.
    EXPECT_EQ(ReadError(nested(CHUNK_MAX_DEPTH)), 0u);
    EXPECT_EQ(ReadError(nested(CHUNK_MAX_DEPTH + 1)), CHUNK_ERROR_MEMORY);
    EXPECT_EQ(ReadError(nested(20000)), CHUNK_ERROR_MEMORY);
}

namespace
{
// A file output whose raw write, close or rename fails on request.
class CFailingWriteStream : public CChunkFileWriteStream
{
public:
    enum Fault
    {
        NONE,
        SHORT_WRITE,
        CLOSE,
        RENAME
    };
    explicit CFailingWriteStream(Fault fault) : m_Fault(fault) {}

protected:
    size_t RawWrite(std::FILE* file, const void* buffer, size_t n) override
    {
        m_Written += n;
        // Counts the bytes requested so far and reports a short write once they pass 40. That is
        // beyond the 24-byte file header, and the 125 bytes the test writes are sure to reach it.
        if (m_Fault == SHORT_WRITE && m_Written > 40)
            return n / 2;
        return CChunkFileWriteStream::RawWrite(file, buffer, n);
    }
    int RawClose(std::FILE* file) override
    {
        // The file is really closed before failure is reported, so the handle is not leaked and
        // the temporary file can be deleted.
        const int result = CChunkFileWriteStream::RawClose(file);
        return m_Fault == CLOSE ? -1 : result;
    }
    bool RawRename(const std::string& from, const std::string& to) override
    {
        // With RENAME set the real rename is not tried, so the temporary file is still there and
        // the stream has to remove it.
        return m_Fault != RENAME && CChunkFileWriteStream::RawRename(from, to);
    }

private:
    Fault m_Fault;
    size_t m_Written = 0;
};

std::string ReadAll(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t FileCount(const std::filesystem::path& dir)
{
    // Counts the direct entries of the folder, so a leftover temporary file beside the target
    // would make it 2.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}
} // namespace

TEST(ChunkFileOutput, FailedWritesLeaveTheOldFileAndNoTemporary)
{
    CScratchDir dir;
    const std::filesystem::path target = dir.Path() / "out.bwf";
    for (auto fault :
         {CFailingWriteStream::SHORT_WRITE, CFailingWriteStream::CLOSE, CFailingWriteStream::RENAME})
    {
        SCOPED_TRACE(static_cast<int>(fault));
        {
            std::ofstream(target, std::ios::binary) << "previous good file";
        }
        auto stream = std::make_unique<CFailingWriteStream>(fault);
        // Opened on the stream itself, which reports failure by its return value; CChunkFile takes
        // over the stream afterwards.
        ASSERT_TRUE(stream->Open(target.string()));
        CChunkFile f;
        const uint32_t code = ErrorCodeOf(
            [&]
            {
                f.OpenStream(std::move(stream), CHUNK_MODE_WRITE);
                f.BeginChunk(0x90);
                for (int i = 0; i < 20; ++i)
                    f.WriteU32(static_cast<uint32_t>(i));
                f.EndChunk();
                f.Close();
            });
        // If the error came from a write, Close was not reached and the stream may still be open.
        // Abandon drops it before the folder is inspected, and must also do no harm after a Close
        // that failed.
        f.Abandon();
        EXPECT_EQ(code, CHUNK_ERROR_IO);
        EXPECT_EQ(ReadAll(target), "previous good file");
        EXPECT_EQ(FileCount(dir.Path()), 1u);
    }
}

TEST(ChunkFileOutput, SuccessfulCloseReplacesTheTargetAndAbandonWritesNothing)
{
    CScratchDir dir;
    const std::filesystem::path target = dir.Path() / "out.bwf";
    {
        std::ofstream(target, std::ios::binary) << "old";
    }
    {
        CChunkFile f;
        f.Open(target.string(), CHUNK_MODE_WRITE);
        f.BeginChunk(0x20);
        f.EndChunk();
        // Destroyed without Close: a half-written export must not replace the old file.
    }
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(FileCount(dir.Path()), 1u);

    CChunkFile f;
    f.Open(target.string(), CHUNK_MODE_WRITE);
    f.BeginChunk(0x20);
    f.EndChunk();
    f.Close();
    // The new file is 45 bytes, so the old content has been replaced and not added to.
    EXPECT_EQ(ReadAll(target).size(), 24u + 15 + 6);
    EXPECT_EQ(FileCount(dir.Path()), 1u);

    WalkLog log;
    log.RegisterHandler(0x20, &WalkLog::Handler, &log);
    log.Open(target.string(), CHUNK_MODE_READ);
    log.ProcessChunks(nullptr);
    EXPECT_EQ(log.Visits, std::vector<std::string>{"20@0"});
}

TEST(ChunkFileOutput, MissingFilesAndFoldersAreCoded)
{
    CScratchDir dir;
    CChunkFile f;
    // An input that is absent or is a folder counts as a bad file, while an output that cannot be
    // created is an I/O error. The same object is used for all three, so a failed Open must leave
    // it ready for another.
    EXPECT_EQ(ErrorCodeOf([&] { f.Open((dir.Path() / "absent.vln").string(), CHUNK_MODE_READ); }),
              CHUNK_ERROR_BAD_FILE);
    EXPECT_EQ(ErrorCodeOf([&] { f.Open(dir.Path().string(), CHUNK_MODE_READ); }), CHUNK_ERROR_BAD_FILE);
    EXPECT_EQ(ErrorCodeOf([&] { f.Open((dir.Path() / "no" / "out.bwf").string(), CHUNK_MODE_WRITE); }),
              CHUNK_ERROR_IO);
    EXPECT_EQ(f.Mode(), CHUNK_MODE_CLOSED);
}

namespace
{
// A top-level chunk laid out by hand (the writer never names standard ids other than 0x80).
void AppendRawChunk(Bytes& file, uint16_t id, const std::string& name, const Bytes& own, uint16_t flag)
{
    // The length covers the own data and not the name. Only its low byte is stored below, so own
    // data and name may be at most 255 bytes each. With no children, the child offset equals the
    // length.
    const uint32_t length = static_cast<uint32_t>(own.size());
    const uint8_t fixed[] = {'H',
                             'E',
                             'A',
                             'D',
                             static_cast<uint8_t>(id),
                             static_cast<uint8_t>(id >> 8),
                             static_cast<uint8_t>(length),
                             0,
                             0,
                             0,
                             static_cast<uint8_t>(length),
                             0,
                             0,
                             0,
                             static_cast<uint8_t>(name.size())};
    file.insert(file.end(), std::begin(fixed), std::end(fixed));
    file.insert(file.end(), name.begin(), name.end());
    file.insert(file.end(), own.begin(), own.end());
    const uint8_t footer[] = {
        'F', 'O', 'O', 'T', static_cast<uint8_t>(flag), static_cast<uint8_t>(flag >> 8)};
    file.insert(file.end(), std::begin(footer), std::end(footer));
}
} // namespace

TEST(ChunkFileRead, NamedStandardChunksAreSkippedUnlessEntitiesOrMatching)
{
    Bytes file = HeaderOnly();
    // The flags must match the order of the calls: MORE on the first two, LAST on the third, or
    // the walk would stop early or look for a missing chunk.
    AppendRawChunk(file, 0x20, "other", {1, 2}, CHUNK_FOOTER_MORE);
    AppendRawChunk(file, 0x80, "lamp", {3}, CHUNK_FOOTER_MORE);
    AppendRawChunk(file, 0x20, "", {}, CHUNK_FOOTER_LAST);
    {
        WalkLog log;
        log.Read(file, {0x20, 0x80});
        // With no name selected the first 0x20 is passed over, yet its footer is still followed to
        // the chunks behind it.
        EXPECT_EQ(log.Visits, (std::vector<std::string>{"80@0", "20@0"}));
    }
    {
        WalkLog log;
        log.Read(file, {0x20, 0x80}, "other");
        // Selecting a name adds the matching chunk and takes nothing away: the unnamed 0x20 and
        // the entity with another name are still visited.
        EXPECT_EQ(log.Visits, (std::vector<std::string>{"20@0", "80@0", "20@0"}));
    }
}

TEST(ChunkFileOutput, LongTargetNamesStillGetATemporaryFile)
{
    CScratchDir dir;
    // The file name has 254 characters, and many file systems stop at 255, so a temporary name
    // made by adding a longer suffix to it could not be created.
    const std::string target = dir.File(std::string(250, 'n') + ".bwf");
    CChunkFile f;
    f.Open(target, CHUNK_MODE_WRITE);
    f.BeginChunk(0x20);
    f.EndChunk();
    f.Close();
    EXPECT_EQ(ReadAll(target).size(), 24u + 15 + 6);
    EXPECT_EQ(FileCount(dir.Path()), 1u);
}

TEST(ChunkFileOutput, FileStreamsMatchMemoryStreamsAcrossTheirBuffers)
{
    // A chunk larger than the output window (its length is patched after the window has been flushed), many
    // small chunks whose patches stay inside it, and reads that seek back and forth across the input window.
    auto body = [](CChunkFile& f)
    {
        f.BeginChunk(0x10);
        f.BeginChunk(0x20);
        // 700000 values make 2800000 bytes, more than the 2097152 checked below. The multiplier is
        // odd, so the products stay distinct when they wrap at 32 bits, and a block written to or
        // read from the wrong place shows up.
        for (uint32_t i = 0; i < 700000; ++i)
            f.WriteU32(i * 2654435761u);
        f.EndChunk();
        for (int k = 0; k < 3000; ++k)
        {
            f.BeginChunk(0x30);
            f.WriteU16(static_cast<uint16_t>(k));
            f.EndChunk();
        }
        f.EndChunk();
    };
    const Bytes memory = Write(body);
    ASSERT_GT(memory.size(), 2u << 20);

    CScratchDir dir;
    const std::string path = dir.File("big.bwf");
    {
        CChunkFile f;
        f.Open(path, CHUNK_MODE_WRITE);
        body(f);
        f.Close();
    }
    // The size is compared first because memcmp reads memory.size() bytes from both sides.
    const std::string onDisk = ReadAll(path);
    ASSERT_EQ(onDisk.size(), memory.size());
    EXPECT_EQ(std::memcmp(memory.data(), onDisk.data(), memory.size()), 0);

    struct Reader : CChunkFile
    {
        std::vector<uint32_t> Samples;
        static void Handler(void* user, const ChunkHeader& header, void*)
        {
            auto* self = static_cast<Reader*>(user);
            if (header.Id == 0x10)
                self->ProcessChunks(nullptr);
            else if (header.Id == 0x20)
            {
                for (uint32_t i = 0; i < 4; ++i)
                    self->Samples.push_back(self->ReadU32());
                // Jumps over values 4 to 500003, so the next read gives value 500004. Nearly
                // 200000 values after it stay unread, and the walk has to pass them to find the
                // next chunk.
                self->Skip(4 * 500000);
                self->Samples.push_back(self->ReadU32());
            }
            else
                self->Samples.push_back(self->ReadU16());
        }
    };
    // Runs the same reader over either source, with open deciding which, so a difference in the
    // samples can only come from the stream.
    auto read = [](const std::function<void(CChunkFile&)>& open)
    {
        Reader reader;
        for (uint16_t id : {0x10, 0x20, 0x30})
            reader.RegisterHandler(id, &Reader::Handler, &reader);
        open(reader);
        reader.ProcessChunks(nullptr);
        reader.Close();
        return reader.Samples;
    };
    const auto fromFile = read([&](CChunkFile& f) { f.Open(path, CHUNK_MODE_READ); });
    const auto fromMemory = read([&](CChunkFile& f) { f.OpenMemory(memory.data(), memory.size()); });
    // Five samples from the large chunk and one from each of the 3000 small ones.
    ASSERT_EQ(fromFile.size(), 5u + 3000u);
    EXPECT_EQ(fromFile, fromMemory);
    EXPECT_EQ(fromFile[4], 500004u * 2654435761u);
    EXPECT_EQ(fromFile.back(), 2999u);
}
