#pragma once

// The state file of a long full PVS: the final rows of the entries it finished, so that a stopped run
// can go on where it left off. It is only worth anything for the level and options it was written for,
// so it carries a key of both, and a checksum of the whole file: a file that does not match is refused
// with the reason, never half used.
//
// Layout, 64-bit little-endian words: the magic, the version, the level key, the options key, the entry
// count, the words of a row, the count of finished entries; a bitmap of the finished entries (bit e of
// word e / 64); their rows, by rising entry; the checksum of every word before it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A running hash of 64-bit words, for the keys and the checksum (not for security: it only has to tell
// another level or a damaged file from the right one).
class CWordHash
{
public:
    void Add(uint64_t word)
    {
        m_Value = (m_Value ^ word) * 0x9E3779B97F4A7C15ull;
        m_Value ^= m_Value >> 29;
    }
    void Add(const uint64_t* words, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            Add(words[i]);
    }
    uint64_t Value() const { return m_Value; }

private:
    uint64_t m_Value = 0xCBF29CE484222325ull;
};

// What a state file must match to be used.
struct PVSStateKey
{
    uint64_t Level = 0;   // the geometry and portals the flow works on, and its might-see rows
    uint64_t Options = 0; // every option that changes the final rows
    uint64_t Entries = 0; // portal directions
    uint64_t Words = 0;   // 64-bit words of a row
};

// Finished entries with their rows (Key.Words words each), by rising entry.
using PVSStateRows = std::vector<std::pair<int32_t, const uint64_t*>>;

// Writes the state through a temporary file beside path, renamed into place once complete (also after a
// stop signal: this is the file a stop keeps). False with why (": No space left on device") otherwise,
// leaving path as it was.
bool WritePVSStateFile(const std::string& path, const PVSStateKey& key, const PVSStateRows& rows,
                       std::string& why);

enum PVSStateReadResult
{
    PVS_STATE_READ,          // rows filled
    PVS_STATE_MISSING,       // no file there
    PVS_STATE_DAMAGED,       // not a state file, truncated or corrupt
    PVS_STATE_OTHER_LEVEL,   // written for other geometry or portals
    PVS_STATE_OTHER_OPTIONS, // written with options that give other rows
};

// The finished entries of a state file that matches key: entries (rising) and their rows, key.Words words
// each, one after the other. Otherwise nothing is filled and why says what is wrong.
PVSStateReadResult ReadPVSStateFile(const std::string& path, const PVSStateKey& key,
                                    std::vector<int32_t>& entries, std::vector<uint64_t>& rows,
                                    std::string& why);
