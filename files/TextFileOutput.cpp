#include "files/TextFileOutput.h"

#include "files/AtomicFile.h"

#include <charconv>

bool WriteTextFile(const std::string& path, std::string_view text)
{
    return WriteFileAtomically(path, text);
}

std::string FormatFloat(float value)
{
    if (value == 0.0f)
        return "0"; // also for -0, which editors would print oddly
    // Fixed notation: editors' readers do not all accept exponents. 128 characters hold any float.
    char buffer[128];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}
