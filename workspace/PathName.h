#pragma once

#include <string>

// A path string with the split and relative/absolute conversions the workspace file needs.
//
// Both '\' and '/' count as separators, so workspaces written on Windows still resolve; results
// are written with '/'. Case is kept everywhere: on a case-sensitive file system lower-casing a
// path loses the file.
class CPathName
{
public:
    explicit CPathName(std::string path) : m_Path(std::move(path)) {}

    const std::string& GetPath() const { return m_Path; }

    // The path up to and including its last separator; empty when the path holds none.
    std::string GetDirectory() const;

    // The path after its last separator; the whole path when it holds none.
    std::string GetFileName() const;

    // The full, lexically normalised path of this path taken relative to baseDirectory.
    // Leading and trailing white space is ignored, '\' is read as '/', doubled separators collapse.
    // An absolute path is only normalised. A relative (or empty) base is taken against the
    // current directory, which is read but never changed. Returns an empty string when the
    // current directory cannot be read.
    std::string MakeAbsolute(const std::string& baseDirectory) const;

    // This absolute path expressed relative to baseDirectory (normally a GetDirectory() result,
    // ending in a separator), e.g. "a.vln", "../scenes/a.vln". When the two do not start with the
    // same character (one relative, one absolute) the path is returned as it is, with '/' separators.
    std::string MakeRelative(const std::string& baseDirectory) const;

private:
    std::string m_Path;
};
