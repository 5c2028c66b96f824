// Feeds arbitrary bytes to the brush level import exactly as a file load does, without texture look-ups.
#include "files/MapFile.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMapFile file;
    file.LoadFromMemory(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
