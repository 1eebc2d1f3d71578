/*
 * Counts heap, lock and system-call functions called on the calling thread while a CountingScope
 * is alive, by defining functions under the C library's own names in the program so they are found
 * before the library's. Each replacement adds one to a thread-local counter through count, then
 * forwards the call unchanged. Allocator calls go to glibc's internal __libc_ entry points; every
 * other call goes to the next definition after this one, looked up with dlsym and cached. In
 * sanitizer builds none of the replacements are compiled, and countingAvailable reports false.
 */
#include "AudioThreadCalls.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // GCC signals a sanitizer with __SANITIZE_ macros and Clang through __has_feature. Either one
 // removes the replacements, because the sanitizer's runtime defines these same functions.
 #define QUELM_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define QUELM_SANITIZED 1
 #endif
#endif

#ifndef QUELM_SANITIZED
 #include <dlfcn.h>
 #include <poll.h>
 #include <pthread.h>
 #include <semaphore.h>
 #include <sys/select.h>
 #include <sys/socket.h>
 #include <sys/uio.h>
 #include <cstdarg>
 #include <cstddef>
 #include <ctime>
#endif

namespace audiothread
{
namespace
{
    // Number of live CountingScopes on this thread, so nested scopes keep counting until the
    // outermost one ends.
    thread_local int depth = 0;
    // Thread-local and never reset, so each thread accumulates only its own calls across all of
    // its scopes.
    thread_local Counts counts;
}

CountingScope::CountingScope()  { ++depth; }
CountingScope::~CountingScope() { --depth; }
// Returns a copy of the totals so far; later calls do not change it.
Counts countsOnThisThread() { return counts; }

#ifdef QUELM_SANITIZED
bool countingAvailable() { return false; }
#else
bool countingAvailable() { return true; }

namespace
{
    // The member pointer picks the field: count (&Counts::locks) adds one to counts.locks, but
    // only while depth is above zero.
    void count (long Counts::*what) noexcept
    {
        if (depth > 0)
            ++(counts.*what);
    }

    // The C library's own function of that name, found once.
    template <typename Fn>
    Fn next (Fn& cached, const char* name) noexcept
    {
        // The lookup happens only on the first call; RTLD_NEXT finds the definition that follows
        // this object, which is the library's.
        if (cached == nullptr)
            cached = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
        return cached;
    }
}
#endif
} // namespace audiothread

#ifndef QUELM_SANITIZED
using audiothread::Counts;
using audiothread::count;
using audiothread::next;

// The allocator: glibc's own entry points under their internal names.
extern "C"
{
// The allocator avoids dlsym, since dlsym can itself allocate and would re-enter malloc before the
// real function had been found.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size)                { count (&Counts::heap); return __libc_malloc (size); }
void* calloc (size_t n, size_t size)      { count (&Counts::heap); return __libc_calloc (n, size); }
void* realloc (void* p, size_t size)      { count (&Counts::heap); return __libc_realloc (p, size); }
// A free of null does nothing, so it is not counted.
void free (void* p)                       { if (p != nullptr) count (&Counts::heap); __libc_free (p); }
void* memalign (size_t a, size_t size)    { count (&Counts::heap); return __libc_memalign (a, size); }
void* aligned_alloc (size_t a, size_t size) { count (&Counts::heap); return __libc_memalign (a, size); }
int posix_memalign (void** out, size_t a, size_t size)
{
    count (&Counts::heap);
    *out = __libc_memalign (a, size);
    return *out != nullptr ? 0 : 12; // ENOMEM
}
}

// Locks and waits, then the system calls a message post or a wake-up makes.
#define QUELM_FORWARD(kind, result, name, params, args)             \
    extern "C" result name params                                    \
    {                                                                \
        static result (*real) params = nullptr;                      \
        count (&Counts::kind);                                       \
        return next (real, #name) args;                              \
    }

// Each line defines an extern "C" function that counts under the given field and forwards its
// arguments to the library's function of the same name, cached in its own static pointer.
QUELM_FORWARD (locks, int, pthread_mutex_lock, (pthread_mutex_t* m), (m))
QUELM_FORWARD (locks, int, pthread_mutex_trylock, (pthread_mutex_t* m), (m))
QUELM_FORWARD (locks, int, pthread_rwlock_rdlock, (pthread_rwlock_t* l), (l))
QUELM_FORWARD (locks, int, pthread_rwlock_wrlock, (pthread_rwlock_t* l), (l))
QUELM_FORWARD (locks, int, pthread_spin_lock, (pthread_spinlock_t* l), (l))
QUELM_FORWARD (locks, int, pthread_cond_wait, (pthread_cond_t* c, pthread_mutex_t* m), (c, m))
QUELM_FORWARD (locks, int, pthread_cond_signal, (pthread_cond_t* c), (c))
QUELM_FORWARD (locks, int, pthread_cond_broadcast, (pthread_cond_t* c), (c))
QUELM_FORWARD (locks, int, sem_wait, (sem_t* s), (s))
QUELM_FORWARD (locks, int, sem_post, (sem_t* s), (s))

QUELM_FORWARD (systemCalls, ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
QUELM_FORWARD (systemCalls, ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
QUELM_FORWARD (systemCalls, ssize_t, writev, (int fd, const struct iovec* v, int n), (fd, v, n))
QUELM_FORWARD (systemCalls, ssize_t, send, (int fd, const void* b, size_t n, int f), (fd, b, n, f))
QUELM_FORWARD (systemCalls, ssize_t, sendmsg, (int fd, const struct msghdr* m, int f), (fd, m, f))
QUELM_FORWARD (systemCalls, int, poll, (struct pollfd* f, nfds_t n, int t), (f, n, t))
QUELM_FORWARD (systemCalls, int, select, (int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t), (n, r, w, e, t))
QUELM_FORWARD (systemCalls, int, nanosleep, (const struct timespec* r, struct timespec* rem), (r, rem))
QUELM_FORWARD (systemCalls, int, clock_nanosleep, (clockid_t c, int f, const struct timespec* r, struct timespec* rem), (c, f, r, rem))
QUELM_FORWARD (systemCalls, int, usleep, (useconds_t u), (u))
QUELM_FORWARD (systemCalls, int, sched_yield, (), ())

extern "C" long syscall (long number, ...)
{
    static long (*real) (long, ...) = nullptr;
    count (&Counts::systemCalls);
    va_list args;
    va_start (args, number);
    // The number of arguments is not known here, so six long-sized words are passed on, the most a
    // Linux system call takes.
    long a[6];
    for (auto& x : a)
        x = va_arg (args, long);
    va_end (args);
    return next (real, "syscall") (number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
#endif
