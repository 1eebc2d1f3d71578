#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace quelm
{
/** A file the program keeps for itself (its settings), reached and written as the kernel sees the
    file system: found through links as the kernel follows them, read only when it is a regular
    file and no larger than the caller takes, and replaced whole or not at all. */
class FileOnDisk
{
public:
    /** What stands at a path. */
    struct Found
    {
        enum class Kind
        {
            nothing,  // nothing there, or an empty file: a save creates or replaces it
            file,     // a regular file, read whole
            unusable  // something that must be left as it is
        };

        Kind kind = Kind::unusable;
        std::string target;  // where it is (no links in it), or where a save creates it
        std::string bytes;
        std::string problem; // why it is unusable
    };

    /** Finds what stands at an absolute path, following links as the kernel does (a dangling link
        leads to where a save creates the file), and reads it when it is a regular file of at most
        maxBytes. */
    static Found find (const std::string& path, size_t maxBytes);

    struct Replaced
    {
        enum class Outcome
        {
            replaced,
            replacedNotFlushed, // in place, but the folder's entry may not survive a power loss
            leftAsItWas
        };

        Outcome outcome = Outcome::leftAsItWas;
        std::string problem;
    };

    /** Replaces the file at target (a path with no links in it) with the bytes: they go to a new
        file in the same folder, flushed to the disk and renamed over the target, all relative to
        the folder opened once, so a link put into the path meanwhile cannot redirect them. An
        existing file's owner and mode are kept. Whatever fails before the rename leaves the target
        as it was and no new file behind. Saves in one process take turns. */
    static Replaced replaceWhole (const std::string& target, std::string_view bytes);

    /** Removes the new file a save in progress has made, if any. Safe in a signal handler: for a
        program ended by a signal in the middle of a save. */
    static void removeSaveInProgress() noexcept;

    /** Removes the new files of saves a crash cut short: regular files in the target's folder
        named as replaceWhole names them for this target, owned by the target's owner or by the
        user the program runs as, and unchanged for more than the given seconds before now. A
        younger one may be a running save's. */
    static void removeLeftoverSaves (const std::string& target, time_t now, time_t olderThanSeconds);
};
} // namespace quelm
