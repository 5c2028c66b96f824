#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Builds one JSON object as text, members in the order they are added. Enough for the command's
// event lines and summaries; strings are escaped (control characters as \u00XX, bytes above
// 0x7F passed through).
class CJsonObject
{
public:
    CJsonObject& Add(std::string_view key, std::string_view value);
    CJsonObject& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
    CJsonObject& Add(std::string_view key, int64_t value);
    CJsonObject& Add(std::string_view key, int32_t value) { return Add(key, static_cast<int64_t>(value)); }
    CJsonObject& Add(std::string_view key, uint32_t value) { return Add(key, static_cast<int64_t>(value)); }
    CJsonObject& Add(std::string_view key, double value);
    CJsonObject& Add(std::string_view key, bool value);
    // value must already be JSON (an object or array built elsewhere).
    CJsonObject& AddRaw(std::string_view key, std::string_view json);

    // The object, "{...}", on one line.
    std::string Str() const { return "{" + m_Members + "}"; }

private:
    void Key(std::string_view key);
    std::string m_Members;
};

// value as a JSON string literal, quotes included.
std::string JsonString(std::string_view value);
