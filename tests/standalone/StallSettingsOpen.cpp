// Preloaded into the standalone program by a test: the program's first open of a file whose name
// ends in ".settings" creates the file named by QUELM_STALL_MARKER and then stalls for a minute,
// signals or not, so that the test can send a quit signal while the program is still loading.
// With QUELM_STALL_CALL=fsync it is the first flush of a save's new file ("<name>.settings.saving-
// ..."), for quit signals in the middle of a save, that stalls instead, for QUELM_STALL_SECONDS
// when given. The stall is blocking reads of a timer that ticks ten times a second, which a signal
// handler installed to restart calls does not interrupt; one that does creates the marker's name
// with ".interrupted" added. (The ticks let ThreadSanitizer, which delays a signal's handler to
// the next call it watches, run the handler within a tick.)

#undef _FORTIFY_SOURCE // its inline open would clash with the ones defined here

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <string>
#include <fcntl.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace
{
using OpenFunction = int (*) (const char*, int, ...);
using OpenAtFunction = int (*) (int, const char*, int, ...);

template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}

bool stallsOn (const char* call)
{
    const char* chosen = std::getenv ("QUELM_STALL_CALL");
    return std::strcmp (chosen != nullptr ? chosen : "open", call) == 0;
}

void createFile (const std::string& path)
{
    if (const int fd = next<OpenFunction> ("open") (path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); fd >= 0)
        ::close (fd);
}

void stall()
{
    static bool stalled = false;
    if (stalled)
        return;
    stalled = true;

    const char* marker = std::getenv ("QUELM_STALL_MARKER");
    if (marker != nullptr)
        createFile (marker);

    const char* seconds = std::getenv ("QUELM_STALL_SECONDS");
    const uint64_t ticks = 10u * (uint64_t) (seconds != nullptr ? std::atoi (seconds) : 60);
    constexpr timespec tick { 0, 100'000'000 };
    const itimerspec ticking { tick, tick };
    const int timer = ::timerfd_create (CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer < 0 || ::timerfd_settime (timer, 0, &ticking, nullptr) != 0)
        return;

    for (uint64_t ticked = 0; ticked < ticks;)
    {
        uint64_t expired = 0;
        if (::read (timer, &expired, sizeof (expired)) == (ssize_t) sizeof (expired))
            ticked += expired;
        else if (errno == EINTR && marker != nullptr)
            createFile (std::string (marker) + ".interrupted");
    }
    ::close (timer);
}

void stallOnSettings (const char* path)
{
    const auto length = path != nullptr ? std::strlen (path) : 0;
    if (stallsOn ("open") && length >= 9 && std::strcmp (path + length - 9, ".settings") == 0)
        stall();
}

mode_t modeArgument (int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t> (va_arg (arguments, int)) : 0;
}
} // namespace

#define QUELM_STALLING_OPEN(name)                                                    \
    extern "C" int name (const char* path, int flags, ...)                           \
    {                                                                                \
        va_list arguments;                                                           \
        va_start (arguments, flags);                                                 \
        const auto mode = modeArgument (flags, arguments);                           \
        va_end (arguments);                                                          \
        stallOnSettings (path);                                                      \
        return next<OpenFunction> (#name) (path, flags, mode);                       \
    }

#define QUELM_STALLING_OPENAT(name)                                                  \
    extern "C" int name (int folder, const char* path, int flags, ...)               \
    {                                                                                \
        va_list arguments;                                                           \
        va_start (arguments, flags);                                                 \
        const auto mode = modeArgument (flags, arguments);                           \
        va_end (arguments);                                                          \
        stallOnSettings (path);                                                      \
        return next<OpenAtFunction> (#name) (folder, path, flags, mode);             \
    }

extern "C" int fsync (int fd)
{
    char path[4096];
    const auto procPath = "/proc/self/fd/" + std::to_string (fd);
    const auto length = ::readlink (procPath.c_str(), path, sizeof (path) - 1);
    if (stallsOn ("fsync") && length > 0)
    {
        path[length] = 0;
        if (std::strstr (path, ".settings.saving-") != nullptr)
            stall();
    }
    return next<int (*) (int)> ("fsync") (fd);
}

QUELM_STALLING_OPEN (open)
QUELM_STALLING_OPEN (open64)
QUELM_STALLING_OPENAT (openat)
QUELM_STALLING_OPENAT (openat64)
