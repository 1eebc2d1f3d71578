#include "SettingsFile.h"

#include "processor/PluginProcessor.h"
#include "processor/StateGuard.h"
#include "processor/XmlReader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quelm
{
namespace
{
    // The framework's PropertiesFile XML.
    constexpr const char* rootTag = "PROPERTIES";
    constexpr const char* valueTag = "VALUE";
    constexpr const char* nameAttribute = "name";
    constexpr const char* valueAttribute = "val";
    constexpr const char* stateKey = "filterState";

    // The largest file read: a state of the processor's largest size (1 MiB) takes about 1.4 MiB
    // as memory-block text, and the program's other settings a few hundred bytes. Four times the
    // state leaves room for settings we do not know while a start stays quick.
    constexpr size_t maxFileBytes = 4u << 20;

    // The program's own settings nest four levels (PROPERTIES, VALUE, the audio set-up and its
    // children); the framework's property set looks keys up one by one, and the program keeps six.
    constexpr int maxDepth = 64;
    constexpr int maxAttributesPerElement = 4096;
    constexpr int maxValues = 4096;

    XmlReader::Limits fileLimits()
    {
        XmlReader::Limits limits;
        limits.maxDepth = maxDepth;
        limits.maxAttributesPerElement = maxAttributesPerElement;
        return limits;
    }

    // A value held as XML sits two levels down in the file, so it may nest two levels less.
    XmlReader::Limits valueLimits()
    {
        auto limits = fileLimits();
        limits.maxDepth -= 2;
        return limits;
    }

    // As many links as the kernel follows in one path.
    constexpr int maxLinks = 40;

    const juce::XmlElement::TextFormat oneLine = juce::XmlElement::TextFormat().singleLine().withoutHeader();

    //==============================================================================
    /** True for anything that some locale's iswspace may call a space. The framework's reader
        skips those before it looks for '<', so they must be skipped here as well. */
    bool mayBeSkippedAsSpace (juce::juce_wchar c)
    {
        return c <= 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0x1680 || c == 0x180e
            || (c >= 0x2000 && c <= 0x200b) || c == 0x2028 || c == 0x2029 || c == 0x202f
            || c == 0x205f || c == 0x3000 || c == 0xfeff;
    }

    /** Where the framework's reader would look for markup: past anything it skips as a space.
        The value starts like markup when a '<' is found there. */
    juce::String::CharPointerType markupStart (const juce::String& value)
    {
        auto p = value.getCharPointer();
        while (! p.isEmpty() && mayBeSkippedAsSpace (*p))
            ++p;
        return p;
    }

    bool looksLikeMarkup (const juce::String& value)
    {
        return *markupStart (value) == '<';
    }

    /** The value as the program keeps it. The framework's property set hands a value to the
        framework's own reader when asked for it as XML (the audio set-up), and that reader spins,
        recurses or reads wrongly on text that is not well-formed. So a value that starts like
        markup is kept only as the framework's writer writes the tree our strict reader built
        from it (read from where the framework's reader would start). One that starts like markup
        but is not well-formed is refused with its file rather than dropped: neither the framework
        nor this program writes such a value for any setting it keeps, so the file was damaged or
        edited by hand, and a save would lose what it holds. */
    std::optional<juce::String> keptValue (const juce::String& value, juce::String* whyNot)
    {
        if (! looksLikeMarkup (value))
            return value;

        const std::string utf8 (markupStart (value).getAddress());
        juce::String why;
        if (auto tree = XmlReader::parse (utf8, valueLimits(), &why))
            return tree->toString (oneLine);

        if (whyNot != nullptr)
            *whyNot = "a value that starts like XML is refused: " + why;
        return std::nullopt;
    }

    /** The values of a settings text, read as the framework's PropertiesFile reads its XML, with
        each value as the program keeps it. */
    std::optional<juce::StringPairArray> readValues (std::string_view utf8, juce::String* whyNot)
    {
        const auto refuse = [whyNot] (const juce::String& why) -> std::optional<juce::StringPairArray>
        {
            if (whyNot != nullptr)
                *whyNot = why;
            return std::nullopt;
        };

        juce::String why;
        const auto root = XmlReader::parse (utf8, fileLimits(), &why);
        if (root == nullptr)
            return refuse ("its XML is refused: " + why);
        if (! root->hasTagName (rootTag))
            return refuse ("not a settings file: its root element is " + root->getTagName());

        juce::StringPairArray values;
        int count = 0;
        for (auto* e : root->getChildWithTagNameIterator (valueTag))
        {
            if (++count > maxValues)
                return refuse ("more than " + juce::String (maxValues) + " settings");

            const auto name = e->getStringAttribute (nameAttribute);
            if (name.isEmpty())
                continue;

            const auto value = keptValue (e->getFirstChildElement() != nullptr
                                              ? e->getFirstChildElement()->toString (oneLine)
                                              : e->getStringAttribute (valueAttribute),
                                          &why);
            if (! value)
                return refuse (why + " (setting " + name + ")");

            values.set (name, *value);
        }
        return values;
    }

    bool sameValues (const juce::StringPairArray& a, const juce::StringPairArray& b)
    {
        return a.getAllKeys() == b.getAllKeys() && a.getAllValues() == b.getAllValues();
    }

    /** True when the program's processor takes the saved state (the framework's standalone holder
        decodes the text and hands the bytes to the processor): asked of a processor of its own,
        before the program's processor is made. */
    bool processorTakesState (const juce::String& text)
    {
        if (text.isEmpty())
            return true; // no state: the program starts on the default one

        // The framework's decoder sizes its buffer from the byte count alone: check it first.
        if (! stateguard::isSafeMemoryBlockText (text))
            return false;

        juce::MemoryBlock bytes;
        if (! bytes.fromBase64Encoding (text))
            return false;
        if (bytes.getSize() == 0)
            return true; // nothing the holder would load

        QuelmProcessor probe;
        return probe.loadState (bytes.getData(), (int) bytes.getSize());
    }

    //==============================================================================
    juce::String describeErrno (int error)
    {
        if (error == ELOOP)
            return "a link loop, or more links than the system follows";
        return juce::String (std::strerror (error));
    }

    juce::String describeType (mode_t mode)
    {
        if (S_ISDIR (mode))  return "a folder";
        if (S_ISFIFO (mode)) return "a FIFO";
        if (S_ISCHR (mode))  return "a character device";
        if (S_ISBLK (mode))  return "a block device";
        if (S_ISSOCK (mode)) return "a socket";
        return "not a regular file";
    }

    std::string folderOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        return slash == 0 || slash == std::string::npos ? "/" : path.substr (0, slash);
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

    /** Where a file at an absolute path whose end does not exist (a dangling link, a missing
        file or missing folders) would be created, resolved as the kernel resolves it: every link
        followed, a relative one from the folder it really is in. */
    struct Resolved
    {
        std::string path;
        int error = 0; // why the kernel would not get there; EEXIST: it exists after all
    };

    Resolved resolveMissing (const std::string& path)
    {
        const auto parts = componentsOf (path);
        std::vector<std::string> pending (parts.rbegin(), parts.rend()); // the next one last
        std::string resolved; // "" is the root
        bool missing = false;
        int links = 0;

        while (! pending.empty())
        {
            const auto part = pending.back();
            pending.pop_back();

            if (part == ".")
                continue;
            if (part == "..")
            {
                if (missing) // the kernel cannot go up from a folder that is not there
                    return { {}, ENOENT };
                // Up one folder; the root's parent is the root.
                if (const auto slash = resolved.find_last_of ('/'); slash != std::string::npos)
                    resolved.erase (slash);
                continue;
            }

            const auto candidate = resolved + "/" + part;
            if (! missing)
            {
                struct stat st {};
                if (::lstat (candidate.c_str(), &st) != 0)
                {
                    if (errno != ENOENT)
                        return { {}, errno };
                    missing = true;
                }
                else if (S_ISLNK (st.st_mode))
                {
                    if (++links > maxLinks)
                        return { {}, ELOOP };

                    std::vector<char> buffer (PATH_MAX + 1);
                    const auto length = ::readlink (candidate.c_str(), buffer.data(), buffer.size());
                    if (length < 0)
                        return { {}, errno };
                    if (length == 0 || (size_t) length >= buffer.size())
                        return { {}, ENAMETOOLONG };

                    // The link's text takes its place; an absolute one starts again at the root.
                    const std::string linkText (buffer.data(), (size_t) length);
                    const auto linked = componentsOf (linkText);
                    pending.insert (pending.end(), linked.rbegin(), linked.rend());
                    if (linkText.front() == '/')
                        resolved.clear();
                    continue;
                }
                else if (! S_ISDIR (st.st_mode) && ! pending.empty())
                {
                    return { {}, ENOTDIR };
                }
            }
            resolved = candidate;
        }

        if (! missing)
            return { {}, EEXIST };
        return { resolved, 0 };
    }

    /** What stands at the settings file's path. */
    struct Found
    {
        enum class Kind { nothing, file, unusable };

        Kind kind = Kind::unusable;
        std::string target;  // where it is, or where a save creates it
        std::string bytes;
        juce::String problem;
    };

    Found unusable (const juce::String& problem)  { return { Found::Kind::unusable, {}, {}, problem }; }

    Found findSettings (const juce::File& path)
    {
        const auto named = path.getFullPathName().toStdString();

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
            else if ((uint64_t) st.st_size > maxFileBytes)
                found = unusable ("larger than " + juce::String ((int) (maxFileBytes >> 20)) + " MiB");
            else
            {
                // One byte past the bound tells a file that grew since the fstat.
                found.bytes.resize (maxFileBytes + 1);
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
                if (found.kind == Found::Kind::file && done > maxFileBytes)
                    found = unusable ("larger than " + juce::String ((int) (maxFileBytes >> 20)) + " MiB");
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
} // namespace

//==============================================================================
std::optional<juce::StringPairArray> SettingsFile::Text::read (std::string_view utf8, juce::String* whyNot)
{
    auto values = readValues (utf8, whyNot);
    if (! values)
        return std::nullopt;

    if (! processorTakesState (values->getValue (stateKey, {})))
    {
        if (whyNot != nullptr)
            *whyNot = "its saved state cannot be loaded";
        return std::nullopt;
    }

    // What is taken must come back the same from a save; anything else is left as it is rather
    // than changed by the next save.
    const auto again = readValues (write (*values), nullptr);
    if (! again || ! sameValues (*again, *values))
    {
        if (whyNot != nullptr)
            *whyNot = "it holds a value a save would not write back the same";
        return std::nullopt;
    }
    return values;
}

std::string SettingsFile::Text::write (const juce::StringPairArray& values)
{
    // As the framework's PropertiesFile writes its XML, but with a value's XML read strictly.
    juce::XmlElement doc (rootTag);
    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = doc.createNewChildElement (valueTag);
        e->setAttribute (nameAttribute, values.getAllKeys()[i]);

        const auto& value = values.getAllValues()[i];
        if (auto tree = looksLikeMarkup (value) ? XmlReader::parse (markupStart (value).getAddress(), valueLimits()) : nullptr)
            e->addChildElement (tree.release());
        else
            e->setAttribute (valueAttribute, value);
    }
    return doc.toString().toStdString();
}

//==============================================================================
SettingsFile::SaveSteps SettingsFile::SaveSteps::real()
{
    return { [] (int fd, const void* data, size_t size) { return ::write (fd, data, size); },
             [] (int fd) { return ::fsync (fd); },
             [] (const char* from, const char* to) { return ::rename (from, to); } };
}

bool SettingsFile::replaceWhole (const std::string& target, std::string_view bytes, juce::String& whyNot,
                                 const SaveSteps& steps)
{
    const auto folder = folderOf (target);
    const auto fail = [&whyNot] (const juce::String& why) { whyNot = why; return false; };

    // A first start may find the folder missing (the framework's file made it too). The folder
    // must still be where the load found it: a link put in its path since is not followed.
    if (const auto made = juce::File (folder).createDirectory(); made.failed())
        return fail (made.getErrorMessage());
    char real[PATH_MAX];
    if (::realpath (folder.c_str(), real) == nullptr || folder != real)
        return fail (juce::String (folder) + " is no longer the folder it was");

    struct stat old {};
    const bool replacing = ::lstat (target.c_str(), &old) == 0;
    if (replacing && ! S_ISREG (old.st_mode))
        return fail ("it is no longer a regular file");

    const int folderFd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return fail (describeErrno (errno));

    // Mode 0644 less the umask, as the framework's own files are made.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporary = target + ".saving-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).toStdString();
        fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
    {
        const int error = errno;
        ::close (folderFd);
        return fail ("cannot create a file in " + juce::String (folder) + ": " + describeErrno (error));
    }

    juce::String problem;
    if (replacing)
    {
        if (::fchmod (fd, old.st_mode & 07777) != 0)
            problem = describeErrno (errno);

        // Root saving a user's file leaves it theirs.
        if (::geteuid() == 0 && (old.st_uid != 0 || old.st_gid != 0))
        {
            [[maybe_unused]] const auto owned = ::fchown (fd, old.st_uid, old.st_gid);
        }
    }

    // Every byte must be written: a full disk shows as a short write first and an error after.
    for (size_t done = 0; problem.isEmpty() && done < bytes.size();)
    {
        const auto n = steps.write (fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            problem = n < 0 ? describeErrno (errno) : juce::String ("nothing could be written");
        else
            done += (size_t) n;
    }

    // On the disk before the name points at it, or a crash could leave an empty file there.
    if (problem.isEmpty() && steps.fsync (fd) != 0)
        problem = describeErrno (errno);
    if (::close (fd) != 0 && problem.isEmpty())
        problem = describeErrno (errno);
    if (problem.isEmpty() && steps.rename (temporary.c_str(), target.c_str()) != 0)
        problem = describeErrno (errno);

    if (problem.isNotEmpty())
    {
        ::unlink (temporary.c_str());
        ::close (folderFd);
        return fail (problem);
    }

    // The rename itself is on the disk only once its folder is; the file is whole either way.
    // Some file systems cannot flush a folder (EINVAL): nothing more can be done there.
    const bool folderFlushed = steps.fsync (folderFd) == 0 || errno == EINVAL;
    const int folderError = errno;
    ::close (folderFd);
    return folderFlushed || fail ("the folder could not be flushed: " + describeErrno (folderError));
}

//==============================================================================
SettingsFile::SettingsFile (const juce::File& path, int delay, SaveSteps saveSteps)
    : shownPath (path.getFullPathName()), millisecondsBeforeSaving (delay), steps (std::move (saveSteps))
{
    auto found = findSettings (path);
    juce::String problem = found.problem;

    if (found.kind == Found::Kind::file)
    {
        if (auto values = Text::read (found.bytes, &problem))
            getAllProperties() = *values;
        else
            found.kind = Found::Kind::unusable;
    }

    if (found.kind == Found::Kind::unusable)
    {
        usable = false;
        std::cerr << "Quelm: cannot use the settings file " << shownPath << " (" << problem
                  << "); starting on defaults and leaving the file as it is" << std::endl;
        return;
    }
    target = found.target;
}

SettingsFile::~SettingsFile()
{
    stopTimer();
    saveIfNeeded();
}

bool SettingsFile::saveIfNeeded()
{
    const juce::ScopedLock sl (getLock());
    return ! needsWriting || save();
}

bool SettingsFile::save()
{
    const juce::ScopedLock sl (getLock());
    stopTimer();

    if (! usable)
        return false;

    const auto text = Text::write (getAllProperties());
    juce::String problem;

    // A value set while running that the file cannot carry (a control character, say) would make
    // the saved file one the next start refuses: the old one is kept instead.
    const auto again = readValues (text, nullptr);
    if (! again || ! sameValues (*again, getAllProperties()))
        problem = "a value cannot be written so that it reads back the same";
    else if (replaceWhole (target, text, problem, steps))
    {
        needsWriting = false;
        return true;
    }

    if (! toldSaveFailed)
    {
        toldSaveFailed = true;
        std::cerr << "Quelm: cannot save the settings file " << shownPath << " (" << problem
                  << "); it is left as it was" << std::endl;
    }
    return false;
}

void SettingsFile::propertyChanged()
{
    // As the framework's PropertiesFile: a delay, at once, or (below zero) only when asked.
    needsWriting = true;
    if (millisecondsBeforeSaving > 0)
        startTimer (millisecondsBeforeSaving);
    else if (millisecondsBeforeSaving == 0)
        saveIfNeeded();
}

void SettingsFile::timerCallback()
{
    saveIfNeeded();
}
} // namespace quelm
