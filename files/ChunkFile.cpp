// The walk never trusts a length. Each header read is checked against the end of the region it must lie in
// (its parent's children, or the file), so a chunk that claims more than its parent holds fails right at its
// header, and a truncated file fails at the first header whose chunk runs past the end. Payload reads are
// clipped to the own data of the chunk whose handler is running, so a record cannot wander into the children
// or the footer. Writing streams forward and seeks back only to patch lengths and the previous footer flag.

#include "files/ChunkFile.h"

#include "files/AtomicFile.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
const uint8_t kHead[4] = {'H', 'E', 'A', 'D'};
const uint8_t kFoot[4] = {'F', 'O', 'O', 'T'};

// Prints exactly the requested number of hex digits, highest nibble first and zero-padded, so
// Hex(0x80, 4) gives "0x0080". Bits above that many digits are dropped.
std::string Hex(uint32_t value, int digits)
{
    static const char xdigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int i = digits - 1; i >= 0; --i)
        text += xdigits[(value >> (4 * i)) & 15u];
    return text;
}

std::string ChunkLabel(uint16_t id, int64_t position)
{
    return "chunk " + Hex(id, 4) + " at offset " + std::to_string(position);
}

// Assembles the value byte by byte, lowest byte first, so the result depends neither on the host's
// byte order nor on the alignment of p. The bytes 4B 56 4C 4E become 0x4E4C564B, the file
// signature.
uint32_t LoadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void StoreU32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
} // namespace

// Decides which chunks BeginChunk stamps with the current name. The list has gaps: 0x60 and 0x70,
// like 0x04 to 0x0F, count as custom. Adding or removing a case changes the headers that get
// written.
bool IsCustomChunkId(uint16_t id)
{
    switch (id)
    {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x10:
    case 0x20:
    case 0x30:
    case 0x40:
    case 0x50:
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xC0:
        return false;
    default:
        return true;
    }
}

const char* ChunkErrorText(uint32_t code)
{
    switch (code)
    {
    case CHUNK_ERROR_BAD_FILE:
        return "not a readable chunk file";
    case CHUNK_ERROR_WRONG_MODE:
        return "operation does not match the file mode";
    case CHUNK_ERROR_STRUCTURE:
        return "malformed chunk structure";
    case CHUNK_ERROR_PARENT:
        return "chunk outside the parent it belongs to";
    case CHUNK_ERROR_BAD_ID:
        return "invalid chunk id";
    // Covers nesting beyond CHUNK_MAX_DEPTH and record counts too large for the remaining data as
    // well as real allocation failures.
    case CHUNK_ERROR_MEMORY:
        return "out of memory or size beyond the data";
    case CHUNK_ERROR_IO:
        return "file could not be opened or written";
    case CHUNK_ERROR_NOT_OPEN:
        return "no open file";
    default:
        return "unknown error";
    }
}

CChunkFileError::CChunkFileError(uint32_t code, std::string reason)
    : m_Code(code), m_Reason(std::move(reason))
{
}

CChunkFile::CChunkFile() = default;

CChunkFile::~CChunkFile()
{
    // Abandon rather than Close: Close throws when the output cannot be completed, and an
    // exception leaving a destructor ends the process.
    Abandon();
}

void CChunkFile::Fail(uint32_t code, const std::string& reason) const
{
    throw CChunkFileError(code, reason);
}

// A closed object has a mode of its own, so an operation on it fails here too, before the stream
// pointer is used.
void CChunkFile::RequireMode(int mode, const char* operation) const
{
    if (m_Mode != mode)
        Fail(CHUNK_ERROR_WRONG_MODE, std::string(operation) + " is not allowed in this file mode");
}

// The previous file is closed before the new one is touched, so an error in completing an earlier
// output surfaces here and the new path is not opened. Registered handlers survive the change of
// file; the chunk name does not.
void CChunkFile::Open(const std::string& path, int mode, uint8_t* headerOut)
{
    Close();
    if (mode == CHUNK_MODE_READ)
    {
        auto stream = std::make_unique<CChunkFileReadStream>();
        if (!stream->Open(path))
            Fail(CHUNK_ERROR_BAD_FILE, "cannot open '" + path + "' for reading");
        OpenStream(std::move(stream), mode, headerOut);
    }
    else if (mode == CHUNK_MODE_WRITE)
    {
        auto stream = std::make_unique<CChunkFileWriteStream>();
        if (!stream->Open(path))
            Fail(CHUNK_ERROR_IO, "cannot create '" + path + "' for writing" + WriteFailureReason());
        OpenStream(std::move(stream), mode, headerOut);
    }
    else
    {
        Fail(CHUNK_ERROR_WRONG_MODE, "open mode " + std::to_string(mode) + " is neither read nor write");
    }
    // Set last because OpenStream clears it. Close uses it to name the file when the output fails;
    // for a stream opened directly it stays empty and the message is a general one.
    m_Path = path;
}

void CChunkFile::OpenMemory(const uint8_t* data, size_t size, uint8_t* headerOut)
{
    OpenStream(std::make_unique<CChunkMemoryReadStream>(data, size), CHUNK_MODE_READ, headerOut);
}

// Takes ownership of the stream, then reads or writes the file header at once. On return the
// position is just behind the 24 header bytes, where the first top-level chunk belongs.
void CChunkFile::OpenStream(std::unique_ptr<CChunkStream> stream, int mode, uint8_t* headerOut)
{
    Close();
    if (mode != CHUNK_MODE_READ && mode != CHUNK_MODE_WRITE)
        Fail(CHUNK_ERROR_WRONG_MODE, "open mode " + std::to_string(mode) + " is neither read nor write");
    if (!stream)
        Fail(mode == CHUNK_MODE_READ ? CHUNK_ERROR_BAD_FILE : CHUNK_ERROR_IO, "no stream to open");
    // Stream and mode must be in place before the header is handled: ReadHeader16 and RawWrite
    // work on m_Stream, and Abandon needs it there to discard it after a failure.
    m_Stream = std::move(stream);
    m_Mode = mode;
    m_Path.clear();
    try
    {
        if (mode == CHUNK_MODE_READ)
        {
            ReadHeader16(headerOut);
        }
        else
        {
            // Signature and version fill the first 8 bytes; the other 16 are written as zeros.
            uint8_t header[CHUNK_FILE_HEADER_SIZE] = {};
            StoreU32(header, CHUNK_FILE_SIGNATURE);
            StoreU32(header + 4, CHUNK_FILE_VERSION);
            RawWrite(header, sizeof header);
        }
    }
    catch (...)
    {
        // A bad header or failed write leaves the object closed, as if nothing had been opened,
        // and the caller still gets the original error.
        Abandon();
        throw;
    }
}

void CChunkFile::ReadHeader16(uint8_t* headerOut)
{
    uint8_t header[CHUNK_FILE_HEADER_SIZE];
    // The whole 24-byte header must be there: a shorter file cannot be a complete container, even though
    // only the first 16 bytes are interpreted.
    // A file that is no container at all is most often another kind of input under a wrong name: the
    // reason lists the kinds there are.
    const char* const KINDS =
        "; the inputs known are workspaces (.kwp), scene and compiled files (.vln, .bwf) "
        "and brush levels (.map, told by the extension)";
    const size_t got = m_Stream->Read(header, sizeof header);
    if (got < sizeof header)
        Fail(CHUNK_ERROR_BAD_FILE, "not a scene or compiled file (its header is " + std::to_string(got) +
                                       " bytes, 24 expected)" + KINDS);
    const uint32_t signature = LoadU32(header);
    if (signature != CHUNK_FILE_SIGNATURE)
        Fail(CHUNK_ERROR_BAD_FILE, "not a scene or compiled file (its signature is " + Hex(signature, 8) +
                                       ", not \"KVLN\")" + KINDS);
    const uint32_t version = LoadU32(header + 4);
    // The low 16 bits of the version may vary: 0x02000001 is accepted, 0x02010000 is refused.
    if (version < CHUNK_FILE_VERSION || version > CHUNK_FILE_VERSION_MAX)
        Fail(CHUNK_ERROR_BAD_FILE, "file version " + Hex(version, 8) + " is not supported");
    if (headerOut)
        std::memcpy(headerOut, header, 16);
}

// Every way out passes through Abandon, and it runs before any error is thrown, so the caller can
// reuse the object after catching the exception.
void CChunkFile::Close()
{
    if (m_Mode == CHUNK_MODE_CLOSED)
    {
        Abandon();
        return;
    }
    if (m_Mode == CHUNK_MODE_WRITE)
    {
        if (!m_Stack.empty())
        {
            // The id is copied into text first, because Abandon empties the stack it comes from.
            const std::string id = Hex(m_Stack.back().Header.Id, 4);
            Abandon();
            Fail(CHUNK_ERROR_WRONG_MODE, "closing while chunk " + id + " is still open");
        }
        // Once Finish has published the file nothing may fail any more: the message is built only on failure.
        if (m_Stream->Finish())
        {
            Abandon();
            return;
        }
        const std::string path = std::move(m_Path);
        Abandon();
        Fail(CHUNK_ERROR_IO, (path.empty() ? std::string("writing the output") : "writing '" + path + "'") +
                                 " failed; nothing was written");
    }
    // Reading has nothing to publish, so the result of Finish is not examined.
    m_Stream->Finish();
    Abandon();
}

// Resets the state tied to one file: stream, mode, open chunks, last top-level footer and chunk
// name. The handler table is kept. Since opening also passes through here, SetChunkName has to be
// called after Open, not before.
void CChunkFile::Abandon() noexcept
{
    if (m_Stream)
        m_Stream->Discard();
    m_Stream.reset();
    m_Mode = CHUNK_MODE_CLOSED;
    m_Stack.clear();
    m_TopLevelFooter = -1;
    m_Name.clear();
}

// Doing nothing skips the chunk with all its children, because NextChunk finds the next sibling
// from the chunk's footer and not from the current position.
void CChunkFile::OnUnknownChunk(const ChunkHeader&, void*)
{
    RequireMode(CHUNK_MODE_READ, "OnUnknownChunk");
}

// Keeps at most one entry per id: a second registration overwrites the first in place. The user
// pointer is stored as given and not owned, so it must stay valid for as long as chunks can be
// dispatched.
bool CChunkFile::RegisterHandler(uint16_t id, ChunkHandler handler, void* user)
{
    for (HandlerEntry& entry : m_Handlers)
    {
        if (entry.Id == id)
        {
            entry.Handler = handler;
            entry.User = user;
            return true;
        }
    }
    try
    {
        m_Handlers.push_back({id, handler, user});
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

int64_t CChunkFile::Position() const
{
    return m_Stream ? m_Stream->Tell() : 0;
}

void CChunkFile::SeekTo(int64_t position)
{
    if (!m_Stream->Seek(position))
        Fail(CHUNK_ERROR_STRUCTURE, "cannot seek to offset " + std::to_string(position));
}

// Where the current level stops: the file size at the top, otherwise the footer position of the
// innermost open chunk. The answer changes with each push and pop, so NextChunk must ask at the
// right moment.
int64_t CChunkFile::LevelEnd() const
{
    if (m_Stack.empty())
        return m_Stream->Size();
    const OpenChunk& parent = m_Stack.back();
    return parent.DataStart() + parent.Header.Length;
}

// Validates the header completely before pushing it, so each entry on the stack is known to fit,
// footer included, inside its parent or the file. LevelEnd and BytesLeft rely on that.
void CChunkFile::ReadChunkHeader(int64_t position, int64_t limit)
{
    // "HEAD" has been read at position; the rest of the header must lie before limit.
    uint8_t fixed[11];
    // 15 is the 4 signature bytes already read plus the 11 read here; the name comes on top.
    if (limit - position < 15 || m_Stream->Read(fixed, sizeof fixed) != sizeof fixed)
        Fail(CHUNK_ERROR_STRUCTURE, "chunk header at offset " + std::to_string(position) + " is cut off");
    ChunkHeader header;
    header.Id = static_cast<uint16_t>(fixed[0] | (fixed[1] << 8));
    header.Length = LoadU32(fixed + 2);
    header.ChildOffset = LoadU32(fixed + 6);
    const uint8_t nameLength = fixed[10];
    if (limit - position < 15 + nameLength)
        Fail(CHUNK_ERROR_STRUCTURE, "name of " + ChunkLabel(header.Id, position) + " is cut off");
    header.Name.resize(nameLength);
    if (nameLength > 0 && m_Stream->Read(header.Name.data(), nameLength) != nameLength)
        Fail(CHUNK_ERROR_STRUCTURE, "name of " + ChunkLabel(header.Id, position) + " is cut off");
    // Equality is allowed and means the chunk has no children.
    if (header.ChildOffset > header.Length)
        Fail(CHUNK_ERROR_STRUCTURE, ChunkLabel(header.Id, position) + " has child offset " +
                                        std::to_string(header.ChildOffset) + " beyond its length " +
                                        std::to_string(header.Length));
    // Signed, because it can drop below zero: with limit 60, position 24 and a 20-byte name it is
    // 60 - 24 - 35 - 6 = -5, and then even a length of 0 is refused. An unnamed chunk at 24 in a
    // 100-byte file may claim up to 55 bytes.
    const int64_t room = limit - position - header.Size() - CHUNK_FOOTER_SIZE;
    if (static_cast<int64_t>(header.Length) > room)
        Fail(CHUNK_ERROR_STRUCTURE, ChunkLabel(header.Id, position) + " claims " +
                                        std::to_string(header.Length) + " bytes but " +
                                        (m_Stack.empty() ? "the file has " : "its parent has ") +
                                        std::to_string(std::max<int64_t>(room, 0)) + " left");
    // Tested before the push, so 256 open chunks are accepted and the 257th is refused.
    if (m_Stack.size() >= CHUNK_MAX_DEPTH)
        Fail(CHUNK_ERROR_MEMORY, "chunks nested deeper than " + std::to_string(CHUNK_MAX_DEPTH) + " levels");
    OpenChunk entry;
    entry.Header = std::move(header);
    entry.Position = position;
    m_Stack.push_back(std::move(entry));
}

// Moves the walk one step. With first set it enters the children of the top chunk, or the top
// level, and pushes the first chunk found. Otherwise it leaves the top chunk through its footer
// and pushes the sibling, if there is one. On false nothing was pushed, so after a finished level
// the stack is as it was before that level was entered.
bool CChunkFile::NextChunk(bool first)
{
    int64_t position = 0;
    if (first)
    {
        if (!m_Stack.empty())
        {
            const OpenChunk& parent = m_Stack.back();
            if (parent.Header.ChildOffset == parent.Header.Length)
                return false;
            position = parent.DataStart() + parent.Header.ChildOffset;
        }
        else
        {
            position = CHUNK_FILE_HEADER_SIZE;
        }
        SeekTo(position);
        // An empty level: whatever is at the first child position is not a chunk header. One to three bytes
        // cannot be anything but a header cut off.
        const int64_t room = LevelEnd() - position;
        if (room <= 0)
            return false;
        uint8_t signature[4];
        if (room < 4 || m_Stream->Read(signature, 4) != 4)
            Fail(CHUNK_ERROR_STRUCTURE, "chunk header at offset " + std::to_string(position) + " is cut off");
        if (std::memcmp(signature, kHead, 4) != 0)
        {
            SeekTo(position);
            return false;
        }
        ReadChunkHeader(position, LevelEnd());
        return true;
    }

    // A copy, since the entry is popped below while its position is still needed.
    const OpenChunk current = m_Stack.back();
    const int64_t footer = current.DataStart() + current.Header.Length;
    // The footer is located from the header alone, so a handler may stop anywhere in its data, or
    // read none of it, without upsetting the walk.
    SeekTo(footer);
    uint8_t bytes[CHUNK_FOOTER_SIZE];
    if (m_Stream->Read(bytes, sizeof bytes) != sizeof bytes || std::memcmp(bytes, kFoot, 4) != 0)
        Fail(CHUNK_ERROR_STRUCTURE, "footer of " + ChunkLabel(current.Header.Id, current.Position) +
                                        " missing at offset " + std::to_string(footer));
    // Popped before LevelEnd is asked again: the sibling has to fit in the parent, not in the
    // chunk just left.
    m_Stack.pop_back();
    const uint16_t flag = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
    // Any other flag value is taken to announce a sibling, and the signature check below then
    // demands one.
    if (flag == CHUNK_FOOTER_LAST)
        return false;
    position = footer + CHUNK_FOOTER_SIZE;
    uint8_t signature[4];
    if (LevelEnd() - position < 4 || m_Stream->Read(signature, 4) != 4 ||
        std::memcmp(signature, kHead, 4) != 0)
        Fail(CHUNK_ERROR_STRUCTURE, "chunk header expected at offset " + std::to_string(position) +
                                        " after a footer that announces a sibling");
    ReadChunkHeader(position, LevelEnd());
    return true;
}

// Recursion happens through the handlers: one that calls this again walks the children of its own
// chunk, which is on top of the stack while it runs. If a handler throws, the open chunks stay on
// the stack until the file is closed or abandoned.
void CChunkFile::ProcessChunks(void* context)
{
    if (!m_Stream)
        Fail(CHUNK_ERROR_NOT_OPEN, "no file is open");
    RequireMode(CHUNK_MODE_READ, "ProcessChunks");
    for (bool more = NextChunk(true); more; more = NextChunk(false))
    {
        const ChunkHeader header = m_Stack.back().Header; // handlers may push and pop below it
        SeekTo(m_Stack.back().DataStart());
        // Skips a named chunk and everything in it unless its name is the current one. With the
        // name "b" set, a custom chunk named "a" is passed over, an unnamed chunk is dispatched,
        // and an entity chunk is dispatched whatever its name.
        if (!header.Name.empty() && header.Id != CHUNK_ID_ENTITY && header.Name != m_Name)
            continue;
        const HandlerEntry* entry = nullptr;
        for (const HandlerEntry& candidate : m_Handlers)
            if (candidate.Id == header.Id)
                entry = &candidate;
        if (entry)
            entry->Handler(entry->User, header, context);
        else
            OnUnknownChunk(header, context);
    }
}

uint64_t CChunkFile::BytesLeft() const
{
    if (!m_Stream || m_Mode != CHUNK_MODE_READ)
        return 0;
    // Inside a chunk the own data ends where the first child starts, not at the footer. Once the
    // children have been walked the position lies beyond that end, so the result is 0 and not a
    // wrapped negative number.
    const int64_t end =
        m_Stack.empty() ? m_Stream->Size() : m_Stack.back().DataStart() + m_Stack.back().Header.ChildOffset;
    const int64_t left = end - m_Stream->Tell();
    return left > 0 ? static_cast<uint64_t>(left) : 0;
}

size_t CChunkFile::ReadBytes(void* buffer, size_t n)
{
    RequireMode(CHUNK_MODE_READ, "ReadBytes");
    const size_t count = static_cast<size_t>(std::min<uint64_t>(n, BytesLeft()));
    if (count == 0)
        return 0;
    return m_Stream->Read(buffer, count);
}

// On failure the bytes that were available have already been copied and consumed; the exception is
// the sign that the buffer is incomplete.
void CChunkFile::ReadExact(void* buffer, size_t n)
{
    if (ReadBytes(buffer, n) != n)
    {
        const std::string where = m_Stack.empty()
                                      ? std::string("the file")
                                      : ChunkLabel(m_Stack.back().Header.Id, m_Stack.back().Position);
        Fail(CHUNK_ERROR_STRUCTURE, "record runs past the end of the data of " + where);
    }
}

void CChunkFile::Skip(uint64_t n)
{
    RequireMode(CHUNK_MODE_READ, "Skip");
    // Checked before the cast below: a count that passes is no larger than the data left, so it
    // cannot turn negative as a signed offset.
    if (n > BytesLeft())
    {
        const std::string where = m_Stack.empty()
                                      ? std::string("the file")
                                      : ChunkLabel(m_Stack.back().Header.Id, m_Stack.back().Position);
        Fail(CHUNK_ERROR_STRUCTURE, "record runs past the end of the data of " + where);
    }
    SeekTo(m_Stream->Tell() + static_cast<int64_t>(n));
}

// Dividing avoids the overflow a multiplication could hit. With 100 bytes left and 12-byte records
// 100 / 12 is 8, so 8 records pass and 9 are refused. A record size of 0 disables the check and
// keeps the division valid.
void CChunkFile::RequireRecords(uint64_t count, uint64_t recordSize, const char* what) const
{
    const uint64_t left = BytesLeft();
    // count * recordSize > left, without overflow.
    if (recordSize > 0 && count > left / recordSize)
        Fail(CHUNK_ERROR_MEMORY, std::to_string(count) + " " + what + " need at least " +
                                     (count > UINT64_MAX / recordSize ? std::string("more")
                                                                      : std::to_string(count * recordSize)) +
                                     " bytes but only " + std::to_string(left) + " remain");
}

uint8_t CChunkFile::ReadU8()
{
    uint8_t b;
    ReadExact(&b, 1);
    return b;
}

uint16_t CChunkFile::ReadU16()
{
    uint8_t b[2];
    ReadExact(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

int16_t CChunkFile::ReadI16()
{
    return static_cast<int16_t>(ReadU16());
}

uint32_t CChunkFile::ReadU32()
{
    uint8_t b[4];
    ReadExact(b, 4);
    return LoadU32(b);
}

int32_t CChunkFile::ReadI32()
{
    return static_cast<int32_t>(ReadU32());
}

// Copies the bit pattern instead of converting the number; memcpy does this without breaking the
// aliasing rules.
float CChunkFile::ReadF32()
{
    const uint32_t bits = ReadU32();
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Offsets are relative to the file, not the chunk, and are not held to the current chunk's bounds.
// An origin other than CUR or END counts from the start of the file.
void CChunkFile::Seek(int64_t offset, int origin)
{
    if (!m_Stream)
        Fail(CHUNK_ERROR_NOT_OPEN, "no file is open");
    int64_t base = 0;
    if (origin == CHUNK_SEEK_CUR)
        base = m_Stream->Tell();
    else if (origin == CHUNK_SEEK_END)
        base = m_Stream->Size();
    SeekTo(base + offset);
}

// Common path for the file header, chunk headers, footers, patches and the checked payload writes.
// The limit applies to the end of the write, so a file may reach exactly INT32_MAX bytes through
// it.
void CChunkFile::RawWrite(const void* buffer, size_t n)
{
    if (n == 0)
        return;
    if (m_Stream->Tell() + static_cast<int64_t>(n) > INT32_MAX)
        Fail(CHUNK_ERROR_IO, "output would exceed 2 GB");
    if (m_Stream->Write(buffer, n) != n)
        Fail(CHUNK_ERROR_IO, "short write at offset " + std::to_string(m_Stream->Tell()));
}

// Hands a short count back to the caller instead of throwing, unlike WriteExact.
size_t CChunkFile::WriteBytes(const void* buffer, size_t n)
{
    RequireMode(CHUNK_MODE_WRITE, "WriteBytes");
    if (n == 0)
        return 0;
    return m_Stream->Write(buffer, n);
}

void CChunkFile::WriteExact(const void* buffer, size_t n)
{
    RequireMode(CHUNK_MODE_WRITE, "WriteExact");
    RawWrite(buffer, n);
}

void CChunkFile::WriteU8(uint8_t value)
{
    WriteExact(&value, 1);
}

void CChunkFile::WriteU16(uint16_t value)
{
    const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    WriteExact(b, 2);
}

void CChunkFile::WriteI16(int16_t value)
{
    WriteU16(static_cast<uint16_t>(value));
}

void CChunkFile::WriteU32(uint32_t value)
{
    uint8_t b[4];
    StoreU32(b, value);
    WriteExact(b, 4);
}

void CChunkFile::WriteI32(int32_t value)
{
    WriteU32(static_cast<uint32_t>(value));
}

void CChunkFile::WriteF32(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    WriteU32(bits);
}

// The name serves both directions: BeginChunk stamps it on custom and entity chunks, ProcessChunks
// filters by it. It stays in force until changed or the file is closed.
void CChunkFile::SetChunkName(const char* bytes, size_t length)
{
    // The header stores the name length in one byte, so 255 is the most it can express.
    length = std::min<size_t>(length, 255);
    if (length == 0 || !bytes)
        m_Name.clear();
    else
        m_Name.assign(bytes, length);
}

// Writes a provisional header that EndChunk completes. A chunk's own data must be written before
// its first child begins, since that moment fixes where the own data ends.
void CChunkFile::BeginChunk(uint16_t id)
{
    RequireMode(CHUNK_MODE_WRITE, "BeginChunk");
    if (id < 2)
        Fail(CHUNK_ERROR_BAD_ID, "chunk id " + std::to_string(id) + " cannot be written");
    OpenChunk entry;
    entry.Position = m_Stream->Tell();
    entry.Header.Id = id;
    entry.Header.Length = 0;
    // Marks "no child yet", in memory and in the file until EndChunk patches it. No offset inside
    // a 2 GB file can equal it.
    entry.Header.ChildOffset = 0xFFFFFFFFu;
    if (IsCustomChunkId(id) || id == CHUNK_ID_ENTITY)
        entry.Header.Name = m_Name;

    uint8_t fixed[15];
    std::memcpy(fixed, kHead, 4);
    fixed[4] = static_cast<uint8_t>(id);
    fixed[5] = static_cast<uint8_t>(id >> 8);
    StoreU32(fixed + 6, entry.Header.Length);
    StoreU32(fixed + 10, entry.Header.ChildOffset);
    fixed[14] = static_cast<uint8_t>(entry.Header.Name.size());
    RawWrite(fixed, sizeof fixed);
    RawWrite(entry.Header.Name.data(), entry.Header.Name.size());

    // True for the first child only; later siblings leave the offset alone. An unnamed parent at
    // 24 has its data at 39, so after 10 bytes of own data the child starts at 49 and the offset
    // becomes 10.
    if (!m_Stack.empty() && m_Stack.back().Header.ChildOffset == 0xFFFFFFFFu)
    {
        OpenChunk& parent = m_Stack.back();
        parent.Header.ChildOffset = static_cast<uint32_t>(entry.Position - parent.DataStart());
    }
    try
    {
        m_Stack.push_back(std::move(entry));
    }
    catch (const std::bad_alloc&)
    {
        Fail(CHUNK_ERROR_MEMORY, "out of memory for the chunk stack");
    }
}

// Works in a fixed order: patch this header, patch the previous sibling's footer, then return to
// the end and write the new footer.
void CChunkFile::EndChunk()
{
    RequireMode(CHUNK_MODE_WRITE, "EndChunk");
    if (m_Stack.empty())
        Fail(CHUNK_ERROR_WRONG_MODE, "EndChunk without an open chunk");
    OpenChunk& chunk = m_Stack.back();
    const int64_t footer = m_Stream->Tell();
    // Counts children with their headers and footers. If the parent at 24 with 10 bytes of own
    // data holds one unnamed child with 4 bytes, the child's footer is at 68, the parent's at 74,
    // and the parent's length is 74 - 39 = 35.
    const uint32_t length = static_cast<uint32_t>(footer - chunk.DataStart());
    chunk.Header.Length = length;
    // Without children the offset equals the length, which NextChunk reads as an empty level.
    if (chunk.Header.ChildOffset == 0xFFFFFFFFu)
        chunk.Header.ChildOffset = length;

    uint8_t sizes[8];
    StoreU32(sizes, chunk.Header.Length);
    StoreU32(sizes + 4, chunk.Header.ChildOffset);
    // The length field follows the 4 signature bytes and the 2 id bytes; the child offset comes
    // right after it, so one 8-byte write covers both.
    SeekTo(chunk.Position + 6);
    RawWrite(sizes, sizeof sizes);

    // The last footer on this level, kept by the parent or, at the top level, by the file object.
    // The reference stays valid through pop_back, which removes just the entry above it.
    int64_t& previous = m_Stack.size() >= 2 ? m_Stack[m_Stack.size() - 2].LastChildFooter : m_TopLevelFooter;
    if (previous >= 0)
    {
        const uint8_t more[2] = {static_cast<uint8_t>(CHUNK_FOOTER_MORE),
                                 static_cast<uint8_t>(CHUNK_FOOTER_MORE >> 8)};
        // Each footer is first written as the last of its level and changed here once another
        // sibling ends. The flag sits behind the 4 bytes of "FOOT".
        SeekTo(previous + 4);
        RawWrite(more, sizeof more);
    }

    // The patches moved the position back; without this the footer would overwrite earlier data.
    SeekTo(footer);
    const uint8_t last[CHUNK_FOOTER_SIZE] = {'F',
                                             'O',
                                             'O',
                                             'T',
                                             static_cast<uint8_t>(CHUNK_FOOTER_LAST),
                                             static_cast<uint8_t>(CHUNK_FOOTER_LAST >> 8)};
    RawWrite(last, sizeof last);
    previous = footer;
    m_Stack.pop_back();
}
