#pragma once

// A small tmpfs mounted on a fresh folder for the length of a test, to see what a full disk does.
// Mounting needs privileges that a CI container may lack; the test then skips with the reason.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mount.h>

class SmallTmpfs {
public:
    explicit SmallTmpfs(size_t bytes)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tmpfs-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            m_problem = std::strerror(errno);
            return;
        }
        m_path = pattern;
        std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) != 0)
            m_problem = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        else
            m_mounted = true;
    }
    ~SmallTmpfs()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
        if (!m_path.empty())
            std::filesystem::remove_all(m_path);
    }
    bool mounted() const { return m_mounted; }
    const std::string& problem() const { return m_problem; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    // Fills what is left of the file system with one file, so the next write that needs a new
    // page fails with ENOSPC.
    void fill()
    {
        std::ofstream filler(*this / "filler", std::ios::binary);
        std::string block(4096, 'f');
        while (filler.write(block.data(), std::streamsize(block.size())))
            filler.flush();
    }

private:
    std::string m_path;
    std::string m_problem;
    bool m_mounted = false;
};
