// The settings file on disk: found through links as the kernel follows them, read within a bound,
// replaced whole or not at all, and the saves a crash or a signal cut short cleaned up.

#include "FileOnDisk.h"
#include "SettingsFile.h"
#include "SettingsText.h"
#include "SystemCalls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using quelm::FileOnDisk;
using Kind = FileOnDisk::Found::Kind;
using Outcome = FileOnDisk::Replaced::Outcome;

/** A folder of its own under the temporary folder, with no links in its path. */
class Scratch
{
public:
    // Makes a fresh folder per use, so each table row starts from an empty tree and nothing one
    // row leaves can affect the next. Failures here are recorded with EXPECT rather than ASSERT,
    // so the test goes on and later checks fail instead.
    Scratch()
    {
        // mkdtemp fills in the six X's in place, so the pattern must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/quelm-disk-XXXXXX";
        const char* made = ::mkdtemp (pattern);
        EXPECT_NE (made, nullptr);
        char real[PATH_MAX];
        // The real path is kept, with any link in the temporary folder's own path followed, so
        // that the targets find reports compare equal to root joined with a row's path.
        EXPECT_NE (::realpath (pattern, real), nullptr);
        root = real;
    }
    // Removes the folder and everything made in it when the scratch goes out of scope at the end
    // of each row or test.
    ~Scratch() { juce::File (root).deleteRecursively(); }

    // Joins with a single slash and does nothing else, so a path such as "a/./Q.settings" or
    // "missing/../Q.settings" reaches the code under test exactly as written.
    std::string operator/ (const std::string& relative) const { return root + "/" + relative; }

    void folder (const std::string& relative) const { ASSERT_TRUE (juce::File (*this / relative).createDirectory()); }
    void file (const std::string& relative, const std::string& bytes) const
    {
        // An empty string gives a file of zero bytes, which the "an empty file" row relies on.
        ASSERT_TRUE (juce::File (*this / relative).replaceWithData (bytes.data(), bytes.size()));
    }
    void link (const std::string& relative, const std::string& text) const
    {
        // The link text is stored as given; a relative text is resolved by the kernel from the
        // folder the link itself is in. The relative path is streamed so a failed setup names its
        // entry.
        ASSERT_EQ (::symlink (text.c_str(), (*this / relative).c_str()), 0) << relative;
    }

    /** The names in a folder, sorted, to tell a file left behind. */
    std::vector<std::string> names (const std::string& relative = {}) const
    {
        // Lists one level only, not the folders below it.
        std::vector<std::string> result;
        for (const auto& f : juce::File (relative.empty() ? root : *this / relative).findChildFiles (juce::File::findFilesAndDirectories, false))
            result.push_back (f.getFileName().toStdString());
        // Sorted so that a listing can be compared with a literal vector whatever order the folder
        // returns.
        std::sort (result.begin(), result.end());
        return result;
    }

    std::string contents (const std::string& relative) const
    {
        juce::MemoryBlock bytes;
        // The result of the load is not checked; a missing file comes back as an empty string.
        juce::File (*this / relative).loadFileAsData (bytes);
        // Built from pointer and size, so every byte is kept, including a zero byte.
        return { static_cast<const char*> (bytes.getData()), bytes.getSize() };
    }

    // The real path of the folder, with no trailing slash.
    std::string root;
};

//==============================================================================
TEST (FileOnDiskFind, FollowsLinksAsTheKernelDoes)
{
    // Each row describes a tree to build, the path to ask for, and what find is expected to report
    // about it.
    const struct
    {
        const char* name;
        std::function<void (const Scratch&)> setUp;
        const char* path;     // asked for, in the scratch folder
        Kind kind;
        // Given even for a kind of nothing: the path the links lead to, which is where a save
        // would create the file.
        const char* target;   // where it is or a save creates it, in the scratch folder
        // Only a part of the text is compared, such as the system's words for an error, so the
        // rest of the message may change.
        const char* problem;  // a part of what is said about an unusable one
    } rows[] = {
        { "a regular file", [] (auto& s) { s.file ("Q.settings", "abc"); }, "Q.settings", Kind::file, "Q.settings", "" },
        { "an empty file", [] (auto& s) { s.file ("Q.settings", ""); }, "Q.settings", Kind::nothing, "Q.settings", "" },
        { "nothing, in folders that are missing", [] (auto&) {}, "a/b/Q.settings", Kind::nothing, "a/b/Q.settings", "" },
        { "'.' in a missing folder", [] (auto&) {}, "a/./Q.settings", Kind::nothing, "a/Q.settings", "" },
        // A relative link is read from the folder it really is in (dotfiles/config), not from the
        // path it was reached by (.config).
        { "a relative link in a linked folder", [] (auto& s)
          {
              // The links are followed as the kernel does. ".config" leads to dotfiles/config, and
              // the link in there, "../quelm/Q.settings", is read from dotfiles/config, which
              // gives dotfiles/quelm/Q.settings. Read from ".config" instead, it would point at
              // quelm/Q.settings in the scratch root, which does not exist.
              s.folder ("dotfiles/config"); s.folder ("dotfiles/quelm"); s.file ("dotfiles/quelm/Q.settings", "x");
              s.link (".config", "dotfiles/config"); s.link ("dotfiles/config/Q.settings", "../quelm/Q.settings");
          },
          ".config/Q.settings", Kind::file, "dotfiles/quelm/Q.settings", "" },
        { "a dangling relative link in a linked folder", [] (auto& s)
          {
              // The same two links with no file at their end: the kind is nothing, but the target
              // is still worked out through both links.
              s.folder ("dotfiles/config");
              s.link (".config", "dotfiles/config"); s.link ("dotfiles/config/Q.settings", "../quelm/Q.settings");
          },
          ".config/Q.settings", Kind::nothing, "dotfiles/quelm/Q.settings", "" },
        { "a dangling absolute link", [] (auto& s) { s.link ("Q.settings", s / "elsewhere/Q.settings"); },
          "Q.settings", Kind::nothing, "elsewhere/Q.settings", "" },
        { "a dangling link to a folder", [] (auto& s) { s.folder ("dotfiles"); s.link (".config", "dotfiles/config"); },
          ".config/Q.settings", Kind::nothing, "dotfiles/config/Q.settings", "" },
        { "a chain of dangling links", [] (auto& s) { s.link ("Q.settings", "second"); s.link ("second", "kept/Q.settings"); },
          "Q.settings", Kind::nothing, "kept/Q.settings", "" },
        { "up from a missing folder", [] (auto&) {}, "missing/../Q.settings", Kind::unusable, "", "No such file" },
        { "a link to itself", [] (auto& s) { s.link ("Q.settings", "Q.settings"); }, "Q.settings", Kind::unusable, "", "link loop" },
        { "a file in the path", [] (auto& s) { s.file ("plain", "x"); }, "plain/Q.settings", Kind::unusable, "", "Not a directory" },
        { "a dangling link below a file", [] (auto& s) { s.file ("plain", "x"); s.link ("Q.settings", "plain/Q.settings"); },
          "Q.settings", Kind::unusable, "", "Not a directory" },
        { "a FIFO", [] (auto& s) { ASSERT_EQ (::mkfifo ((s / "Q.settings").c_str(), 0644), 0); }, "Q.settings", Kind::unusable, "", "a FIFO" },
        { "a folder", [] (auto& s) { s.folder ("Q.settings"); }, "Q.settings", Kind::unusable, "", "a folder" },
    };

    // A scratch of its own for each row, so links and files from one row never meet another's.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const Scratch scratch;
        row.setUp (scratch);
        // The bound of 1024 bytes is well above every row's contents, so no row here is refused
        // for its size.
        const auto found = FileOnDisk::find (scratch / row.path, 1024);
        // Kinds are compared as ints so gtest can print them; the problem is streamed to explain
        // an unexpected kind.
        EXPECT_EQ ((int) found.kind, (int) row.kind) << found.problem;
        // An unusable path has no target to compare, only a message that must hold the row's
        // words.
        if (row.kind == Kind::unusable)
        {
            EXPECT_NE (found.problem.find (row.problem), std::string::npos) << found.problem;
        }
        else
        {
            EXPECT_EQ (found.target, scratch / row.target);
        }
        if (row.kind == Kind::file)
        {
            // Bytes are compared only for a file. An empty file counts as nothing (see the second
            // row), so it has no bytes to check.
            EXPECT_EQ (found.bytes, scratch.contents (row.target));
        }
    }
}

TEST (FileOnDiskFind, ReadsUpToItsBoundAndNoFurther)
{
    const struct
    {
        size_t size;
        Kind kind;
    } rows[] = { { 1, Kind::file }, { 4095, Kind::file }, { 4096, Kind::file }, { 4097, Kind::unusable }, { 100000, Kind::unusable } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.size);
        const Scratch scratch;
        std::string bytes (row.size, 'b');
        // The last byte differs from the rest, so a read that stops one byte short, or at the
        // bound instead of the end, shows up in the comparison.
        bytes.back() = 'e';
        scratch.file ("Q.settings", bytes);
        const auto found = FileOnDisk::find (scratch / "Q.settings", 4096);
        EXPECT_EQ ((int) found.kind, (int) row.kind);
        // A refused file gives back no bytes at all, not the first 4096 of them.
        EXPECT_EQ (found.bytes, row.kind == Kind::file ? bytes : std::string());
        if (row.kind == Kind::unusable)
        {
            // The message gives the bound in bytes when it is not a whole number of MiB.
            EXPECT_EQ (found.problem, "larger than 4096 bytes");
        }
    }
    const Scratch scratch;
    // Here the file is 1 MiB plus one byte, against a bound of exactly 1 MiB.
    scratch.file ("Q.settings", std::string ((1u << 20) + 1, 'b'));
    // A bound that is a whole MiB is named in MiB in the message.
    EXPECT_EQ (FileOnDisk::find (scratch / "Q.settings", 1u << 20).problem, "larger than 1 MiB");

    // A file that holds more than its size says (as one that grows while it is read): /proc's
    // files say 0.
    const auto grown = FileOnDisk::find ("/proc/self/status", 64);
    // The reported size cannot be trusted, so the bound has to hold on the bytes actually read.
    // The bytes are streamed if the file was wrongly accepted.
    EXPECT_EQ ((int) grown.kind, (int) Kind::unusable) << grown.bytes;
    EXPECT_EQ (grown.problem, "larger than 64 bytes");
}

//==============================================================================
// A save replaces the file whole or leaves it as it was, with no new file left behind.
const std::string oldText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n  <VALUE name=\"windowX\" val=\"1\"/>\r\n</PROPERTIES>\r\n";

// Repeats a to z, so that a byte at the wrong offset changes the content. For example, a size of
// 28 gives "abc...xyzab", with offset 26 back at 'a'.
std::string alphabet (size_t size)
{
    std::string text (size, 'x');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = (char) ('a' + i % 26);
    return text;
}

TEST (FileOnDiskReplace, AFailedStepLeavesTheOldFileWhole)
{
    // At 64 KiB the first row's shortened writes need more than one call, so its failing second
    // call is reached.
    const auto replacement = alphabet (64 * 1024);
    const bool root = ::geteuid() == 0;

    const struct
    {
        const char* name;
        // Puts one faulty system call into a set of replacements; all other calls stay real.
        std::function<void (SystemCalls::Replacements&)> breakCall;
        // A null problem marks a row that cannot be tried as the current user; the row is skipped.
        const char* problem;
    } rows[] = {
        { "a short write, then a full disk", [] (auto& calls)
          {
              // The count is captured by value and kept across calls through mutable. The first
              // call really writes a third of what was asked (21845 of 65536 bytes), and each
              // later call fails with ENOSPC, as on a full disk.
              calls.write = [count = 0] (int fd, const void* data, size_t size) mutable -> ssize_t
              {
                  if (++count > 1)
                      return errno = ENOSPC, -1;
                  return SystemCalls::realWrite (fd, data, size / 3);
              };
          },
          "No space left" },
        { "a write that writes nothing", [] (auto& calls) { calls.write = [] (int, const void*, size_t) -> ssize_t { return 0; }; },
          "nothing could be written" },
        { "a failed flush", [] (auto& calls) { calls.fsync = [] (int) { return errno = EIO, -1; }; }, "Input/output error" },
        { "a failed rename", [] (auto& calls) { calls.renameat = [] (int, const char*, int, const char*) { return errno = EXDEV, -1; }; },
          "cross-device" },
        // Only root changes a file's owner; as anyone else the old file is the saver's own.
        { "a failed change of owner", [] (auto& calls) { calls.fchown = [] (int, uid_t, gid_t) { return errno = EPERM, -1; }; },
          root ? "cannot keep its owner 1234:1234: Operation not permitted" : nullptr },
    };

    for (const auto& row : rows)
    {
        if (row.problem == nullptr)
            continue;
        SCOPED_TRACE (row.name);
        const Scratch scratch;
        scratch.file ("Q.settings", oldText);
        if (root)
        {
            // Owned by another user, the new file must be given that owner, which is the step the
            // last row makes fail.
            ASSERT_EQ (::chown ((scratch / "Q.settings").c_str(), 1234, 1234), 0);
        }

        // Declared outside the block, so the result outlives the replaced calls and the checks
        // after it run with the real ones.
        FileOnDisk::Replaced replaced;
        {
            SystemCalls::Replacements calls;
            row.breakCall (calls);
            // The replacements take effect only while the Instead is alive, that is, for this one
            // save.
            const SystemCalls::Instead instead (calls);
            replaced = FileOnDisk::replaceWhole (scratch / "Q.settings", replacement);
        }
        // Whatever step failed, the old file must be left with its old bytes and no extra file may
        // remain beside it.
        EXPECT_EQ ((int) replaced.outcome, (int) Outcome::leftAsItWas);
        EXPECT_NE (replaced.problem.find (row.problem), std::string::npos) << replaced.problem;
        EXPECT_EQ (scratch.contents ("Q.settings"), oldText);
        EXPECT_EQ (scratch.names(), std::vector<std::string> { "Q.settings" }) << "a new file was left behind";
    }
}

TEST (FileOnDiskReplace, AFileSizeLimitMidWayLeavesTheOldFileWhole)
{
    // The kernel's own short write: past RLIMIT_FSIZE a write stops short, and the next fails.
    const Scratch scratch;
    scratch.file ("Q.settings", oldText);
    // 256 KiB goes well past the limit of 100000 bytes set below.
    const auto replacement = alphabet (256 * 1024);

    // Forked, so the file size limit and the ignored signal change only the child and not the test
    // process.
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        ::signal (SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit is cut short and the next one fails with
        // EFBIG ("File too large"), instead of the signal ending the child.
        const rlimit limit { 100000, 100000 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        // The exit code carries the result back: 0 if the save was refused with "File too large",
        // 1 if it claimed success, 2 if it gave another message. _exit ends the child without
        // running the parent's test teardown.
        const auto replaced = FileOnDisk::replaceWhole (scratch / "Q.settings", replacement);
        ::_exit (replaced.outcome != Outcome::leftAsItWas ? 1 : replaced.problem != "File too large" ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    // WIFEXITED is false if the child was ended by a signal, so a child killed by SIGXFSZ fails
    // here.
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "1: the save claimed success; 2: it did not say the file was too large";
    // The limit applied only to the child's writes, so the parent can read the file and check it
    // is unchanged.
    EXPECT_EQ (scratch.contents ("Q.settings"), oldText);
    EXPECT_EQ (scratch.names(), std::vector<std::string> { "Q.settings" });
}

TEST (FileOnDiskReplace, WritesEveryByteAndFlushesBeforeTheNamePointsAtIt)
{
    const Scratch scratch;
    const auto replacement = alphabet (100000);

    // Writes cut short or interrupted, as a signal or a nearly full disk does; the order of the
    // calls that make the new file last.
    std::vector<std::string> calls;
    // Set by the write hook, so the fsync hook can tell a flush of the new file from a flush of
    // its folder.
    int fileFd = -1;
    SystemCalls::Replacements replacements;
    // Every third call fails with EINTR and the others write at most 777 bytes. The 100000 bytes
    // therefore need 129 successful writes (128 × 777 = 99456, then 544), with an interrupted one
    // after every two.
    replacements.write = [&, count = 0] (int fd, const void* data, size_t size) mutable -> ssize_t
    {
        fileFd = fd;
        if (++count % 3 == 0)
            return errno = EINTR, -1;
        return SystemCalls::realWrite (fd, data, std::min<size_t> (size, 777));
    };
    replacements.fsync = [&] (int fd)
    {
        // This works only because all writes go to the new file; any other descriptor flushed is
        // taken for the folder.
        calls.push_back (fd == fileFd ? "fsync file" : "fsync folder");
        return SystemCalls::realFsync (fd);
    };
    replacements.renameat = [&] (int fromFolder, const char* from, int toFolder, const char* to)
    {
        calls.push_back ("rename");
        return SystemCalls::realRenameat (fromFolder, from, toFolder, to);
    };

    // The first pass has to create config/quelm; the second replaces the file the first one made.
    // Both must make the same calls in the same order.
    for (const char* when : { "a first save, its folders made", "a save over that" })
    {
        SCOPED_TRACE (when);
        // Cleared so that each pass's order is checked on its own.
        calls.clear();
        FileOnDisk::Replaced replaced;
        {
            const SystemCalls::Instead instead (replacements);
            replaced = FileOnDisk::replaceWhole (scratch / "config/quelm/Q.settings", replacement);
        }
        EXPECT_EQ ((int) replaced.outcome, (int) Outcome::replaced) << replaced.problem;
        EXPECT_EQ (scratch.contents ("config/quelm/Q.settings"), replacement);
        // Only the file is left in its folder; no new file remains there.
        EXPECT_EQ (scratch.names ("config/quelm"), std::vector<std::string> { "Q.settings" });
        // Only fsync and renameat are recorded. The new file is flushed before the name points at
        // it, and the folder is flushed after the rename, so the rename itself lasts.
        EXPECT_EQ (calls, (std::vector<std::string> { "fsync file", "rename", "fsync folder" }));
    }
}

TEST (FileOnDiskReplace, KeepsTheOwnerAndMode)
{
    // Only root can give a file to another user, so only root tries the rows with other owners.
    const bool root = ::geteuid() == 0;
    const struct
    {
        mode_t mode;
        uid_t owner;
        gid_t group;
    } rows[] = {
        { 0604, ::geteuid(), ::getegid() },
        { 0600, 1234, 1234 }, // root saving a user's file leaves it theirs
        { 0640, 1234, 4321 },
        { 0660, ::geteuid(), 1234 },
    };

    for (const auto& row : rows)
    {
        // The current user can only test rows it already owns outright. The 0660 row keeps its
        // owner but changes its group to 1234, so it is skipped too unless root.
        if (! root && (row.owner != ::geteuid() || row.group != ::getegid()))
            continue;
        // The mode is printed in octal, so 0640 shows as 640, followed by owner:group.
        SCOPED_TRACE (testing::Message() << std::oct << row.mode << std::dec << " " << row.owner << ":" << row.group);
        const Scratch scratch;
        scratch.file ("Q.settings", oldText);
        const auto path = scratch / "Q.settings";
        ASSERT_EQ (::chown (path.c_str(), row.owner, row.group), 0);
        ASSERT_EQ (::chmod (path.c_str(), row.mode), 0);

        // A save over the file must keep the mode and owner set just above, not take new ones.
        const auto replaced = FileOnDisk::replaceWhole (path, "new");
        EXPECT_EQ ((int) replaced.outcome, (int) Outcome::replaced) << replaced.problem;
        EXPECT_EQ (scratch.contents ("Q.settings"), "new");
        struct stat st {};
        ASSERT_EQ (::stat (path.c_str(), &st), 0);
        // The mask 07777 drops the file type bits and keeps the permission, setuid, setgid and
        // sticky bits.
        EXPECT_EQ (st.st_mode & 07777, row.mode);
        EXPECT_EQ (st.st_uid, row.owner);
        EXPECT_EQ (st.st_gid, row.group);
    }
}

TEST (FileOnDiskReplace, AFolderThatCannotBeFlushedIsSavedAndSaidSo)
{
    const struct
    {
        // The errno given to the folder's flush, and how the save must report it.
        int error;
        Outcome outcome;
        const char* problem;
    } rows[] = {
        { EIO, Outcome::replacedNotFlushed, "the folder could not be flushed: Input/output error" },
        // Some file systems cannot flush a folder at all: nothing to say.
        { EINVAL, Outcome::replaced, "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.error);
        const Scratch scratch;
        scratch.file ("Q.settings", oldText);
        FileOnDisk::Replaced replaced;
        {
            SystemCalls::Replacements calls;
            // Saves flush the file first and the folder second (see the test above), so failing
            // the second fsync fails only the folder's flush. EIO is reported as saved but not
            // flushed; EINVAL counts as a plain success with no message.
            calls.fsync = [count = 0, &row] (int fd) mutable { return ++count == 2 ? (errno = row.error, -1) : SystemCalls::realFsync (fd); };
            const SystemCalls::Instead instead (calls);
            replaced = FileOnDisk::replaceWhole (scratch / "Q.settings", "new");
        }
        EXPECT_EQ ((int) replaced.outcome, (int) row.outcome);
        EXPECT_EQ (replaced.problem, row.problem);
        // In both rows the new contents are in place; only the report differs.
        EXPECT_EQ (scratch.contents ("Q.settings"), "new");
        EXPECT_EQ (scratch.names(), std::vector<std::string> { "Q.settings" });
    }
}

TEST (FileOnDiskReplace, ALinkPutIntoThePathCannotRedirectTheSave)
{
    // Once the save has opened its folder, the folder is swapped for a link to another one: the new
    // file must be made, written and renamed in the folder opened.
    using Swap = std::function<void()>;
    // The save's new file has ".saving-" in its name, as the leftover names in the test further
    // below also show.
    const auto isNewFile = [] (const char* path) { return std::string_view (path).find (".saving-") != std::string_view::npos; };
    const struct
    {
        const char* name;
        // Installs hooks that call the swap at a chosen moment of the save.
        std::function<void (SystemCalls::Replacements&, Swap)> swapWhen;
    } rows[] = {
        { "just before the new file is made", [&] (auto& calls, Swap swap)
          {
              // Both openat and open are hooked, so the swap happens whichever of them the save
              // uses to create its new file.
              calls.openat = [=] (int folder, const char* path, int flags, mode_t mode)
              {
                  if (isNewFile (path))
                      swap();
                  return SystemCalls::realOpenat (folder, path, flags, mode);
              };
              calls.open = [=] (const char* path, int flags, mode_t mode)
              {
                  if (isNewFile (path))
                      swap();
                  return SystemCalls::realOpen (path, flags, mode);
              };
          } },
        { "while it is written", [] (auto& calls, Swap swap)
          {
              // Called for each write, but the swap itself acts only once.
              calls.write = [=] (int fd, const void* data, size_t size)
              {
                  swap();
                  return SystemCalls::realWrite (fd, data, size);
              };
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const Scratch scratch;
        scratch.folder ("config");
        scratch.folder ("elsewhere");
        scratch.file ("config/Q.settings", oldText);

        // Shared, because each std::function holds its own copy of the lambda; all copies must see
        // one flag.
        auto swapped = std::make_shared<bool> (false);
        FileOnDisk::Replaced replaced;
        {
            SystemCalls::Replacements calls;
            row.swapWhen (calls, [&scratch, swapped]
            {
                // std::exchange sets the flag and returns the old value, so only the first call
                // swaps.
                if (! std::exchange (*swapped, true))
                {
                    // The folder the save has open moves with its new name, "moved". A link named
                    // "config" then points at the empty folder "elsewhere".
                    EXPECT_EQ (::rename ((scratch / "config").c_str(), (scratch / "moved").c_str()), 0);
                    EXPECT_EQ (::symlink ("elsewhere", (scratch / "config").c_str()), 0);
                }
            });
            const SystemCalls::Instead instead (calls);
            replaced = FileOnDisk::replaceWhole (scratch / "config/Q.settings", "new");
        }
        EXPECT_EQ ((int) replaced.outcome, (int) Outcome::replaced) << replaced.problem;
        // The new file must land in the folder that was opened, now "moved", and nothing may
        // appear in "elsewhere".
        EXPECT_EQ (scratch.contents ("moved/Q.settings"), "new");
        EXPECT_EQ (scratch.names ("moved"), std::vector<std::string> { "Q.settings" });
        EXPECT_EQ (scratch.names ("elsewhere"), std::vector<std::string>());

        // And a swap before it begins is refused, not followed.
        const auto again = FileOnDisk::replaceWhole (scratch / "config/Q.settings", "newer");
        EXPECT_EQ ((int) again.outcome, (int) Outcome::leftAsItWas);
        EXPECT_EQ (scratch.names ("elsewhere"), std::vector<std::string>());
        EXPECT_EQ (scratch.contents ("moved/Q.settings"), "new");
    }

    // So is one of a folder above it.
    const Scratch scratch;
    scratch.folder ("outer/inner");
    scratch.folder ("decoy/inner");
    // "outer" with its "inner" folder is moved away, and "outer" becomes a link to "decoy", which
    // has an "inner" folder of its own.
    ASSERT_EQ (::rename ((scratch / "outer").c_str(), (scratch / "outer-moved").c_str()), 0);
    scratch.link ("outer", "decoy");
    const auto above = FileOnDisk::replaceWhole (scratch / "outer/inner/Q.settings", "newer");
    EXPECT_EQ ((int) above.outcome, (int) Outcome::leftAsItWas);
    // The save is refused with this message, and nothing is written in decoy/inner.
    EXPECT_NE (above.problem.find ("is no longer the folder it was"), std::string::npos) << above.problem;
    EXPECT_EQ (scratch.names ("decoy/inner"), std::vector<std::string>());
}

TEST (FileOnDiskReplace, ASignalDuringTheSaveRemovesItsNewFile)
{
    // What the program's handler of a final quit signal does, there and then, while the new file
    // is being written or flushed.
    using Handler = std::function<void()>;
    // Each row hooks one call so that the handler runs in the middle of the save.
    const struct
    {
        const char* name;
        std::function<void (SystemCalls::Replacements&, Handler)> signalWhen;
    } rows[] = {
        { "while its first bytes are written", [] (auto& calls, Handler handler)
          {
              calls.write = [=] (int fd, const void* data, size_t size)
              {
                  handler();
                  return SystemCalls::realWrite (fd, data, size);
              };
          } },
        { "while it is flushed", [] (auto& calls, Handler handler)
          {
              calls.fsync = [=] (int fd)
              {
                  handler();
                  return SystemCalls::realFsync (fd);
              };
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const Scratch scratch;
        scratch.file ("Q.settings", oldText);

        // Shared between copies of the handler. An empty vector means the handler has not run yet,
        // so its work happens once.
        auto namesAfterHandler = std::make_shared<std::vector<std::string>>();
        FileOnDisk::Replaced replaced;
        {
            SystemCalls::Replacements calls;
            row.signalWhen (calls, [&scratch, namesAfterHandler]
            {
                if (namesAfterHandler->empty())
                {
                    // Two names, the old file and the new one being written, show that the handler
                    // really runs mid-save.
                    EXPECT_EQ (scratch.names().size(), 2u) << "no new file is being written";
                    // Called from inside a write or an fsync, as a signal handler would run in the
                    // middle of the save.
                    FileOnDisk::removeSaveInProgress();
                    *namesAfterHandler = scratch.names();
                }
            });
            const SystemCalls::Instead instead (calls);
            replaced = FileOnDisk::replaceWhole (scratch / "Q.settings", alphabet (100000));
        }
        // The handler removed the new file at once, and the save then ends as left as it was, with
        // the old bytes.
        EXPECT_EQ (*namesAfterHandler, std::vector<std::string> { "Q.settings" });
        EXPECT_EQ ((int) replaced.outcome, (int) Outcome::leftAsItWas);
        EXPECT_EQ (scratch.contents ("Q.settings"), oldText);
        EXPECT_EQ (scratch.names(), std::vector<std::string> { "Q.settings" });
    }
}

TEST (FileOnDiskReplace, ASignalAfterTheSaveRemovesNothing)
{
    // A final quit signal after a save, done or failed, finds no save in progress: not the last
    // save's new file, its old name, nor a file that has its name now, in a folder opened since
    // under the folder's old number.
    const struct
    {
        const char* name;
        // Either the real rename or one that fails with EIO, so a finished save and a failed one
        // are both checked.
        std::function<int (int fromFolder, const char* from, int toFolder, const char* to)> rename;
        Outcome outcome;
    } rows[] = {
        { "a save", SystemCalls::realRenameat, Outcome::replaced },
        { "a save whose rename failed", [] (int, const char*, int, const char*) { return errno = EIO, -1; }, Outcome::leftAsItWas },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const Scratch scratch;
        scratch.file ("Q.settings", oldText);

        // The folder descriptor the save passed to renameat, and the name it renamed from, are
        // kept to rebuild the situation after the save.
        int folderNumber = -1;
        std::string newName;
        FileOnDisk::Replaced replaced;
        {
            SystemCalls::Replacements calls;
            calls.renameat = [&] (int fromFolder, const char* from, int toFolder, const char* to)
            {
                folderNumber = fromFolder;
                newName = from;
                return row.rename (fromFolder, from, toFolder, to);
            };
            const SystemCalls::Instead instead (calls);
            replaced = FileOnDisk::replaceWhole (scratch / "Q.settings", "new");
        }
        EXPECT_EQ ((int) replaced.outcome, (int) row.outcome) << replaced.problem;
        ASSERT_GE (folderNumber, 0);
        // F_GETFD returns -1 on a descriptor that is not open, so this shows the save closed its
        // folder.
        ASSERT_EQ (::fcntl (folderNumber, F_GETFD), -1) << "the save left its folder open";

        // A file of the new file's name, and the folder again under the number the save had it by.
        scratch.file (newName, "another");
        // The listing before, including a new file that has the old new file's name.
        const auto before = scratch.names();
        const int folder = ::open (scratch.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE (folder, 0);
        // The scratch folder is put back under the very number the save used. A removal that kept
        // that number and name from the save would then delete "another".
        ASSERT_EQ (::dup2 (folder, folderNumber), folderNumber);
        // If open already returned that number, dup2 leaves it as it is and there is nothing to
        // close.
        if (folder != folderNumber)
            ::close (folder);

        // After a finished or failed save there is nothing to remove, so the listing must stay as
        // it was.
        FileOnDisk::removeSaveInProgress();
        ::close (folderNumber);
        EXPECT_EQ (scratch.names(), before);
    }
}

//==============================================================================
TEST (FileOnDiskLeftovers, RemovesOnlyOldSavesOfTheFile)
{
    const time_t now = std::time (nullptr);
    // The age a save must pass to count as left over, given to removeLeftoverSaves below.
    constexpr time_t tenMinutes = 600;
    // Root, as the tests run here, removes anyone's file in a shared folder: only the file's
    // owner's saves and the running user's are taken for leftovers.
    const bool root = ::geteuid() == 0;
    // ours marks an entry left with the running user as owner; the other two are owners set with
    // lchown as root.
    constexpr uid_t ours = (uid_t) -1, fileOwner = 4321, anotherUser = 1234;
    const struct
    {
        const char* name;
        const char* entry;
        // Each entry is made as a plain file, a folder, or a link to "target".
        char type; // f: file, d: folder, l: link
        // How many seconds before now the entry's times are set to.
        time_t age;
        bool removed;
        uid_t owner = ours;
    } rows[] = {
        { "an old save", "Q.settings.saving-0a1b2c3d", 'f', tenMinutes + 5, true },
        { "an old save of an earlier build (no leading zeros)", "Q.settings.saving-f", 'f', 86400 * 365, true },
        { "a running save", "Q.settings.saving-0000ffff", 'f', 0, false },
        { "a save nine minutes old", "Q.settings.saving-12345678", 'f', 9 * 60, false },
        { "no digits", "Q.settings.saving-", 'f', 86400, false },
        { "nine digits", "Q.settings.saving-123456789", 'f', 86400, false },
        { "capitals", "Q.settings.saving-ABC", 'f', 86400, false },
        { "not hex", "Q.settings.saving-12g4", 'f', 86400, false },
        { "another file's save", "P.settings.saving-1234abcd", 'f', 86400, false },
        { "a longer name's save", "Q.settings2.saving-1234abcd", 'f', 86400, false },
        { "the file itself, another user's", "Q.settings", 'f', 86400, false, fileOwner },
        { "a folder of that name", "Q.settings.saving-abcdef01", 'd', 86400, false },
        { "a link of that name", "Q.settings.saving-abcdef02", 'l', 86400, false },
        { "an old save of the file's owner", "Q.settings.saving-0f0f0f0f", 'f', 86400, true, fileOwner },
        { "an old save of another user", "Q.settings.saving-1a1a1a1a", 'f', 86400, false, anotherUser },
    };

    const Scratch scratch;
    scratch.file ("target", "kept");
    for (const auto& row : rows)
    {
        // Only root can give an entry another owner, so those rows are skipped otherwise, both
        // here and in the checks.
        if (row.owner != ours && ! root)
            continue;
        const auto path = scratch / row.entry;
        if (row.type == 'd')
            scratch.folder (row.entry);
        else if (row.type == 'l')
            scratch.link (row.entry, "target");
        else
            scratch.file (row.entry, "x");
        if (row.owner != ours)
        {
            // lchown changes the link itself, not what it points at.
            ASSERT_EQ (::lchown (path.c_str(), row.owner, row.owner), 0) << row.entry;
        }
        // Both times, access and modification, are set to now minus the age. For "a save nine
        // minutes old" that is 540 seconds, under the 600 second limit, so it is kept.
        const timespec times[2] = { { now - row.age, 0 }, { now - row.age, 0 } };
        // AT_SYMLINK_NOFOLLOW sets the link's own times rather than those of "target".
        ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << row.entry;
    }

    // "now" is passed in, so ages are measured from the same moment the entries were dated from.
    FileOnDisk::removeLeftoverSaves (scratch / "Q.settings", now, tenMinutes);
    for (const auto& row : rows)
    {
        if (row.owner == ours || root)
        {
            // access returning non-zero means the entry is gone. The checks follow the table: a
            // name ending in one to eight lower-case hex digits, an age past the limit, a plain
            // file, and an owner that is the running user or the settings file's owner.
            EXPECT_EQ (::access ((scratch / row.entry).c_str(), F_OK) != 0, row.removed) << row.name;
        }
    }
    // The link of a save's name was kept, and its target with it.
    EXPECT_EQ (scratch.contents ("target"), "kept");
}

//==============================================================================
// What the store says when its file is saved but its folder cannot be flushed: once, and the save
// counts as done.
TEST (SettingsStoreOnDisk, SaysOnceWhenAFolderCannotBeFlushed)
{
    const Scratch scratch;
    const auto file = juce::File (scratch / "Q.settings");

    int renames = 0;
    SystemCalls::Replacements calls;
    // Every second fsync fails with EIO. With each save flushing its file and then its folder,
    // every folder flush fails and every file flush succeeds.
    calls.fsync = [count = 0] (int fd) mutable { return ++count % 2 == 0 ? (errno = EIO, -1) : SystemCalls::realFsync (fd); };
    calls.renameat = [&renames] (int fromFolder, const char* from, int toFolder, const char* to)
    {
        ++renames;
        return SystemCalls::realRenameat (fromFolder, from, toFolder, to);
    };
    // The store's warning goes to stderr, which is captured so its lines can be counted.
    testing::internal::CaptureStderr();
    {
        const SystemCalls::Instead instead (calls);
        quelm::SettingsFile settings (file, -1);
        // Three changes, each saved twice. The second call has nothing new to write and still
        // reports success.
        for (int x : { 1, 2, 3 })
        {
            settings.setValue ("windowX", x);
            EXPECT_TRUE (settings.saveIfNeeded());
            EXPECT_TRUE (settings.saveIfNeeded());
        }
        // Three renames for six calls: a save whose folder was not flushed counts as done and is
        // not repeated.
        EXPECT_EQ (renames, 3) << "a save whose folder was not flushed was made again";
    }
    const juce::String said (testing::internal::GetCapturedStderr());
    const auto saved = quelm::SettingsText::read (scratch.contents ("Q.settings"));
    ASSERT_TRUE (saved.has_value());
    ASSERT_NE (saved->find ("windowX"), nullptr);
    // The last value set, 3, is the one on disk.
    EXPECT_EQ (*saved->find ("windowX"), "3");
    // One line over three saves: the warning is given only once.
    EXPECT_EQ (juce::StringArray::fromLines (said.trimEnd()).size(), 1) << said;
    EXPECT_TRUE (said.contains ("saved the settings file " + file.getFullPathName() + ", but it may not survive a power loss")) << said;
}
} // namespace
