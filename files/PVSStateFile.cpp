/*
 * Saves finished visibility rows to a checksummed file and loads them back for a matching key.
 * Writing streams the header, bitmap and rows through one hashing writer into a temporary file,
 * which replaces the target only after a successful close. Reading loads the whole file, then
 * checks sizes, checksum and key in that order before it hands out any row. Both sides rely on the
 * same word order, so a change to one needs the same change in the other and a new version number.
 */
#include "files/PVSStateFile.h"

#include "files/AtomicFile.h"

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

// Words go between memory and file without byte swapping, so the host's order is the file's order.
static_assert(std::endian::native == std::endian::little, "state files are little-endian words");

namespace
{

constexpr uint64_t MAGIC = 0x31534456504E524Bull; // "KRNPVDS1"
constexpr uint64_t VERSION = 1;
constexpr size_t HEADER_WORDS = 7;

// Writes words to the file and into the checksum.
struct CHashedWriter
{
    std::FILE* File;
    CWordHash Hash;
    // Stays false after the first short write, and later writes are skipped, so one check at the
    // end covers them all.
    bool Ok = true;

    void Put(const uint64_t* words, size_t count)
    {
        Hash.Add(words, count);
        Ok = Ok && std::fwrite(words, sizeof(uint64_t), count, File) == count;
    }
    void Put(uint64_t word) { Put(&word, 1); }
};

std::string SystemReason(int code)
{
    return code != 0 ? std::string(": ") + std::strerror(code) : std::string();
}

} // namespace

bool WritePVSStateFile(const std::string& path, const PVSStateKey& key, const PVSStateRows& rows,
                       std::string& why)
{
    why.clear();
    TempFile temp;
    if (!OpenTempBeside(path, temp))
    {
        why = WriteFailureReason();
        return false;
    }
    // Cleared so that a failure below does not report a stale code from an earlier call.
    errno = 0;
    CHashedWriter out{temp.File, {}};
    const uint64_t header[HEADER_WORDS] = {
        MAGIC, VERSION, key.Level, key.Options, key.Entries, key.Words, uint64_t{rows.size()}};
    out.Put(header, HEADER_WORDS);
    std::vector<uint64_t> finished((key.Entries + 63) / 64, 0);
    // Each entry must be below key.Entries, or this writes past the bitmap. Entry 70 sets bit 6 of
    // word 1.
    for (const auto& [entry, row] : rows)
        finished[static_cast<size_t>(entry) / 64] |= uint64_t{1} << (entry % 64);
    out.Put(finished.data(), finished.size());
    // Rows carry no index of their own: the reader pairs them with the bitmap's rising bits, so
    // `rows` must be sorted and free of duplicates.
    for (const auto& [entry, row] : rows)
        out.Put(row, key.Words);
    // The hash value is taken before Put adds this word, so the checksum does not cover itself.
    out.Put(out.Hash.Value());
    bool ok = out.Ok && std::fflush(temp.File) == 0;
    // fclose stands first so that it runs even when a write has failed; it can also report a late
    // write error.
    ok = std::fclose(temp.File) == 0 && ok;
    temp.File = nullptr;
    if (!ok)
        why = SystemReason(errno);
    else
    {
        std::error_code error;
        std::filesystem::rename(temp.Path, path, error);
        ok = !error;
        if (!ok)
            why = ": " + error.message();
    }
    if (ok)
        ForgetTemp(temp);
    else
        RemoveTemp(temp);
    return ok;
}

PVSStateReadResult ReadPVSStateFile(const std::string& path, const PVSStateKey& key,
                                    std::vector<int32_t>& entries, std::vector<uint64_t>& rows,
                                    std::string& why)
{
    entries.clear();
    rows.clear();
    std::error_code error;
    if (!std::filesystem::exists(path, error))
    {
        why = "there is no such file";
        return PVS_STATE_MISSING;
    }
    const uintmax_t bytes = std::filesystem::file_size(path, error);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (error || !file)
    {
        why = "it cannot be read" + SystemReason(errno);
        return PVS_STATE_DAMAGED;
    }
    auto damaged = [&](const char* reason)
    {
        why = reason;
        entries.clear();
        rows.clear();
        return PVS_STATE_DAMAGED;
    };
    // The minimum is a header and a checksum, 64 bytes, which keeps the subtraction for
    // `available` from wrapping.
    if (bytes % sizeof(uint64_t) != 0 || bytes < (HEADER_WORDS + 1) * sizeof(uint64_t))
        return damaged("it is truncated or not a state file");
    std::vector<uint64_t> words(static_cast<size_t>(bytes / sizeof(uint64_t)));
    if (std::fread(words.data(), sizeof(uint64_t), words.size(), file.get()) != words.size())
        return damaged("it cannot be read");
    if (words[0] != MAGIC)
        return damaged("it is not a PVS state file");
    if (words[1] != VERSION)
        return damaged("it is of another version");
    const uint64_t count = words[4], width = words[5], finished = words[6];
    const uint64_t bitmap = (count + 63) / 64;
    // Sizes first, in words: a damaged count must not make the sum wrap.
    const uint64_t available = words.size() - HEADER_WORDS - 1;
    // Dividing avoids overflow in finished * width, and width 0 is kept out of the division. With
    // count 100, width 2 and 3 finished, the bitmap takes 2 words and the rows 6, so available
    // must be 8.
    if (count > INT32_MAX || bitmap > available || finished > count ||
        (width != 0 && finished > (available - bitmap) / width) || bitmap + finished * width != available)
        return damaged("it is truncated");
    CWordHash hash;
    hash.Add(words.data(), words.size() - 1);
    if (hash.Value() != words.back())
        return damaged("its checksum does not match (the file is damaged)");
    // Compared after the checksum, so a mismatch means a different level and not damaged words.
    if (words[2] != key.Level || count != key.Entries || width != key.Words)
    {
        why = "it was written for another level (the compiled geometry or portals differ)";
        return PVS_STATE_OTHER_LEVEL;
    }
    if (words[3] != key.Options)
    {
        why = "it was written with other PVS options";
        return PVS_STATE_OTHER_OPTIONS;
    }
    const uint64_t* bits = words.data() + HEADER_WORDS;
    for (uint64_t e = 0; e < count; ++e)
        if (bits[e / 64] >> (e % 64) & 1)
            entries.push_back(static_cast<int32_t>(e));
    if (entries.size() != finished)
        return damaged("its count of finished entries does not match");
    // The rows in place of the words they were read into: no second copy of a large file.
    words.pop_back();
    // Drops the header and bitmap, which invalidates `bits`; the entries must be collected before
    // this. What remains is the row of entries[i] at i * key.Words.
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(HEADER_WORDS + bitmap));
    rows = std::move(words);
    return PVS_STATE_READ;
}
