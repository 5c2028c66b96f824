#pragma once

// Byte streams under the chunk container. The container reads and writes through this seam so that the same
// decoder runs over a file, over a memory buffer (fuzzing, tests) and over a stream that fails on purpose
// (I/O failure tests). Output files go to a temporary file next to the target and are renamed into place only
// once every byte has been written and the file has closed cleanly, so a failed save never damages an
// earlier good file.

#include "files/AtomicFile.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CChunkStream
{
public:
    virtual ~CChunkStream() = default;

    // Reads up to n bytes at the current position; returns the number read (short at the end of the data).
    virtual size_t Read(void* buffer, size_t n) = 0;
    // Writes n bytes at the current position (overwriting or extending); returns the number written.
    virtual size_t Write(const void* buffer, size_t n) = 0;
    // Moves to an absolute position; false when the position cannot be reached.
    virtual bool Seek(int64_t position) = 0;
    // Current absolute position.
    virtual int64_t Tell() const = 0;
    // Total size of the data (for reading: used to reject lengths that point past the end).
    virtual int64_t Size() const = 0;
    // Ends a successful write: flushes, closes and publishes the output. Returns false (and leaves nothing
    // behind) when any of that fails. For read streams it only releases the source and returns true.
    virtual bool Finish() = 0;
    // Ends an unsuccessful or unfinished write: drops the output, leaves any earlier file untouched. Never
    // fails; safe to call more than once and after Finish.
    virtual void Discard() = 0;
};

// Read-only view of a caller-owned memory buffer; the buffer must outlive the stream.
class CChunkMemoryReadStream : public CChunkStream
{
public:
    CChunkMemoryReadStream(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}

    size_t Read(void* buffer, size_t n) override;
    size_t Write(const void*, size_t) override { return 0; }
    bool Seek(int64_t position) override;
    int64_t Tell() const override { return m_Position; }
    int64_t Size() const override { return static_cast<int64_t>(m_Size); }
    bool Finish() override { return true; }
    void Discard() override {}

private:
    const uint8_t* m_Data;
    size_t m_Size;
    int64_t m_Position = 0;
};

// In-memory output into a caller-owned byte vector (cleared on construction), which must outlive the stream.
// Used by tests and for building files in memory.
class CChunkMemoryWriteStream : public CChunkStream
{
public:
    explicit CChunkMemoryWriteStream(std::vector<uint8_t>& bytes) : m_Bytes(bytes) { m_Bytes.clear(); }

    size_t Read(void* buffer, size_t n) override;
    size_t Write(const void* buffer, size_t n) override;
    bool Seek(int64_t position) override;
    int64_t Tell() const override { return m_Position; }
    int64_t Size() const override { return static_cast<int64_t>(m_Bytes.size()); }
    bool Finish() override { return true; }
    void Discard() override {}

private:
    std::vector<uint8_t>& m_Bytes;
    int64_t m_Position = 0;
};

// Reads a file through the C library with its own window buffer (cheap seeks). Open() returns false when the
// file cannot be opened.
class CChunkFileReadStream : public CChunkStream
{
public:
    ~CChunkFileReadStream() override;

    bool Open(const std::string& path);

    size_t Read(void* buffer, size_t n) override;
    size_t Write(const void*, size_t) override { return 0; }
    bool Seek(int64_t position) override;
    int64_t Tell() const override { return m_Position; }
    int64_t Size() const override { return m_Size; }
    bool Finish() override;
    void Discard() override;

private:
    static constexpr size_t BUFFER_SIZE = 1 << 16;
    std::FILE* m_File = nullptr;
    int64_t m_Position = 0;
    int64_t m_Size = 0;
    std::vector<uint8_t> m_Buffer; // window of the file starting at m_BufferStart
    int64_t m_BufferStart = 0;
    size_t m_BufferFill = 0;
};

// Writes "<target>.<unique>.tmp" in the target's folder (files/AtomicFile.h, which also registers it for
// removal on a signal) and renames it onto the target in Finish().
// A short write, a failed flush or close, or a failed rename makes Finish() return false after removing the
// temporary file; the target is then untouched. The three raw operations are virtual so that a test can make
// them fail.
class CChunkFileWriteStream : public CChunkStream
{
public:
    ~CChunkFileWriteStream() override;

    // Creates the temporary file for the target; false when it cannot be created.
    bool Open(const std::string& targetPath);

    size_t Read(void* buffer, size_t n) override;
    size_t Write(const void* buffer, size_t n) override;
    bool Seek(int64_t position) override;
    int64_t Tell() const override { return m_Position; }
    int64_t Size() const override { return m_Size; }
    bool Finish() override;
    void Discard() override;

    const std::string& TemporaryPath() const { return m_Temp.Path; }

protected:
    virtual size_t RawWrite(std::FILE* file, const void* buffer, size_t n);
    virtual int RawClose(std::FILE* file);
    virtual bool RawRename(const std::string& from, const std::string& to);

private:
    static constexpr size_t BUFFER_SIZE = 1 << 20;
    // Writes the pending window at its position; false (and the stream failed) on a short write.
    bool Flush();

    std::FILE* m_File = nullptr;
    // The pending bytes are the first m_Pending of m_Buffer, for the file range starting at m_BufferStart.
    // The buffer keeps its size between flushes, so a small write is a copy and no resize.
    std::vector<uint8_t> m_Buffer;
    size_t m_Pending = 0;
    int64_t m_BufferStart = 0;
    std::string m_TargetPath;
    TempFile m_Temp; // its File is null: m_File is the open file
    int64_t m_Position = 0;
    int64_t m_Size = 0;
    bool m_Failed = false;
};
