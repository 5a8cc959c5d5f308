#pragma once
#include <stdexcept>
#include <string>

// A file could not be written; what stood at its path before is unchanged. what() says why.
class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes content to path all or nothing: a temporary file beside it, checked on the disk, then renamed
// over it. A failure (full disk, no rights, no such folder) leaves neither a truncated file nor the
// temporary behind, and raises FileWriteError.
void write_file_atomically(const std::string& path, const std::string& content);

// path with the platform's separators, for messages.
std::string native_path(const std::string& path);
