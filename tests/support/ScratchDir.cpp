/*
 * The constructor claims a new directory, Write and Read move unconverted bytes in and out of
 * files, and the destructor deletes the whole tree.
 */
#include "tests/support/ScratchDir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

CScratchDir::CScratchDir()
{
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
    for (;;)
    {
        std::ostringstream name;
        name << "kestrin-test-" << stamp << '-' << thread << '-' << counter++;
        m_Path = std::filesystem::temp_directory_path() / name.str();
        // The result is false when the directory already exists, so the loop tries again with the
        // next counter value. Other failures throw and leave the constructor.
        if (std::filesystem::create_directory(m_Path))
            break;
    }
}

CScratchDir::~CScratchDir()
{
    // With an error_code, remove_all reports a filesystem error instead of throwing it out of the
    // destructor; a file that cannot be deleted may then stay behind.
    std::error_code error;
    std::filesystem::remove_all(m_Path, error);
}

std::string CScratchDir::Write(const std::string& name, const std::string& bytes) const
{
    const std::filesystem::path path = m_Path / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

std::string CScratchDir::Read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}
