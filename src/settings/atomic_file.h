#pragma once
#include <optional>
#include <stdexcept>
#include <string>

// A file could not be written; what stood at its path before is unchanged. what() says why.
class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes content to path all or nothing: a temporary file beside it, checked on the disk, then renamed
// over it, with the mode the file had. A failure (full disk, no rights, no such folder) leaves neither a
// truncated file nor the temporary behind, and raises FileWriteError. What exists at path and is not a
// regular file (a device, a FIFO, a folder) is never replaced; a link is written through.
void write_file_atomically(const std::string& path, const std::string& content);

// Why path must not be replaced by a file ("it exists and is not a regular file (…), so it is left as
// it is"); nullopt when it may be.
std::optional<std::string> not_a_file_to_replace(const std::string& path);

// path with the platform's separators, for messages.
std::string native_path(const std::string& path);
// path made absolute, with the platform's separators, for messages that say where a file went.
std::string absolute_native_path(const std::string& path);
