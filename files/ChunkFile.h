#pragma once

// The binary container shared by scene files (.vln) and compiled files (.bwf): a 24-byte file header, then a
// tree of chunks, each "HEAD" + id + length + child offset + name, its own data, its children, and a "FOOT"
// footer whose flag says whether a sibling follows. Readers register one handler per id and walk; writers
// begin and end chunks and the container back-fills lengths, child offsets and the sibling flags.
//
// Every file read is outside input. The walk checks each header against the space its parent (or the file)
// has left before anything is dispatched, payload reads never leave the chunk's own data, and the nesting
// depth is bounded, so a malformed file ends in a coded exception instead of a wild read or a huge
// allocation. Errors are thrown as CChunkFileError; the container never returns an error code.

#include "files/ChunkFileStream.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

// Error codes carried by CChunkFileError (the scene file class uses the same family).
inline constexpr uint32_t CHUNK_ERROR_BAD_FILE = 0x89671B58; // cannot open, short header, signature, version
inline constexpr uint32_t CHUNK_ERROR_WRONG_MODE = 0x89671B59; // operation does not match the open mode
inline constexpr uint32_t CHUNK_ERROR_STRUCTURE = 0x89671B5B;  // signature missing, lengths past parent/file,
                                                               // record running past its chunk
inline constexpr uint32_t CHUNK_ERROR_PARENT = 0x89671B5D;     // scene chunk outside the parent it belongs to
inline constexpr uint32_t CHUNK_ERROR_BAD_ID = 0x89671B5E;     // BeginChunk with id 0 or 1
inline constexpr uint32_t CHUNK_ERROR_MEMORY = 0x89671B60;     // allocation failed, or a count or size larger
                                                               // than the bytes that remain could hold
inline constexpr uint32_t CHUNK_ERROR_IO = 0x89671B61;       // cannot open/create, short write, failed close
inline constexpr uint32_t CHUNK_ERROR_NOT_OPEN = 0x89671B62; // ProcessChunks with no open file

inline constexpr uint32_t CHUNK_FILE_SIGNATURE = 0x4E4C564B; // "KVLN"
inline constexpr uint32_t CHUNK_FILE_VERSION = 0x02000000;
inline constexpr uint32_t CHUNK_FILE_VERSION_MAX = 0x0200FFFF;
inline constexpr int64_t CHUNK_FILE_HEADER_SIZE = 24;
inline constexpr int64_t CHUNK_FOOTER_SIZE = 6;
inline constexpr uint16_t CHUNK_FOOTER_MORE = 0xF000;
inline constexpr uint16_t CHUNK_FOOTER_LAST = 0xF001;
inline constexpr uint16_t CHUNK_ID_ENTITY = 0x80; // the one standard id whose header carries a name

// Deepest nesting the reader follows; deeper files are refused with CHUNK_ERROR_MEMORY (the walk recurses).
inline constexpr size_t CHUNK_MAX_DEPTH = 256;

inline constexpr int CHUNK_MODE_CLOSED = 0;
inline constexpr int CHUNK_MODE_READ = 1;
inline constexpr int CHUNK_MODE_WRITE = 2;

inline constexpr int CHUNK_SEEK_SET = 0;
inline constexpr int CHUNK_SEEK_CUR = 1;
inline constexpr int CHUNK_SEEK_END = 2;

// True for ids outside the standard set 0x00-0x03, 0x10, 0x20, ..., 0xC0 (those carry names when written).
bool IsCustomChunkId(uint16_t id);

// General description of an error code ("chunk structure is malformed", ...); "unknown error" otherwise.
const char* ChunkErrorText(uint32_t code);

// Thrown by the container and the scene file: a 32-bit code and a sentence saying what was wrong and where.
class CChunkFileError : public std::exception
{
public:
    CChunkFileError(uint32_t code, std::string reason);

    uint32_t Code() const { return m_Code; }
    const std::string& Reason() const { return m_Reason; }
    const char* what() const noexcept override { return m_Reason.c_str(); }

private:
    uint32_t m_Code;
    std::string m_Reason;
};

// A chunk header as read or written. The header occupies 15 + Name.size() bytes.
struct ChunkHeader
{
    uint16_t Id = 0;
    uint32_t Length = 0;      // bytes from the end of the header to the footer (own data and children)
    uint32_t ChildOffset = 0; // bytes from the end of the header to the first child; Length when none
    std::string Name;         // 0 to 255 raw bytes

    int64_t Size() const { return 15 + static_cast<int64_t>(Name.size()); }
};

class CChunkFile
{
public:
    // A handler is called with the file positioned at the start of the chunk's own data. It may read that
    // data (the reads stop at its end) and call ProcessChunks to walk the children.
    using ChunkHandler = void (*)(void* user, const ChunkHeader& header, void* context);

    CChunkFile();
    CChunkFile(const CChunkFile&) = delete;
    CChunkFile& operator=(const CChunkFile&) = delete;
    // Drops the stream without publishing anything: an output file appears only through a successful Close.
    virtual ~CChunkFile();

    // Mode 1 reads, mode 2 writes (to a temporary file renamed onto path by Close). Calls Close first.
    // Reading checks the 24-byte file header (CHUNK_ERROR_BAD_FILE); headerOut, when given, receives its
    // first 16 bytes. Writing writes the header (CHUNK_ERROR_IO when the file cannot be created). Any other
    // mode throws CHUNK_ERROR_WRONG_MODE.
    virtual void Open(const std::string& path, int mode, uint8_t* headerOut = nullptr);
    // Called for a chunk without a handler; the default does nothing (CHUNK_ERROR_WRONG_MODE when not
    // reading).
    virtual void OnUnknownChunk(const ChunkHeader& header, void* context);
    // Reading: releases the file. Writing: every begun chunk must have ended (else CHUNK_ERROR_WRONG_MODE);
    // flushes, closes and renames the output into place; CHUNK_ERROR_IO when any of that or an earlier write
    // failed, in which case the temporary file is removed and an existing target is untouched.
    // Always leaves the object closed. A second Close does nothing.
    virtual void Close();

    // Open over any stream (memory buffers, failure-injecting streams). Same checks as Open.
    void OpenStream(std::unique_ptr<CChunkStream> stream, int mode, uint8_t* headerOut = nullptr);
    // Read mode over a caller-owned buffer that must outlive the reading.
    void OpenMemory(const uint8_t* data, size_t size, uint8_t* headerOut = nullptr);
    // Closes without publishing anything; never throws.
    void Abandon() noexcept;

    int Mode() const { return m_Mode; }

    // Adds or replaces the handler of an id. Returns false when memory runs out.
    bool RegisterHandler(uint16_t id, ChunkHandler handler, void* user);

    // Walks the chunks of the current level (the top level, or the children of the chunk whose handler is
    // running) and dispatches each one. Named chunks are processed only for id 0x80 or a name equal to the
    // one set with SetChunkName. Throws on malformed structure (CHUNK_ERROR_STRUCTURE, CHUNK_ERROR_MEMORY for
    // nesting deeper than CHUNK_MAX_DEPTH), CHUNK_ERROR_WRONG_MODE when not reading, CHUNK_ERROR_NOT_OPEN.
    void ProcessChunks(void* context);

    // Plain payload operations. ReadBytes stops at the end of the current chunk's own data and returns the
    // count read; WriteBytes returns the count written (a short count marks the output as failed).
    size_t ReadBytes(void* buffer, size_t n);
    size_t WriteBytes(const void* buffer, size_t n);
    // Moves within the file; origin CHUNK_SEEK_SET/CUR/END. CHUNK_ERROR_STRUCTURE when it cannot.
    void Seek(int64_t offset, int origin);

    // Checked payload reads for handlers: all throw CHUNK_ERROR_STRUCTURE when the data ends first.
    void ReadExact(void* buffer, size_t n);
    void Skip(uint64_t n);
    uint8_t ReadU8();
    uint16_t ReadU16();
    int16_t ReadI16();
    uint32_t ReadU32();
    int32_t ReadI32();
    float ReadF32();
    // Bytes of the current chunk's own data after the current position (whole file remainder outside chunks).
    uint64_t BytesLeft() const;
    // Throws CHUNK_ERROR_MEMORY unless count records of at least recordSize bytes fit in BytesLeft():
    // called before anything is allocated for them. what names the records in the message.
    void RequireRecords(uint64_t count, uint64_t recordSize, const char* what) const;

    // Checked payload writes: throw CHUNK_ERROR_IO on a short write.
    void WriteExact(const void* buffer, size_t n);
    void WriteU8(uint8_t value);
    void WriteU16(uint16_t value);
    void WriteI16(int16_t value);
    void WriteU32(uint32_t value);
    void WriteI32(int32_t value);
    void WriteF32(float value);

    // Writing: opens a chunk (a child of the open one, if any). Throws CHUNK_ERROR_BAD_ID for ids 0 and 1.
    void BeginChunk(uint16_t id);
    // Writing: closes the innermost open chunk, patching its length and child offset and the previous
    // sibling's footer flag.
    void EndChunk();
    // Sets the current name (length 0 clears it; at most 255 bytes are kept).
    void SetChunkName(const char* bytes, size_t length);
    const std::string& ChunkName() const { return m_Name; }

    // Absolute position in the file (for messages).
    int64_t Position() const;

private:
    struct OpenChunk
    {
        ChunkHeader Header;
        int64_t Position = 0;         // of the header
        int64_t LastChildFooter = -1; // footer of the most recently closed child (writing)
        int64_t DataStart() const { return Position + Header.Size(); }
    };
    struct HandlerEntry
    {
        uint16_t Id;
        ChunkHandler Handler;
        void* User;
    };

    void RequireMode(int mode, const char* operation) const;
    void ReadHeader16(uint8_t* headerOut);
    bool NextChunk(bool first);
    void ReadChunkHeader(int64_t position, int64_t limit);
    int64_t LevelEnd() const;
    void SeekTo(int64_t position);
    void RawWrite(const void* buffer, size_t n);
    [[noreturn]] void Fail(uint32_t code, const std::string& reason) const;

    std::unique_ptr<CChunkStream> m_Stream;
    int m_Mode = CHUNK_MODE_CLOSED;
    std::vector<OpenChunk> m_Stack;
    int64_t m_TopLevelFooter = -1;
    std::string m_Name;
    std::vector<HandlerEntry> m_Handlers;
    std::string m_Path; // for messages
};
