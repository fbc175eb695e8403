#pragma once
// The operating-system area of the host seam. The rest of the mod calls these and never a platform
// function directly. On Windows they would be kernel32/user32 calls; here they are POSIX.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace rubble::host {

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------

// Reads a whole file in binary. False when it cannot be opened, is larger than maxBytes, or fewer
// bytes than its size could be read. An empty file succeeds with an empty text.
[[nodiscard]] bool readWholeFile(const std::filesystem::path& path, std::string& out, std::uint64_t maxBytes);

// Creates or truncates `path` and writes all of `bytes` in one write. False when the file cannot be
// opened or fewer bytes were written (what was written stays on disk).
[[nodiscard]] bool writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

// Moves `from` over `to`, replacing it, and makes the result durable before returning (the data of
// the file and the directory entry are flushed). Either `to` is the new file afterwards or it is
// untouched. False when the move failed.
[[nodiscard]] bool replaceFileWriteThrough(const std::filesystem::path& from, const std::filesystem::path& to);

// True when something exists at `path` and it is a regular file (not a directory).
bool isRegularFile(const std::filesystem::path& path);
// True when `path` exists and is a directory.
bool isDirectory(const std::filesystem::path& path);
// True when anything at all (file, directory, link, device) exists at `path`.
bool pathExists(const std::filesystem::path& path);
// Creates an empty file if none exists; an existing file is kept as it is. False on failure.
[[nodiscard]] bool createFileIfMissing(const std::filesystem::path& path);
// Deletes a file. False when it could not be deleted (also when it did not exist).
[[nodiscard]] bool deleteFile(const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------------
// Modules
// ---------------------------------------------------------------------------------------------

// Full path of the module (shared library or executable) that contains `addressInside`, at most
// 520 UTF-16 characters as the system reports it; empty when the address lies in no module.
std::u16string modulePathText(const void* addressInside);

// Keeps the module containing `addressInside` loaded until the process ends, whatever unloads it
// later. True when it is pinned.
bool pinModule(const void* addressInside);

// The game executable's image base (where its headers start), or null when there is none.
const std::uint8_t* gameImageBase();

// ---------------------------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------------------------

// UTF-8 to UTF-16, invalid sequences replaced by U+FFFD; an empty input gives an empty string.
std::u16string utf8ToUtf16(std::string_view utf8);
// UTF-16 to UTF-8, unpaired surrogates replaced by U+FFFD.
std::string utf16ToUtf8(std::u16string_view utf16);

// ---------------------------------------------------------------------------------------------
// Time and threads
// ---------------------------------------------------------------------------------------------

// Monotonic seconds from the high-resolution performance counter (any origin; only differences count).
double performanceSeconds();

// The calling thread's id, never 0.
std::uint32_t currentThreadId();
// True while the thread with this id runs in this process.
bool threadAlive(std::uint32_t threadId);
// Sleeps the calling thread for at least `ms` milliseconds.
void sleepMs(unsigned ms);

} // namespace rubble::host
