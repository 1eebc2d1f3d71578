#include "FileOnDisk.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quelm
{
namespace
{
    // As many links as the kernel follows in one path.
    constexpr int maxLinks = 40;

    constexpr std::string_view savingInfix = ".saving-";
    constexpr size_t maxSavingDigits = 8; // the name's hex digits: a 32-bit number

    std::string describeErrno (int error)
    {
        if (error == ELOOP)
            return "a link loop, or more links than the system follows";
        return std::strerror (error);
    }

    std::string describeType (mode_t mode)
    {
        if (S_ISDIR (mode))  return "a folder";
        if (S_ISFIFO (mode)) return "a FIFO";
        if (S_ISCHR (mode))  return "a character device";
        if (S_ISBLK (mode))  return "a block device";
        if (S_ISSOCK (mode)) return "a socket";
        return "not a regular file";
    }

    std::string describeSize (size_t bytes)
    {
        return bytes % (1u << 20) == 0 ? std::to_string (bytes >> 20) + " MiB" : std::to_string (bytes) + " bytes";
    }

    std::string folderOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        return slash == 0 || slash == std::string::npos ? "/" : path.substr (0, slash);
    }

    std::string nameOf (const std::string& path)
    {
        return path.substr (path.find_last_of ('/') + 1);
    }

    std::vector<std::string> componentsOf (const std::string& path)
    {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= path.size())
        {
            const auto end = std::min (path.find ('/', start), path.size());
            if (end > start)
                parts.push_back (path.substr (start, end - start));
            start = end + 1;
        }
        return parts;
    }

    /** Where a file at an absolute path that does not resolve (a dangling link, a missing file or
        missing folders) would be created: the nearest folder that exists, as the kernel resolves
        it, then the first missing name; when that is a link, its text takes its place (a relative
        one from the folder it really is in) and the rest is resolved again. */
    struct Resolved
    {
        std::string path;
        int error = 0; // why the kernel would not get there; EEXIST: it exists after all
    };

    Resolved resolveMissing (std::string path)
    {
        for (int links = 0; links <= maxLinks; ++links)
        {
            const auto parts = componentsOf (path);
            const auto prefix = [&parts] (size_t count)
            {
                std::string joined;
                for (size_t i = 0; i < count; ++i)
                    joined += "/" + parts[i];
                return joined.empty() ? std::string ("/") : joined;
            };

            size_t existing = parts.size();
            std::string folder;
            for (;; --existing)
            {
                char real[PATH_MAX];
                if (::realpath (prefix (existing).c_str(), real) != nullptr)
                {
                    folder = real;
                    break;
                }
                if (errno != ENOENT || existing == 0)
                    return { {}, errno };
            }
            if (existing == parts.size())
                return { {}, EEXIST };
            if (folder == "/")
                folder.clear();

            // A name below a folder that resolves, which itself does not: nothing, or a dangling
            // link ("." and ".." there would resolve).
            const auto first = folder + "/" + parts[existing];
            struct stat st {};
            if (::lstat (first.c_str(), &st) != 0)
            {
                if (errno != ENOENT)
                    return { {}, errno };
            }
            else if (S_ISLNK (st.st_mode))
            {
                char text[PATH_MAX + 1];
                const auto length = ::readlink (first.c_str(), text, sizeof (text));
                if (length < 0)
                    return { {}, errno };
                if (length == 0 || (size_t) length >= sizeof (text))
                    return { {}, ENAMETOOLONG };

                path = text[0] == '/' ? std::string (text, (size_t) length)
                                      : folder + "/" + std::string (text, (size_t) length);
                for (auto i = existing + 1; i < parts.size(); ++i)
                    path += "/" + parts[i];
                continue;
            }
            else
            {
                return { {}, EEXIST }; // it appeared meanwhile
            }

            // Missing from here on: a save creates these folders. The kernel cannot go up from a
            // folder that is not there.
            auto resolved = first;
            for (auto i = existing + 1; i < parts.size(); ++i)
            {
                if (parts[i] == ".")
                    continue;
                if (parts[i] == "..")
                    return { {}, ENOENT };
                resolved += "/" + parts[i];
            }
            return { resolved, 0 };
        }
        return { {}, ELOOP };
    }

    FileOnDisk::Found unusable (const std::string& problem)
    {
        return { FileOnDisk::Found::Kind::unusable, {}, {}, problem };
    }

    /** Makes the folders of a path with no links in it that are missing, as a first start needs. */
    bool makeFolders (const std::string& folder, std::string& problem)
    {
        std::string made;
        for (const auto& part : componentsOf (folder))
        {
            made += "/" + part;
            if (::mkdir (made.c_str(), 0777) != 0 && errno != EEXIST)
            {
                problem = "cannot make the folder " + made + ": " + describeErrno (errno);
                return false;
            }
        }
        return true;
    }

    /** The folder opened, when it is still the one named: a link put in its path since is not
        followed. */
    int openFolder (const std::string& folder, std::string& problem)
    {
        const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
        {
            problem = "cannot open the folder " + folder + ": " + describeErrno (errno);
            return -1;
        }

        // The kernel's own name for what was opened; without /proc, the path resolved now.
        char opened[PATH_MAX + 1];
        const auto procPath = "/proc/self/fd/" + std::to_string (fd);
        auto length = ::readlink (procPath.c_str(), opened, PATH_MAX);
        if (length < 0 && ::realpath (folder.c_str(), opened) != nullptr)
            length = (ssize_t) std::strlen (opened);
        if (length < 0 || std::string_view (opened, (size_t) length) != folder)
        {
            ::close (fd);
            problem = folder + " is no longer the folder it was";
            return -1;
        }
        return fd;
    }

    /** A save in progress, for a signal handler to remove: two slots, so that a save never
        rewrites the one a handler may be reading. */
    struct InProgress
    {
        int folderFd = -1;
        char name[NAME_MAX + 1] {};
    };
    InProgress inProgress[2];
    std::atomic<int> publishedSlot { -1 };
    static_assert (std::atomic<int>::is_always_lock_free);
    int nextSlot = 0;
    std::mutex saving;

    void publish (int folderFd, const std::string& name)
    {
        auto& slot = inProgress[nextSlot];
        slot.folderFd = folderFd;
        std::snprintf (slot.name, sizeof (slot.name), "%s", name.c_str());
        publishedSlot.store (nextSlot, std::memory_order_release);
        nextSlot ^= 1;
    }

    void unpublish()
    {
        publishedSlot.store (-1, std::memory_order_release);
    }

    std::string savingName (const std::string& name)
    {
        uint32_t random = 0;
        if (::getrandom (&random, sizeof (random), GRND_NONBLOCK) != (ssize_t) sizeof (random))
            random = (uint32_t) ::time (nullptr) * 2654435761u ^ (uint32_t) ::getpid();
        char hex[maxSavingDigits + 1];
        std::snprintf (hex, sizeof (hex), "%08x", random);
        return name + std::string (savingInfix) + hex;
    }

    /** The names replaceWhole gives, now and in earlier builds (which left out leading zeros). */
    bool isSavingName (std::string_view candidate, std::string_view name)
    {
        if (candidate.size() <= name.size() + savingInfix.size()
            || candidate.substr (0, name.size()) != name
            || candidate.substr (name.size(), savingInfix.size()) != savingInfix)
            return false;

        const auto digits = candidate.substr (name.size() + savingInfix.size());
        return digits.size() <= maxSavingDigits
            && digits.find_first_not_of ("0123456789abcdef") == std::string_view::npos;
    }
} // namespace

//==============================================================================
FileOnDisk::Found FileOnDisk::find (const std::string& named, size_t maxBytes)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        char real[PATH_MAX];
        if (::realpath (named.c_str(), real) == nullptr)
        {
            if (errno != ENOENT)
                return unusable (describeErrno (errno));

            // A first start, perhaps through a dangling link: the save creates its target.
            const auto target = resolveMissing (named);
            if (target.error == 0)
                return { Found::Kind::nothing, target.path, {}, {} };
            if (target.error == EEXIST)
                continue; // it appeared meanwhile: look again
            return unusable (describeErrno (target.error));
        }

        // Checked before opening, as opening a device can act on it; and again after, on what
        // was opened. Non-blocking, so that a FIFO put there in between cannot stall the start.
        struct stat st {};
        if (::stat (real, &st) != 0)
            return unusable (describeErrno (errno));
        if (! S_ISREG (st.st_mode))
            return unusable ("it is " + describeType (st.st_mode));

        const int fd = ::open (real, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
        if (fd < 0)
            return unusable (describeErrno (errno));

        Found found { Found::Kind::file, real, {}, {} };
        if (::fstat (fd, &st) != 0)
            found = unusable (describeErrno (errno));
        else if (! S_ISREG (st.st_mode))
            found = unusable ("it is " + describeType (st.st_mode));
        else if ((uint64_t) st.st_size > maxBytes)
            found = unusable ("larger than " + describeSize (maxBytes));
        else
        {
            // One byte past the bound tells a file that grew since the fstat.
            found.bytes.resize (maxBytes + 1);
            size_t done = 0;
            while (done < found.bytes.size())
            {
                const auto n = ::read (fd, found.bytes.data() + done, found.bytes.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                {
                    found = unusable (describeErrno (errno));
                    break;
                }
                if (n == 0)
                    break;
                done += (size_t) n;
            }
            found.bytes.resize (std::min (done, found.bytes.size()));
            if (found.kind == Found::Kind::file && done > maxBytes)
                found = unusable ("larger than " + describeSize (maxBytes));
        }
        ::close (fd);

        // An empty file (a save cut off by a full disk in an earlier build) holds nothing to
        // keep: a first start, whose save replaces it.
        if (found.kind == Found::Kind::file && found.bytes.empty())
            found.kind = Found::Kind::nothing;
        return found;
    }
    return unusable ("it keeps changing");
}

//==============================================================================
FileOnDisk::Replaced FileOnDisk::replaceWhole (const std::string& target, std::string_view bytes)
{
    const std::lock_guard<std::mutex> lock (saving);
    const auto folder = folderOf (target);
    const auto name = nameOf (target);
    Replaced result;

    // A first start may find the folder missing.
    if (! makeFolders (folder, result.problem))
        return result;
    const int folderFd = openFolder (folder, result.problem);
    if (folderFd < 0)
        return result;

    const auto fail = [&result, folderFd] (const std::string& why)
    {
        ::close (folderFd);
        result.problem = why;
        return result;
    };

    struct stat old {};
    const bool replacing = ::fstatat (folderFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (! replacing && errno != ENOENT)
        return fail (describeErrno (errno));
    if (replacing && ! S_ISREG (old.st_mode))
        return fail ("it is no longer a regular file");

    // Mode 0644 less the umask, as the framework's own files are made.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporary = savingName (name);
        fd = ::openat (folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail ("cannot create a file in " + folder + ": " + describeErrno (errno));
    publish (folderFd, temporary);

    std::string problem;
    if (replacing)
    {
        // Root saving a user's file leaves it theirs; owner first, as a change of owner may clear
        // mode bits.
        struct stat made {};
        if (::geteuid() == 0 && ::fstat (fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid)
            && ::fchown (fd, old.st_uid, old.st_gid) != 0)
            problem = "cannot keep its owner " + std::to_string (old.st_uid) + ":" + std::to_string (old.st_gid)
                    + ": " + describeErrno (errno);
        if (problem.empty() && ::fchmod (fd, old.st_mode & 07777) != 0)
            problem = "cannot keep its mode: " + describeErrno (errno);
    }

    // Every byte must be written: a full disk shows as a short write first and an error after.
    for (size_t done = 0; problem.empty() && done < bytes.size();)
    {
        const auto n = ::write (fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            problem = n < 0 ? describeErrno (errno) : std::string ("nothing could be written");
        else
            done += (size_t) n;
    }

    // On the disk before the name points at it, or a crash could leave an empty file there.
    if (problem.empty() && ::fsync (fd) != 0)
        problem = describeErrno (errno);
    if (::close (fd) != 0 && problem.empty())
        problem = describeErrno (errno);
    if (problem.empty() && ::renameat (folderFd, temporary.c_str(), folderFd, name.c_str()) != 0)
        problem = describeErrno (errno);

    if (! problem.empty())
    {
        ::unlinkat (folderFd, temporary.c_str(), 0);
        unpublish();
        return fail (problem);
    }
    unpublish();

    // The rename itself is on the disk only once its folder is; the file is whole either way.
    // Some file systems cannot flush a folder (EINVAL): nothing more can be done there.
    if (::fsync (folderFd) != 0 && errno != EINVAL)
    {
        result.problem = "the folder could not be flushed: " + describeErrno (errno);
        result.outcome = Replaced::Outcome::replacedNotFlushed;
    }
    else
    {
        result.outcome = Replaced::Outcome::replaced;
    }
    ::close (folderFd);
    return result;
}

void FileOnDisk::removeSaveInProgress() noexcept
{
    const int slot = publishedSlot.load (std::memory_order_acquire);
    if (slot >= 0)
        ::unlinkat (inProgress[slot].folderFd, inProgress[slot].name, 0);
}

void FileOnDisk::removeLeftoverSaves (const std::string& target, time_t now, time_t olderThanSeconds)
{
    const int folderFd = ::open (folderOf (target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    DIR* listing = ::fdopendir (::dup (folderFd));
    if (listing == nullptr)
    {
        ::close (folderFd);
        return;
    }

    // Only a save of the file's owner or of this user: in a shared folder, root could remove
    // another user's file that merely has such a name.
    const auto name = nameOf (target);
    struct stat file {};
    const bool fileIsThere = ::fstatat (folderFd, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0;
    const auto isSaversOwn = [&] (uid_t owner) { return owner == ::geteuid() || (fileIsThere && owner == file.st_uid); };

    while (const auto* entry = ::readdir (listing))
    {
        struct stat st {};
        if (isSavingName (entry->d_name, name)
            && ::fstatat (folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG (st.st_mode) && isSaversOwn (st.st_uid) && now - st.st_mtime > olderThanSeconds)
            ::unlinkat (folderFd, entry->d_name, 0);
    }
    ::closedir (listing);
    ::close (folderFd);
}
} // namespace quelm
