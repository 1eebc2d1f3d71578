#include "SystemCalls.h"

#include <cstdio>
#include <dlfcn.h>
#include <utility>
#include <unistd.h>

namespace SystemCalls
{
namespace
{
    thread_local Replacements* replaced = nullptr;

    template <typename Function>
    Function next (const char* name)
    {
        static_assert (sizeof (Function) == sizeof (void*));
        return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
    }
} // namespace

Instead::Instead (Replacements replacements) { replaced = new Replacements (std::move (replacements)); }
Instead::~Instead()                          { delete std::exchange (replaced, nullptr); }

ssize_t realWrite (int fd, const void* data, size_t size)
{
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
} // namespace SystemCalls

using SystemCalls::replaced;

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
