/*
 * Replaces six system calls for every caller in the program with C-linkage definitions: write,
 * fsync, renameat, fchown, open and openat. Each one checks a per-thread pointer to a test's
 * Replacements. If that pointer is set and the matching function is non-empty, the call goes to
 * that function. Otherwise it goes to the C library's own call, found through dlsym with
 * RTLD_NEXT. An Instead sets the pointer for its own thread only, and clears it when it is
 * destroyed.
 */
#include "SystemCalls.h"

#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <utility>
#include <unistd.h>

namespace SystemCalls
{
namespace
{
    // Null outside an Instead's lifetime, and always null on threads that never made one, so their
    // calls pass straight to the C library.
    thread_local Replacements* replaced = nullptr;

    template <typename Function>
    Function next (const char* name)
    {
        // dlsym returns a void*, so the cast keeps a whole address only when a function pointer is
        // the same size.
        static_assert (sizeof (Function) == sizeof (void*));
        return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
    }
} // namespace

// The replacements are moved to the heap and owned by this thread's pointer; the destructor frees
// them and resets it to null.
Instead::Instead (Replacements replacements) { replaced = new Replacements (std::move (replacements)); }
Instead::~Instead()                          { delete std::exchange (replaced, nullptr); }

ssize_t realWrite (int fd, const void* data, size_t size)
{
    // Looked up once on first use; RTLD_NEXT skips this program's own write below and finds the C
    // library's.
    static const auto call = next<ssize_t (*) (int, const void*, size_t)> ("write");
    return call (fd, data, size);
}

int realFsync (int fd)
{
    static const auto call = next<int (*) (int)> ("fsync");
    return call (fd);
}

int realRenameat (int fromFolder, const char* from, int toFolder, const char* to)
{
    static const auto call = next<int (*) (int, const char*, int, const char*)> ("renameat");
    return call (fromFolder, from, toFolder, to);
}

int realFchown (int fd, uid_t owner, gid_t group)
{
    static const auto call = next<int (*) (int, uid_t, gid_t)> ("fchown");
    return call (fd, owner, group);
}
int realOpen (const char* path, int flags, mode_t mode)
{
    static const auto call = next<int (*) (const char*, int, ...)> ("open");
    return call (path, flags, mode);
}

int realOpenat (int folder, const char* path, int flags, mode_t mode)
{
    static const auto call = next<int (*) (int, const char*, int, ...)> ("openat");
    return call (folder, path, flags, mode);
}
} // namespace SystemCalls

using SystemCalls::replaced;

namespace
{
// The mode argument is there only when the flags make a file.
mode_t modeOf (int flags, va_list& rest)
{
    // O_TMPFILE includes O_DIRECTORY's bit, so the full mask must match; otherwise a plain
    // directory open would read a mode argument that was never passed.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t) va_arg (rest, unsigned int) : 0;
}
} // namespace

extern "C" ssize_t write (int fd, const void* data, size_t size)
{
    return replaced != nullptr && replaced->write ? replaced->write (fd, data, size) : SystemCalls::realWrite (fd, data, size);
}

extern "C" int fsync (int fd)
{
    return replaced != nullptr && replaced->fsync ? replaced->fsync (fd) : SystemCalls::realFsync (fd);
}

extern "C" int renameat (int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    return replaced != nullptr && replaced->renameat ? replaced->renameat (fromFolder, from, toFolder, to)
                                                     : SystemCalls::realRenameat (fromFolder, from, toFolder, to);
}

extern "C" int fchown (int fd, uid_t owner, gid_t group) noexcept
{
    return replaced != nullptr && replaced->fchown ? replaced->fchown (fd, owner, group) : SystemCalls::realFchown (fd, owner, group);
}

extern "C" int open (const char* path, int flags, ...)
{
    va_list rest;
    va_start (rest, flags);
    const auto mode = modeOf (flags, rest);
    va_end (rest);
    // The mode is 0 when the flags create no file.
    return replaced != nullptr && replaced->open ? replaced->open (path, flags, mode) : SystemCalls::realOpen (path, flags, mode);
}

extern "C" int openat (int folder, const char* path, int flags, ...)
{
    va_list rest;
    va_start (rest, flags);
    const auto mode = modeOf (flags, rest);
    va_end (rest);
    return replaced != nullptr && replaced->openat ? replaced->openat (folder, path, flags, mode)
                                                   : SystemCalls::realOpenat (folder, path, flags, mode);
}
