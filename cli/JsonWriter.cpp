/*
 * Assembles a JSON object as a growing string of members, without a document tree. Each Add writes
 * the key through Key and then its value, so the two calls belong together. Keys are not checked
 * for duplicates.
 */
#include "cli/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>

std::string JsonString(std::string_view value)
{
    std::string out = "\"";
    for (const char c : value)
    {
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
            {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            }
            else
            {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

void CJsonObject::Key(std::string_view key)
{
    // The comma goes before each member but the first, so Str needs no trimming.
    if (!m_Members.empty())
        m_Members += ',';
    m_Members += JsonString(key);
    m_Members += ':';
}

CJsonObject& CJsonObject::Add(std::string_view key, std::string_view value)
{
    Key(key);
    m_Members += JsonString(value);
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, int64_t value)
{
    Key(key);
    m_Members += std::to_string(value);
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, double value)
{
    Key(key);
    // JSON has no infinity or NaN.
    if (!std::isfinite(value))
    {
        m_Members += "null";
        return *this;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    // to_chars writes no terminator, so the end comes from result.ptr; 12345.678 is stored as
    // 12345.7.
    m_Members.append(buffer, result.ptr);
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, bool value)
{
    Key(key);
    m_Members += value ? "true" : "false";
    return *this;
}

CJsonObject& CJsonObject::AddRaw(std::string_view key, std::string_view json)
{
    Key(key);
    // Inserted unescaped and unchecked, so malformed text would spoil the whole object.
    m_Members += json;
    return *this;
}
