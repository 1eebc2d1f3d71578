// The standalone program's settings file without the program: the text it reads and writes held
// to the framework's PropertiesFile, what it refuses, and saves that fail part-way.

#include "SettingsFile.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using quelm::SettingsFile;

std::string asText (const juce::MemoryBlock& bytes)
{
    return { static_cast<const char*> (bytes.getData()), bytes.getSize() };
}

std::string contentsOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return asText (bytes);
}

juce::String stateText (float squeeze)
{
    QuelmProcessor processor;
    processor.parameters.getParameter ("squeeze")->setValueNotifyingHost (
        processor.parameters.getParameterRange ("squeeze").convertTo0to1 (squeeze));
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state.toBase64Encoding();
}

/** A state container the processor refuses: its root is not the processor's. */
juce::String otherState()
{
    juce::MemoryBlock state;
    QuelmProcessor::writeStateContainer (juce::XmlElement ("OTHER"), state);
    return state.toBase64Encoding();
}

juce::StringPairArray valuesOf (std::initializer_list<std::pair<const char*, juce::String>> pairs)
{
    juce::StringPairArray values;
    for (const auto& [key, value] : pairs)
        values.set (key, value);
    return values;
}

/** Keys and values in order, for a failure message that shows what differs. */
std::string describe (const juce::StringPairArray& values)
{
    std::string text;
    for (int i = 0; i < values.size(); ++i)
        text += (values.getAllKeys()[i] + " = [" + values.getAllValues()[i] + "]\n").toStdString();
    return text;
}

class ScratchFolder
{
public:
    ScratchFolder()  { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File operator/ (const char* name) const { return folder.getChildFile (name); }

    /** The names in the folder, to tell a temporary left behind. */
    juce::StringArray names() const
    {
        juce::StringArray result;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            result.add (f.getFileName());
        result.sort (false);
        return result;
    }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getNonexistentChildFile ("quelm-settings", {}, false);
};

//==============================================================================
// Settings as the framework's standalone holder keeps them, and values that test the format's
// edges: text that needs escaping, text beyond ASCII, and XML with attributes and children.
struct ValueSet
{
    const char* name;
    juce::StringPairArray values;
};

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

std::vector<ValueSet> valueSets()
{
    // The audio set-up as the framework's holder stores it: its device manager's tree, as text.
    juce::XmlElement audioSetup ("DEVICESETUP");
    audioSetup.setAttribute ("deviceType", "ALSA");
    audioSetup.setAttribute ("audioOutputDeviceName", utf8 ("Built-in & <USB> \xc3\xbc"));
    audioSetup.setAttribute ("audioDeviceRate", 48000.0);
    audioSetup.createNewChildElement ("MIDIINPUT")->setAttribute ("name", "a b");
    juce::PropertySet holder;
    holder.setValue ("audioSetup", &audioSetup);

    return {
        { "the program's own settings",
          valuesOf ({ { "filterState", stateText (61.5f) },
                      { "audioSetup", holder.getValue ("audioSetup") },
                      { "shouldMuteInput", "1" },
                      { "windowX", "-12" },
                      { "windowY", "400" } }) },
        { "text that needs escaping",
          valuesOf ({ { "lastStateFile", utf8 ("/srv/t\xc3\xa4kes/a&b <c> \"d\" 'e'\t.quelm") },
                      { "two lines", "one\ntwo\r\nthree" },
                      { "empty", "" },
                      { "spaces", "  padded  " } }) },
        { "XML values",
          valuesOf ({ { "tree", "<a x=\"1\"><b>text &amp; more</b><c/></a>" },
                      { "text", "<note>&#8364; 5</note>" } }) },
    };
}

TEST (SettingsText, ReadsAndWritesWhatTheFrameworksPropertiesFileDoes)
{
    const ScratchFolder scratch;
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;

    for (const auto& row : valueSets())
    {
        SCOPED_TRACE (row.name);
        const auto file = scratch / "framework.settings";
        file.deleteFile();

        // A file the framework's PropertiesFile wrote (an earlier build) loads as it loads there,
        {
            juce::PropertiesFile framework (file, options);
            for (int i = 0; i < row.values.size(); ++i)
                framework.setValue (row.values.getAllKeys()[i], row.values.getAllValues()[i]);
            ASSERT_TRUE (framework.save());
        }
        const auto frameworkText = contentsOf (file);
        juce::PropertiesFile frameworkReload (file, options);

        juce::String why;
        const auto ours = SettingsFile::Text::read (frameworkText, &why);
        ASSERT_TRUE (ours.has_value()) << why;
        EXPECT_EQ (describe (*ours), describe (frameworkReload.getAllProperties()));
        EXPECT_EQ (describe (*ours), describe (row.values));

        // and what we write is what it writes, byte for byte, so ours load there as before.
        EXPECT_EQ (SettingsFile::Text::write (*ours), frameworkText);
        EXPECT_EQ (SettingsFile::Text::write (row.values), frameworkText);
    }
}

/** A settings file whose audio set-up nests the given number of levels below its VALUE. */
std::string deep (int levels)
{
    std::string text = "<PROPERTIES><VALUE name=\"audioSetup\">";
    for (int i = 0; i < levels; ++i) text += "<a>";
    for (int i = 0; i < levels; ++i) text += "</a>";
    return text + "</VALUE></PROPERTIES>";
}

TEST (SettingsText, TakesWellFormedFilesTheFrameworkMisreads)
{
    const auto header = std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    const struct
    {
        const char* name;
        std::string text;
        juce::StringPairArray expected;
    } rows[] = {
        // The framework looks for the root in the first 8 KiB only.
        { "behind a 10 KiB comment",
          header + "<!-- " + std::string (10240, 'c') + " -->\n<PROPERTIES><VALUE name=\"windowX\" val=\"7\"/></PROPERTIES>",
          valuesOf ({ { "windowX", "7" } }) },
        // The framework's reader spins on an instruction followed by text.
        { "an instruction followed by text",
          header + "<PROPERTIES><?note a?>text<VALUE name=\"windowX\" val=\"7\"/>"
                   "<VALUE name=\"audioSetup\"><?x?>more<DEVICESETUP a=\"1\"><?y?>z</DEVICESETUP></VALUE></PROPERTIES>",
          valuesOf ({ { "windowX", "7" }, { "audioSetup", "<DEVICESETUP a=\"1\">z</DEVICESETUP>" } }) },
        // Values that start like markup are kept as the framework's writer writes their tree:
        // the framework's reader only ever sees its own writer's text.
        { "XML in a val, behind a Unicode space",
          header + "<PROPERTIES><VALUE name=\"audioSetup\" val=\"&#x2028;&#9;&lt;DEVICESETUP  a='1'&gt;&lt;?p?&gt;t&lt;/DEVICESETUP&gt;\"/></PROPERTIES>",
          valuesOf ({ { "audioSetup", "<DEVICESETUP a=\"1\">t</DEVICESETUP>" } }) },
        { "nested as deep as it takes", deep (62),
          valuesOf ({ { "audioSetup", juce::String::repeatedString ("<a>", 61) + "<a/>" + juce::String::repeatedString ("</a>", 61) } }) },
        { "a repeated name: the last one counts",
          header + "<PROPERTIES><VALUE name=\"a\" val=\"1\"/><VALUE name=\"b\" val=\"2\"/><VALUE name=\"a\" val=\"3\"/></PROPERTIES>",
          valuesOf ({ { "a", "3" }, { "b", "2" } }) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        juce::String why;
        const auto values = SettingsFile::Text::read (row.text, &why);
        ASSERT_TRUE (values.has_value()) << why;
        EXPECT_EQ (describe (*values), describe (row.expected));
    }
}

TEST (SettingsText, RefusesWhatItCannotKeepAsItIs)
{
    const auto header = std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // The framework's binary form (its PropertiesFile reads it too): "PROP", a count, strings.
    const std::string binary ("PROP\x01\0\0\0windowX\0" "7\0", 18);

    const struct
    {
        const char* name;
        std::string text;
    } rows[] = {
        { "nested 50,000 levels", deep (50000) },
        { "nested one level more than it takes", deep (63) },
        { "cut short", header + "<PROPERTIES><VALUE name=\"windowX\" val=\"7\"/><VALUE na" },
        { "the binary form", binary },
        { "the compressed binary form", std::string ("CPRP\x1f\x8b\x08\0\0\0\0\0\0\x03", 14) },
        { "another root", header + "<SETTINGS><VALUE name=\"windowX\" val=\"7\"/></SETTINGS>" },
        { "a document type", header + "<!DOCTYPE p [<!ENTITY e \"x\">]><PROPERTIES/>" },
        { "a val that starts like XML but is not",
          header + "<PROPERTIES><VALUE name=\"audioSetup\" val=\"&#x2028;&lt;a&gt;&lt;?x?&gt;text\"/></PROPERTIES>" },
        { "a state whose byte count the framework cannot size",
          header + "<PROPERTIES><VALUE name=\"filterState\" val=\"-1.ABCD\"/></PROPERTIES>" },
        { "a state the processor refuses",
          header + "<PROPERTIES><VALUE name=\"filterState\" val=\"" + otherState().toStdString() + "\"/></PROPERTIES>" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        juce::String why;
        EXPECT_FALSE (SettingsFile::Text::read (row.text, &why).has_value());
        EXPECT_TRUE (why.isNotEmpty());
    }
}

//==============================================================================
// A save replaces the file whole or leaves it as it was. The steps that can fail are replaced by
// ones that fail as a full disk or a broken file system would.
struct Recorded
{
    std::vector<std::string> calls;
    int fileFd = -1;
};

SettingsFile::SaveSteps recording (Recorded& log)
{
    auto steps = SettingsFile::SaveSteps::real();
    steps.write = [&log, real = steps.write] (int fd, const void* data, size_t size)
    {
        log.fileFd = fd;
        log.calls.push_back ("write");
        return real (fd, data, size);
    };
    steps.fsync = [&log, real = steps.fsync] (int fd)
    {
        log.calls.push_back (fd == log.fileFd ? "fsync file" : "fsync folder");
        return real (fd);
    };
    steps.rename = [&log, real = steps.rename] (const char* from, const char* to)
    {
        log.calls.push_back ("rename");
        return real (from, to);
    };
    return steps;
}

TEST (SettingsSave, AFailedStepLeavesTheOldFileWhole)
{
    const std::string old = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n  <VALUE name=\"windowX\" val=\"1\"/>\r\n</PROPERTIES>\r\n";
    const std::string replacement (64 * 1024, 'n');

    const struct
    {
        const char* name;
        std::function<void (SettingsFile::SaveSteps&)> breakStep;
    } rows[] = {
        { "a short write, then a full disk", [] (auto& steps)
          {
              steps.write = [calls = 0, real = steps.write] (int fd, const void* data, size_t size) mutable -> ssize_t
              {
                  if (++calls > 1)
                      return errno = ENOSPC, -1;
                  return real (fd, data, size / 3);
              };
          } },
        { "a write that writes nothing", [] (auto& steps) { steps.write = [] (int, const void*, size_t) -> ssize_t { return 0; }; } },
        { "a failed flush", [] (auto& steps) { steps.fsync = [] (int) { return errno = EIO, -1; }; } },
        { "a failed rename", [] (auto& steps) { steps.rename = [] (const char*, const char*) { return errno = EXDEV, -1; }; } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const ScratchFolder scratch;
        const auto file = scratch / "Quelm.settings";
        ASSERT_TRUE (file.replaceWithData (old.data(), old.size()));
        const auto before = scratch.names();

        auto steps = SettingsFile::SaveSteps::real();
        row.breakStep (steps);
        juce::String why;
        EXPECT_FALSE (SettingsFile::replaceWhole (file.getFullPathName().toStdString(), replacement, why, steps));
        EXPECT_TRUE (why.isNotEmpty());
        EXPECT_EQ (contentsOf (file), old);
        EXPECT_EQ (scratch.names(), before) << "a temporary file was left behind";
    }
}

TEST (SettingsSave, WritesEveryByteAndFlushesBeforeTheNamePointsAtIt)
{
    const ScratchFolder scratch;
    const auto file = scratch / "Quelm.settings";
    ASSERT_TRUE (file.replaceWithText ("old"));
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0604), 0);
    std::string replacement (100000, 'x');
    for (size_t i = 0; i < replacement.size(); ++i)
        replacement[i] = (char) ('a' + i % 26);

    // Writes cut short or interrupted, as a signal or a nearly full disk does.
    Recorded log;
    auto steps = recording (log);
    steps.write = [&log, calls = 0] (int fd, const void* data, size_t size) mutable -> ssize_t
    {
        log.fileFd = fd;
        if (++calls % 3 == 0)
            return errno = EINTR, -1;
        return ::write (fd, data, std::min<size_t> (size, 777));
    };

    juce::String why;
    ASSERT_TRUE (SettingsFile::replaceWhole (file.getFullPathName().toStdString(), replacement, why, steps)) << why;
    EXPECT_EQ (contentsOf (file), replacement);
    EXPECT_EQ (scratch.names(), juce::StringArray ("Quelm.settings"));
    struct stat st {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 07777, 0604u) << "the file's mode was not kept";
    EXPECT_EQ (log.calls, (std::vector<std::string> { "fsync file", "rename", "fsync folder" }));
}

TEST (SettingsSave, AFileSizeLimitMidWayLeavesTheOldFileWhole)
{
    // The kernel's own short write: past RLIMIT_FSIZE a write stops short, and the next fails.
    const ScratchFolder scratch;
    const auto file = scratch / "Quelm.settings";
    const std::string old = "<PROPERTIES/>";
    ASSERT_TRUE (file.replaceWithData (old.data(), old.size()));
    const std::string replacement (256 * 1024, 'x');

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        ::signal (SIGXFSZ, SIG_IGN);
        const rlimit limit { 100000, 100000 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        juce::String why;
        const bool saved = SettingsFile::replaceWhole (file.getFullPathName().toStdString(), replacement, why);
        ::_exit (saved ? 1 : why.isEmpty() ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "1: the save claimed success; 2: it gave no reason";
    EXPECT_EQ (contentsOf (file), old);
    EXPECT_EQ (scratch.names(), juce::StringArray ("Quelm.settings"));
}

//==============================================================================
TEST (SettingsStore, SavesAfterAChangeAndSaysOnceWhenItCannot)
{
    const ScratchFolder scratch;
    const auto file = (scratch / "config").getChildFile ("Quelm.settings"); // a first start: no folder yet

    // As the framework's PropertiesFile does: saved a moment after a change, with no quit.
    {
        SettingsFile settings (file, 50);
        ASSERT_TRUE (settings.isUsable());
        settings.setValue ("windowX", 31);
        for (int i = 0; i < 2000 && ! file.existsAsFile(); ++i)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (5);
        ASSERT_TRUE (file.existsAsFile()) << "no save a moment after a change";
        const auto saved = SettingsFile::Text::read (contentsOf (file));
        ASSERT_TRUE (saved.has_value());
        EXPECT_EQ (saved->getValue ("windowX", {}), "31");
    }

    // A file that loads but cannot be written: the old one stays, and standard error says so once.
    const auto before = contentsOf (file);
    auto steps = SettingsFile::SaveSteps::real();
    steps.rename = [] (const char*, const char*) { return errno = EIO, -1; };
    testing::internal::CaptureStderr();
    {
        SettingsFile settings (file, -1, steps);
        EXPECT_EQ (settings.getValue ("windowX"), "31");
        settings.setValue ("windowX", 32);
        settings.setValue ("windowY", 33);
        EXPECT_FALSE (settings.saveIfNeeded());
    }
    const auto said = testing::internal::GetCapturedStderr();
    EXPECT_EQ (contentsOf (file), before);
    EXPECT_EQ (juce::StringArray::fromLines (juce::String (said).trimEnd()).size(), 1) << said;
    EXPECT_TRUE (juce::String (said).contains (file.getFullPathName())) << said;
}
} // namespace
