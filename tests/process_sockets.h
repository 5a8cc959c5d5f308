#pragma once
#include <filesystem>
#include <string>

// Sockets this process holds now; -1 where the platform does not say.
inline int open_sockets() {
#ifdef __linux__
    int n = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(fd.path(), link_ec).string().rfind("socket:", 0) == 0) ++n;
    }
    return n;
#else
    return -1;
#endif
}
