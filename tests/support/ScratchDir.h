#pragma once

#include <filesystem>
#include <string>

// A fresh, empty directory under the system's temporary directory, removed with everything in
// it when the object goes away. Each instance gets its own directory, so tests may run in parallel.
class CScratchDir
{
public:
    CScratchDir();
    ~CScratchDir();
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }
    // The path of name inside the directory, as a string.
    std::string File(const std::string& name) const { return (m_Path / name).string(); }

    // Writes bytes to name (creating parent directories) and returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const;
    // The whole content of a file, or an empty string when it cannot be read.
    static std::string Read(const std::string& path);

private:
    std::filesystem::path m_Path;
};
