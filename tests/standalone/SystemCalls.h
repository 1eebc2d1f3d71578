#pragma once

// The system calls a save makes, answered by a test's own function on the calling thread while a
// SystemCalls::Instead lives. The test program defines these calls itself, so its definitions
// take the C library's place for every caller linked into it; unreplaced, they pass straight on.

#include <functional>
#include <sys/types.h>

namespace SystemCalls
{
struct Replacements
{
    std::function<ssize_t (int fd, const void* data, size_t size)> write;
    std::function<int (int fd)> fsync;
    std::function<int (int fromFolder, const char* from, int toFolder, const char* to)> renameat;
    std::function<int (int fd, uid_t owner, gid_t group)> fchown;
    std::function<int (const char* path, int flags, mode_t mode)> open;
    std::function<int (int folder, const char* path, int flags, mode_t mode)> openat;
};

class Instead
{
public:
    explicit Instead (Replacements);
    ~Instead();
    Instead (const Instead&) = delete;
    Instead& operator= (const Instead&) = delete;
};

// The C library's own calls, for a replacement that passes some on.
ssize_t realWrite (int fd, const void* data, size_t size);
int realFsync (int fd);
int realRenameat (int fromFolder, const char* from, int toFolder, const char* to);
int realFchown (int fd, uid_t owner, gid_t group);
int realOpen (const char* path, int flags, mode_t mode);
int realOpenat (int folder, const char* path, int flags, mode_t mode);
} // namespace SystemCalls
