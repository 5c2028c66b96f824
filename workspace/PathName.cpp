// Relative paths follow a simple character walk over the two prepared strings: the common
// prefix, then one "../" per directory level of the base that lies beyond it. The walk compares
// whole strings rather than path components, so the prefix is cut back to the last separator
// before it is used ("/levels/ws/" and "/levels/wsx/a" share "/levels/", not "/levels/ws").
#include "workspace/PathName.h"

#include <filesystem>
#include <system_error>

namespace
{

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

std::string::size_type LastSeparator(const std::string& path)
{
    return path.find_last_of("\\/");
}

// Trimmed, '\' turned into '/', doubled separators collapsed.
std::string Prepare(const std::string& path)
{
    const char* blanks = " \t\r\n\v\f";
    const auto first = path.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    const auto last = path.find_last_not_of(blanks);
    std::string result;
    result.reserve(last - first + 1);
    for (auto i = first; i <= last; ++i)
    {
        const char c = IsSeparator(path[i]) ? '/' : path[i];
        if (c == '/' && !result.empty() && result.back() == '/')
            continue;
        result += c;
    }
    return result;
}

} // namespace

std::string CPathName::GetDirectory() const
{
    const auto pos = LastSeparator(m_Path);
    if (pos == std::string::npos)
        return {};
    return m_Path.substr(0, pos + 1);
}

std::string CPathName::GetFileName() const
{
    const auto pos = LastSeparator(m_Path);
    if (pos == std::string::npos)
        return m_Path;
    return m_Path.substr(pos + 1);
}

std::string CPathName::MakeAbsolute(const std::string& baseDirectory) const
{
    namespace fs = std::filesystem;
    const fs::path path(Prepare(m_Path));
    if (path.is_absolute())
        return path.lexically_normal().string();

    fs::path base(Prepare(baseDirectory));
    if (!base.is_absolute())
    {
        std::error_code error;
        const fs::path current = fs::current_path(error);
        if (error)
            return {};
        base = current / base;
    }
    return (base / path).lexically_normal().string();
}

std::string CPathName::MakeRelative(const std::string& baseDirectory) const
{
    const std::string p = Prepare(m_Path);
    const std::string b = Prepare(baseDirectory);
    if (p.empty() || b.empty() || p[0] != b[0])
        return p;

    std::string::size_type i = 0;
    while (i < p.size() && i < b.size() && p[i] == b[i])
        ++i;

    if (i == b.size() && ((i < p.size() && p[i] == '/') || p[i - 1] == '/'))
        return p.substr(i < p.size() && p[i] == '/' ? i + 1 : i);

    int levels = 1;
    for (auto k = i; k + 1 < b.size(); ++k)
    {
        if (b[k] == '/')
            ++levels;
    }
    const auto cut = p.rfind('/', i - 1);
    i = (cut == std::string::npos) ? 0 : cut + 1;

    std::string result;
    for (int level = 0; level < levels; ++level)
        result += "../";
    return result + p.substr(i);
}
