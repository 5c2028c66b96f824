/*
 * Implements the read and write streams over memory and over files, each built around a position
 * that Seek moves and Read or Write advances. The file streams turn off the C library's buffering
 * and keep one contiguous window of bytes with its file offset, so Seek only changes a number and
 * the real fseek waits for a refill or a flush. On the write side Open creates a temporary file,
 * Write fills the window, Flush empties it, and Finish closes the file before renaming it onto the
 * target. A file stream must be opened first; until then its Read and Write return 0 and Seek
 * returns false.
 */
#include "files/ChunkFileStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

size_t CChunkMemoryReadStream::Read(void* buffer, size_t n)
{
    // Seek accepts positions past the end, so this test must come before the subtraction, which
    // would otherwise wrap to a huge unsigned count.
    if (m_Position >= static_cast<int64_t>(m_Size))
        return 0;
    const size_t available = m_Size - static_cast<size_t>(m_Position);
    const size_t count = std::min(n, available);
    if (count > 0)
        std::memcpy(buffer, m_Data + m_Position, count);
    m_Position += static_cast<int64_t>(count);
    return count;
}

bool CChunkMemoryReadStream::Seek(int64_t position)
{
    if (position < 0)
        return false;
    m_Position = position;
    return true;
}

size_t CChunkMemoryWriteStream::Read(void* buffer, size_t n)
{
    if (m_Position >= static_cast<int64_t>(m_Bytes.size()))
        return 0;
    const size_t count = std::min(n, m_Bytes.size() - static_cast<size_t>(m_Position));
    if (count > 0)
        std::memcpy(buffer, m_Bytes.data() + m_Position, count);
    m_Position += static_cast<int64_t>(count);
    return count;
}

size_t CChunkMemoryWriteStream::Write(const void* buffer, size_t n)
{
    const size_t end = static_cast<size_t>(m_Position) + n;
    // Only a write that passes the end grows the vector, and a gap left by Seek is filled with
    // zeros. With 4 bytes stored, writing 2 at position 6 gives size 8, with bytes 4 and 5 zero.
    if (end > m_Bytes.size())
        m_Bytes.resize(end);
    if (n > 0)
        std::memcpy(m_Bytes.data() + m_Position, buffer, n);
    m_Position = static_cast<int64_t>(end);
    return n;
}

bool CChunkMemoryWriteStream::Seek(int64_t position)
{
    if (position < 0)
        return false;
    m_Position = position;
    return true;
}

CChunkFileReadStream::~CChunkFileReadStream()
{
    Discard();
}

bool CChunkFileReadStream::Open(const std::string& path)
{
    Discard();
    std::error_code error;
    // The error_code overload reports failure without throwing. Directories are turned away here
    // because fopen can succeed on one on some platforms.
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    m_File = std::fopen(path.c_str(), "rb");
    if (!m_File)
        return false;
    if (std::fseek(m_File, 0, SEEK_END) != 0)
    {
        Discard();
        return false;
    }
    const long size = std::ftell(m_File);
    if (size < 0 || std::fseek(m_File, 0, SEEK_SET) != 0)
    {
        Discard();
        return false;
    }
    std::setvbuf(m_File, nullptr, _IONBF, 0);
    m_Buffer.resize(BUFFER_SIZE);
    m_BufferStart = 0;
    m_BufferFill = 0;
    m_Size = size;
    m_Position = 0;
    return true;
}

size_t CChunkFileReadStream::Read(void* buffer, size_t n)
{
    if (!m_File || n == 0)
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    // Each pass either copies from the window or refills it and tries again. With a full window at
    // 0 and the position at 65530, a 10-byte read copies 6 bytes, refills at 65536 and copies the
    // other 4.
    while (total < n && m_Position < m_Size)
    {
        const int64_t bufferEnd = m_BufferStart + static_cast<int64_t>(m_BufferFill);
        if (m_Position >= m_BufferStart && m_Position < bufferEnd)
        {
            const size_t offset = static_cast<size_t>(m_Position - m_BufferStart);
            const size_t count = std::min(n - total, m_BufferFill - offset);
            std::memcpy(out + total, m_Buffer.data() + offset, count);
            total += count;
            m_Position += static_cast<int64_t>(count);
            continue;
        }
        // Refill from the current position. The walk seeks between chunks all the time, so the stream keeps
        // its own window instead of letting the C library drop its buffer on every seek.
        m_BufferFill = 0;
        // The fill count is already zero here, so a failed seek leaves an empty window and not old
        // bytes under a new offset.
        m_BufferStart = m_Position;
        if (std::fseek(m_File, static_cast<long>(m_Position), SEEK_SET) != 0)
            break;
        m_BufferFill = std::fread(m_Buffer.data(), 1, m_Buffer.size(), m_File);
        if (m_BufferFill == 0)
            break;
    }
    return total;
}

bool CChunkFileReadStream::Seek(int64_t position)
{
    if (!m_File || position < 0)
        return false;
    m_Position = position;
    return true;
}

bool CChunkFileReadStream::Finish()
{
    Discard();
    return true;
}

void CChunkFileReadStream::Discard()
{
    // The window's memory is kept, so a later Open on the same object can reuse it.
    if (m_File)
        std::fclose(m_File);
    m_File = nullptr;
    m_Position = 0;
    m_Size = 0;
    m_BufferStart = 0;
    m_BufferFill = 0;
}

CChunkFileWriteStream::~CChunkFileWriteStream()
{
    Discard();
}

bool CChunkFileWriteStream::Open(const std::string& targetPath)
{
    Discard();
    m_TargetPath = targetPath;
    if (!OpenTempBeside(targetPath, m_Temp))
        return false;
    m_File = m_Temp.File;
    m_Temp.File = nullptr; // closed by this stream (RawClose), so that a test can make the close fail
    std::setvbuf(m_File, nullptr, _IONBF, 0);
    m_Pending = 0;
    m_BufferStart = 0;
    m_Position = 0;
    m_Size = 0;
    m_Failed = false;
    return true;
}

size_t CChunkFileWriteStream::Read(void*, size_t)
{
    return 0;
}

size_t CChunkFileWriteStream::Write(const void* buffer, size_t n)
{
    if (!m_File || m_Failed || n == 0)
        return 0;
    // Bytes collect in one contiguous window; the back-patches of chunk lengths and footer flags usually
    // land inside it and cost no system call.
    const int64_t bufferEnd = m_BufferStart + static_cast<int64_t>(m_Pending);
    // A position from the window's start up to and including its end keeps the bytes contiguous.
    // With start 100 and 50 pending, 100 to 150 stays in the window, while 151 flushes and starts
    // a new one.
    if (m_Position < m_BufferStart || m_Position > bufferEnd)
    {
        if (!Flush())
            return 0;
        m_BufferStart = m_Position;
    }
    const size_t offset = static_cast<size_t>(m_Position - m_BufferStart);
    if (offset + n > m_Buffer.size())
        m_Buffer.resize(std::max(offset + n, BUFFER_SIZE));
    std::memcpy(m_Buffer.data() + offset, buffer, n);
    // The maximum keeps a back-patch from shortening the window: 4 bytes written at offset 8 of
    // 1000 pending leave 1000 pending.
    m_Pending = std::max(m_Pending, offset + n);
    m_Position += static_cast<int64_t>(n);
    m_Size = std::max(m_Size, m_Position);
    if (m_Pending >= BUFFER_SIZE && !Flush())
        return 0;
    return n;
}

bool CChunkFileWriteStream::Flush()
{
    if (m_Failed)
        return false;
    if (m_Pending == 0)
        return true;
    if (std::fseek(m_File, static_cast<long>(m_BufferStart), SEEK_SET) != 0 ||
        RawWrite(m_File, m_Buffer.data(), m_Pending) != m_Pending)
    {
        // The failure sticks until the next Open: Write, Seek and Flush all refuse from here on,
        // so Finish cannot publish a file with a hole in it.
        m_Failed = true;
        return false;
    }
    // The window restarts just after the written range, so sequential writing continues without
    // another flush.
    m_BufferStart += static_cast<int64_t>(m_Pending);
    m_Pending = 0;
    return true;
}

bool CChunkFileWriteStream::Seek(int64_t position)
{
    if (!m_File || m_Failed || position < 0)
        return false;
    m_Position = position;
    return true;
}

bool CChunkFileWriteStream::Finish()
{
    if (!m_File)
        return false;
    // A failure here skips the remaining checks but not the close below, whose call stands first
    // in its condition so that the handle is always released.
    bool ok = Flush() && std::fflush(m_File) == 0 && std::ferror(m_File) == 0;
    // The close is checked as well: on some file systems the write error surfaces only there.
    ok = (RawClose(m_File) == 0) && ok;
    m_File = nullptr;
    // The rename comes last, after a clean close, so the target name never refers to a partly
    // written file.
    if (ok)
        ok = !CommitsStopped() && RawRename(m_Temp.Path, m_TargetPath);
    if (ok)
        ForgetTemp(m_Temp);
    else
        RemoveTemp(m_Temp);
    m_Buffer.clear();
    m_Pending = 0;
    m_Position = 0;
    m_Size = 0;
    return ok;
}

void CChunkFileWriteStream::Discard()
{
    if (m_File)
    {
        // Pending bytes are dropped unflushed and the close result is ignored, since the output is
        // being thrown away. The destructor also comes through here, where a virtual RawClose
        // would no longer reach a derived class's override.
        std::fclose(m_File);
        m_File = nullptr;
    }
    RemoveTemp(m_Temp);
    m_Buffer.clear();
    m_Pending = 0;
    m_BufferStart = 0;
    m_Position = 0;
    m_Size = 0;
}

size_t CChunkFileWriteStream::RawWrite(std::FILE* file, const void* buffer, size_t n)
{
    return std::fwrite(buffer, 1, n, file);
}

int CChunkFileWriteStream::RawClose(std::FILE* file)
{
    return std::fclose(file);
}

bool CChunkFileWriteStream::RawRename(const std::string& from, const std::string& to)
{
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return !error;
}
