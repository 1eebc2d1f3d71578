// The standalone program's settings file without the program: the text it reads and writes held
// to the framework's PropertiesFile, what it refuses, and saves that fail part-way.

#include "SettingsFile.h"
#include "SettingsText.h"
#include "SystemCalls.h"
#include "processor/PluginProcessor.h"
#include "processor/StateGuard.h"
#include "tests/state/Locale.h"
#include "tests/state/StateTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using quelm::SettingsFile;
using quelm::SettingsText;
using Values = SettingsText::Values;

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
    state = statetest::containerOf (juce::XmlElement ("OTHER"));
    return state.toBase64Encoding();
}

Values valuesOf (std::initializer_list<std::pair<const char*, std::string>> pairs)
{
    Values values;
    for (const auto& [key, value] : pairs)
        values.set (key, value);
    return values;
}

/** The framework's property set's values as ours. */
Values valuesOf (const juce::StringPairArray& framework)
{
    Values values;
    for (int i = 0; i < framework.size(); ++i)
        values.set (framework.getAllKeys()[i].toStdString(), framework.getAllValues()[i].toStdString());
    return values;
}

/** Keys and values in order, for a failure message that shows what differs. */
std::string describe (const Values& values)
{
    std::string text;
    for (const auto& [key, value] : values.pairs)
        text += key + " = [" + value + "]\n";
    return text;
}

std::string value (const std::optional<Values>& values, std::string_view key)
{
    const auto* found = values ? values->find (key) : nullptr;
    return found != nullptr ? *found : "(none)";
}

class ScratchFolder
{
public:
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

    // Made in one step: tests run in parallel processes, and a name picked first and created
    // after can be picked by another test too, whose end then deletes this one's files.
    const juce::File folder = []
    {
        char pattern[] = "/tmp/quelm-settings-XXXXXX";
        EXPECT_NE (::mkdtemp (pattern), nullptr);
        return juce::File (pattern);
    }();
};

//==============================================================================
// Settings as the framework's standalone holder keeps them, and values that test the format's
// edges: text that needs escaping, text beyond ASCII, and XML with attributes and children.
struct ValueSet
{
    const char* name;
    Values values;
};

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

juce::String fromUtf8 (const std::string& text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }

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
          valuesOf ({ { "filterState", stateText (61.5f).toStdString() },
                      { "audioSetup", holder.getValue ("audioSetup").toStdString() },
                      { "shouldMuteInput", "1" },
                      { "windowX", "-12" },
                      { "windowY", "400" } }) },
        { "text that needs escaping",
          valuesOf ({ { "lastStateFile", "/srv/t\xc3\xa4kes/a&b <c> \"d\" 'e'\t.quelm" },
                      { "two lines", "one\ntwo\r\nthree" },
                      { "empty", "" },
                      { "spaces", "  padded  " } }) },
        { "XML values",
          valuesOf ({ { "tree", "<a x=\"1\"><b>text &amp; more</b><c/></a>" },
                      { "text", "<note>&#8364; 5</note>" } }) },
        // The framework's writer wraps attributes once a line passes 60 bytes, indenting them by
        // the tag's length, puts each child element on a line of its own and a leaf's text on its
        // element's line.
        { "values laid out over several lines",
          valuesOf ({ { "a name long enough that the framework writes its value on the next line", "v" },
                      { "the name that brings its line to sixty bytes exactly", "v" },
                      { "a name that brings its line to sixty-one bytes: exact", "v" },
                      { "device",
                        "<Device first=\"a value long enough to pass the line's length\" second=\"&#8364;\" "
                        "third=\"a second line's worth of text, to wrap once more\" fourth=\"4\">"
                        "<leaf>text &amp; a\nsecond line</leaf><empty/><deeper><deepest a=\"1\"/></deeper></Device>" } }) },
        { "no settings", {} },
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
            for (const auto& [key, value] : row.values.pairs)
                framework.setValue (fromUtf8 (key), fromUtf8 (value));
            ASSERT_TRUE (framework.save());
        }
        const auto frameworkText = contentsOf (file);
        juce::PropertiesFile frameworkReload (file, options);

        juce::String why;
        const auto ours = SettingsText::read (frameworkText, &why);
        ASSERT_TRUE (ours.has_value()) << why;
        EXPECT_EQ (describe (*ours), describe (valuesOf (frameworkReload.getAllProperties())));
        EXPECT_EQ (describe (*ours), describe (row.values));

        // and what we write is what it writes, byte for byte, so ours load there as before.
        EXPECT_EQ (SettingsText::write (*ours), frameworkText);
        EXPECT_EQ (SettingsText::write (row.values), frameworkText);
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

/** An audio set-up of the given number of elements and attributes: one element, the rest attributes. */
std::string audioSetupOfItems (int items)
{
    std::string xml = "<DEVICESETUP";
    for (int i = 1; i < items; ++i)
        xml += " a" + std::to_string (i) + "=\"0\"";
    return xml + "/>";
}

std::string fileWithAudioSetup (const std::string& xml)
{
    return "<PROPERTIES><VALUE name=\"audioSetup\">" + xml + "</VALUE></PROPERTIES>";
}

/** A settings file as a hand or another program writes it, its lines ending in a line feed. */
std::string settingsFile (const std::string& valueLines)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + valueLines + "</PROPERTIES>\n";
}

std::string valueLine (const std::string& name, const std::string& val)
{
    return "  <VALUE name=\"" + name + "\" val=\"" + val + "\"/>\n";
}

/** The settings with one more the program does not know, filling the file to exactly the size. */
std::string filledTo (size_t bytes, const std::string& valueLines)
{
    const auto without = settingsFile (valueLines + valueLine ("padding", "")).size();
    return settingsFile (valueLines + valueLine ("padding", std::string (bytes - without, 'p')));
}

std::string repeated (const std::string& piece, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

/** The text as UTF-16, little-endian, behind its byte order mark. */
std::string utf16 (const juce::String& text)
{
    std::string out ("\xff\xfe");
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (uint32_t) p.getAndAdvance(); // all within the basic plane here
        out += (char) (c & 0xff);
        out += (char) (c >> 8);
    }
    return out;
}

/** A settings file whose audio set-up is a val of markup nesting the given number of levels. */
std::string deepInVal (int levels)
{
    return "<PROPERTIES><VALUE name=\"audioSetup\" val=\"" + repeated ("&lt;a&gt;", (size_t) levels)
         + repeated ("&lt;/a&gt;", (size_t) levels) + "\"/></PROPERTIES>";
}

/** Markup of the given number of distinct attribute names (and three element names), its values
    in apostrophes: as a reader keeps it, they are in quotes. */
std::string markupOfNames (const std::string& prefix, int names, char quote)
{
    const std::string empty (2, quote);
    std::string xml = "<r><e";
    for (int i = 0; i < names; ++i)
        xml += (i == names / 2 ? "/><f " : " ") + prefix + std::to_string (i) + "=" + empty;
    return xml + "/></r>";
}

std::string escapedInAttribute (const std::string& markup)
{
    std::string out;
    for (const char c : markup)
        out += c == '<' ? std::string ("&lt;") : c == '>' ? std::string ("&gt;") : std::string (1, c);
    return out;
}

TEST (SettingsText, TakesWellFormedFilesTheFrameworkMisreads)
{
    const auto header = std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    const auto savedHeader = std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n");
    const struct
    {
        const char* name;
        std::string text;
        Values expected;
        std::string saved = {}; // what a save of it writes, where the row is about that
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
        // A val that is XML past XML's white space is kept as the framework's writer writes its
        // tree: the framework's reader only ever sees its own writer's text.
        { "XML in a val, behind white space",
          header + "<PROPERTIES><VALUE name=\"audioSetup\" val=\"&#10;&#9; &lt;DEVICESETUP  a='1'&gt;&lt;?p?&gt;t&lt;/DEVICESETUP&gt;\"/></PROPERTIES>",
          valuesOf ({ { "audioSetup", "<DEVICESETUP a=\"1\">t</DEVICESETUP>" } }) },
        // Any other val that is not XML is text, as the format has it: white space that the
        // locale may call so but XML does not is not skipped.
        { "text that starts like markup",
          header + "<PROPERTIES><VALUE name=\"note\" val=\"&lt;3 this preset\"/>"
                   "<VALUE name=\"spaced\" val=\"&#x2028;&lt;a&gt;&lt;?x?&gt;text\"/>"
                   "<VALUE name=\"ideographic\" val=\"&#x3000;&lt;a/&gt;\"/><VALUE name=\"em\" val=\"&#x2003;&lt;a/&gt;\"/></PROPERTIES>",
          valuesOf ({ { "note", "<3 this preset" }, { "spaced", "\xe2\x80\xa8<a><?x?>text" },
                      { "ideographic", "\xe3\x80\x80<a/>" }, { "em", "\xe2\x80\x83<a/>" } }) },
        { "Latin-1, as declared",
          "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<PROPERTIES><VALUE name=\"lastStateFile\" val=\"/home/j\xf6rg/a.quelm\"/></PROPERTIES>",
          valuesOf ({ { "lastStateFile", "/home/j\xc3\xb6rg/a.quelm" } }) },
        { "UTF-16, as its byte order mark and declaration say",
          utf16 (juce::String ("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<PROPERTIES><VALUE name=\"lastStateFile\" val=\"/home/")
                 + utf8 ("j\xc3\xb6rg") + "/a.quelm\"/></PROPERTIES>"),
          valuesOf ({ { "lastStateFile", "/home/j\xc3\xb6rg/a.quelm" } }) },
        // Nothing to keep, as in an empty file: a first start.
        { "white space alone", " \r\n\t\n", {} },
        { "a declaration alone", header + "\r\n\n", {} },
        { "a UTF-16 declaration alone", utf16 ("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"), {} },
        { "a UTF-16 declaration alone, with no byte order mark", utf16 ("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n").substr (2), {} },
        { "a UTF-16 byte order mark and white space", utf16 (" \r\n\t"), {} },
        // The framework's format compares tag names ignoring case, attribute names not; a save
        // writes them as the framework does.
        { "tags in lower case",
          "<properties><value name=\"windowX\" val=\"77\"/></properties>",
          valuesOf ({ { "windowX", "77" } }),
          savedHeader + "<PROPERTIES>\r\n  <VALUE name=\"windowX\" val=\"77\"/>\r\n</PROPERTIES>\r\n" },
        { "tags in mixed case, an attribute name not as the format spells it",
          "<Properties><Value name=\"a\" val=\"1\"/><vAlUe Name=\"b\" val=\"2\"/><VALUE name=\"c\" Val=\"3\"/></Properties>",
          valuesOf ({ { "a", "1" }, { "c", "" } }) },
        // A carriage return in an element's text is kept as the next read would take it back
        // from a save, which writes it as it is: as a line feed.
        { "a carriage return in a setting's markup",
          header + "<PROPERTIES><VALUE name=\"note\"><p>one&#13;two</p></VALUE></PROPERTIES>",
          valuesOf ({ { "note", "<p>one\ntwo</p>" } }) },
        { "a carriage return and line feed in a setting's text, its markup and the markup of its val",
          header + "<PROPERTIES><VALUE name=\"text\">a&#13;&#10;b</VALUE><VALUE name=\"markup\"><p>a&#13;&#10;b</p></VALUE>"
                   "<VALUE name=\"val\" val=\"&lt;p&gt;a&amp;#13;&amp;#10;b&lt;/p&gt;\"/></PROPERTIES>",
          valuesOf ({ { "text", "a\nb" }, { "markup", "<p>a\nb</p>" }, { "val", "<p>a\nb</p>" } }) },
        { "an audio set-up of as many elements and attributes as it takes",
          fileWithAudioSetup (audioSetupOfItems (SettingsText::maxAudioSetupItems)),
          valuesOf ({ { "audioSetup", audioSetupOfItems (SettingsText::maxAudioSetupItems) } }) },
        { "nested as deep as it takes", deep (62),
          valuesOf ({ { "audioSetup", repeated ("<a>", 61) + "<a/>" + repeated ("</a>", 61) } }) },
        // A save writes a val of markup as an element, two levels down in the file.
        { "an audio set-up in a val, nested as deep as it takes", deepInVal (62),
          valuesOf ({ { "audioSetup", repeated ("<a>", 61) + "<a/>" + repeated ("</a>", 61) } }) },
        { "a repeated name: the last one counts",
          header + "<PROPERTIES><VALUE name=\"a\" val=\"1\"/><VALUE name=\"b\" val=\"2\"/><VALUE name=\"a\" val=\"3\"/></PROPERTIES>",
          valuesOf ({ { "a", "3" }, { "b", "2" } }) },
        // The file and the markup of its vals share one budget of distinct names: past it a val
        // is text, as the format has it.
        { "vals of markup past the file's budget of names",
          "<PROPERTIES><VALUE name=\"first\" val=\"" + escapedInAttribute (markupOfNames ("x", 10000, '\'')) + "\"/>"
          "<VALUE name=\"second\" val=\"" + escapedInAttribute (markupOfNames ("y", 10000, '\'')) + "\"/></PROPERTIES>",
          valuesOf ({ { "first", markupOfNames ("x", 10000, '"') }, { "second", markupOfNames ("y", 10000, '\'') } }) },
    };

    for (const char* locale : testsupport::textLocales)
    {
        const testsupport::ScopedLocale scoped (locale);
        ASSERT_TRUE (scoped.taken) << locale;
        for (const auto& row : rows)
        {
            SCOPED_TRACE (testing::Message() << row.name << " in " << locale);
            juce::String why;
            const auto values = SettingsText::read (row.text, &why);
            ASSERT_TRUE (values.has_value()) << why;
            EXPECT_EQ (describe (*values), describe (row.expected));

            // What is taken saves whole.
            const auto saving = SettingsText::forSaving (*values, &why);
            ASSERT_TRUE (saving.has_value()) << why;
            EXPECT_EQ (saving->leftOut, 0);
            if (! row.saved.empty())
            {
                EXPECT_EQ (saving->text, row.saved);
            }
        }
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
        { "an audio set-up in a val, nested one level more than it takes", deepInVal (63) },
        { "cut short", header + "<PROPERTIES><VALUE name=\"windowX\" val=\"7\"/><VALUE na" },
        { "the binary form", binary },
        { "the compressed binary form", std::string ("CPRP\x1f\x8b\x08\0\0\0\0\0\0\x03", 14) },
        { "another root", header + "<SETTINGS><VALUE name=\"windowX\" val=\"7\"/></SETTINGS>" },
        { "a root that is the format's only in a locale's case rules (a dotless i)",
          header + "<PROPERT\xc4\xb1" "ES><VALUE name=\"windowX\" val=\"7\"/></PROPERT\xc4\xb1" "ES>" },
        { "a document type", header + "<!DOCTYPE p [<!ENTITY e \"x\">]><PROPERTIES/>" },
        // The framework's reader is given the audio set-up, and skips what its locale calls space.
        { "an audio set-up that starts like XML but is not",
          header + "<PROPERTIES><VALUE name=\"audioSetup\" val=\"&lt;a&gt;&lt;?x?&gt;text\"/></PROPERTIES>" },
        { "an audio set-up with XML behind a space that is not XML's",
          header + "<PROPERTIES><VALUE name=\"audioSetup\" val=\"&#x2028;&lt;DEVICESETUP/&gt;\"/></PROPERTIES>" },
        { "an audio set-up with XML behind an ideographic space",
          header + "<PROPERTIES><VALUE name=\"audioSetup\" val=\"&#x3000;&lt;DEVICESETUP/&gt;\"/></PROPERTIES>" },
        { "an audio set-up of one element or attribute more than it takes",
          fileWithAudioSetup (audioSetupOfItems (SettingsText::maxAudioSetupItems + 1)) },
        { "an audio set-up in a val of one element or attribute more than it takes",
          "<PROPERTIES><VALUE name=\"audioSetup\" val=\"" + escapedInAttribute (audioSetupOfItems (SettingsText::maxAudioSetupItems + 1))
              + "\"/></PROPERTIES>" },
        { "a byte that is not UTF-8, in a file declared UTF-8",
          header + "<PROPERTIES><VALUE name=\"lastStateFile\" val=\"/home/j\xf6rg\"/></PROPERTIES>" },
        { "a declaration alone, of an encoding the reader does not know",
          "<?xml version=\"1.0\" encoding=\"X-UNKNOWN\"?>\n" },
        { "a UTF-16 declaration alone, cut short by a byte", utf16 ("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n").substr (0, 79) },
        { "a UTF-8 declaration alone, behind a UTF-16 byte order mark", utf16 ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") },
        { "one byte more than 4 MiB", filledTo (SettingsText::maxBytes + 1, valueLine ("windowX", "7")) },
        { "one setting more than it takes",
          settingsFile (repeated (valueLine ("windowX", "7"), (size_t) SettingsText::maxValues + 1)) },
    };

    for (const char* locale : testsupport::textLocales)
    {
        const testsupport::ScopedLocale scoped (locale);
        ASSERT_TRUE (scoped.taken) << locale;
        for (const auto& row : rows)
        {
            SCOPED_TRACE (testing::Message() << row.name << " in " << locale);
            juce::String why;
            EXPECT_FALSE (SettingsText::read (row.text, &why).has_value());
            EXPECT_TRUE (why.isNotEmpty());
        }
    }
}

TEST (SettingsStore, RefusesAFileWhoseStateOrOwnSettingsItCannotKeep)
{
    const auto header = std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    const struct
    {
        const char* name;
        std::string text;
        bool taken;
    } rows[] = {
        { "an ordinary state", header + "<PROPERTIES><VALUE name=\"filterState\" val=\"" + stateText (50.0f).toStdString() + "\"/></PROPERTIES>", true },
        // A save leaves out what the program does not know; its own settings must fit by themselves,
        // with room for the largest state (its text about 1.4 MB).
        { "the program's own settings, 3 MB as a save writes them",
          settingsFile ("  <VALUE name='lastStateFile' val='" + std::string (500000, '"') + "'/>\n"), false },
        { "a state whose byte count the framework cannot size",
          header + "<PROPERTIES><VALUE name=\"filterState\" val=\"-1.ABCD\"/></PROPERTIES>", false },
        { "a state the processor refuses",
          header + "<PROPERTIES><VALUE name=\"filterState\" val=\"" + otherState().toStdString() + "\"/></PROPERTIES>", false },
        { "a file the text refuses", header + "<SETTINGS/>", false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        juce::String why;
        EXPECT_EQ (SettingsFile::usableValues (row.text, &why).has_value(), row.taken) << why;
        EXPECT_EQ (why.isEmpty(), row.taken) << why;
    }
}

/** The memory-block text of the largest state the processor takes: a comment fills it. */
juce::String largestState()
{
    const std::string head = "<STATE noiseSeed=\"41\"><PARAM id=\"squeeze\" value=\"61.0\"/><!--";
    const std::string tail = "--></STATE>";
    const size_t container = 9; // the magic, the text's length and a zero byte after the text
    const auto text = head + std::string ((size_t) quelm::stateguard::maxStateBytes - container - head.size() - tail.size(), 'x') + tail;

    juce::MemoryOutputStream blob;
    blob.write ("VC2!", 4);
    blob.writeInt ((int) text.size());
    blob.write (text.data(), text.size());
    blob.writeByte (0);
    return blob.getMemoryBlock().toBase64Encoding();
}

TEST (SettingsStore, AFileTakenAtTheBoundsSavesOneTheNextStartTakes)
{
    const auto ordinaryState = stateText (61.5f).toStdString();
    const auto own = valueLine ("filterState", ordinaryState)
                   + "  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"ALSA\"/>\n  </VALUE>\n"
                   + valueLine ("windowX", "7");
    const auto allOwn = own + valueLine ("windowY", "8") + valueLine ("shouldMuteInput", "1") + valueLine ("lastStateFile", "/a.quelm");

    std::string many;
    for (int i = 0; i < SettingsText::maxValues - 6; ++i)
        many += valueLine ("setting" + std::to_string (i), std::string (700, 'v'));

    const auto nothing = [] (Values&) {};
    const auto setLargestState = [] (Values& values) { values.set ("filterState", largestState().toStdString()); };

    const struct
    {
        const char* name;
        std::string file;
        std::function<void (Values&)> whileRunning;
        int leftOut;
    } rows[] = {
        { "settings it does not know that fit", settingsFile (own + valueLine ("future", "x")), nothing, 0 },
        // Each of these saves larger than it read: what the program does not know is left out.
        { "exactly 4 MiB, its lines ending in a line feed", filledTo (SettingsText::maxBytes, own), nothing, 1 },
        { "wide characters", settingsFile (own + valueLine ("notes", repeated ("\xc3\xa9", 1000000))), nothing, 1 },
        { "quotes in a value in apostrophes",
          settingsFile (own + "  <VALUE name='quotes' val='" + std::string (700000, '"') + "'/>\n"), nothing, 1 },
        { "4,096 settings, then the largest state", settingsFile (allOwn + many), setLargestState, SettingsText::maxValues - 6 },
        { "the largest state and settings it does not know, 4 MiB in all",
          filledTo (SettingsText::maxBytes, valueLine ("filterState", largestState().toStdString()) + valueLine ("windowX", "7")),
          nothing, 1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ASSERT_LE (row.file.size(), SettingsText::maxBytes);

        juce::String why;
        auto values = SettingsFile::usableValues (row.file, &why);
        ASSERT_TRUE (values.has_value()) << why;
        row.whileRunning (*values);
        if (row.leftOut > 0)
        {
            ASSERT_GT (SettingsText::write (*values).size(), SettingsText::maxBytes) << "the row does not reach the bound";
        }

        const auto saving = SettingsText::forSaving (*values, &why);
        ASSERT_TRUE (saving.has_value()) << why;
        EXPECT_LE (saving->text.size(), SettingsText::maxBytes);
        EXPECT_EQ (saving->leftOut, row.leftOut);

        const auto next = SettingsFile::usableValues (saving->text, &why);
        ASSERT_TRUE (next.has_value()) << why;
        EXPECT_EQ (next->pairs.size(), values->pairs.size() - (size_t) row.leftOut);
        EXPECT_EQ (describe (SettingsText::ownSettingsOf (*next)), describe (SettingsText::ownSettingsOf (*values)))
            << "the program's own settings did not come back";
    }
}

//==============================================================================
TEST (SettingsStore, TakesOwnSettingsOnlyWithRoomForTheLargestState)
{
    // A last state file as long as fills a save with the largest state to exactly the bound.
    const auto largest = largestState().toStdString();
    const auto savedSize = [&] (size_t length)
    {
        return SettingsText::write (valuesOf ({ { "lastStateFile", std::string (length, 'x') }, { "filterState", largest } })).size();
    };
    const auto filling = SettingsText::maxBytes - savedSize (0);
    ASSERT_EQ (savedSize (filling), SettingsText::maxBytes);

    const struct
    {
        const char* name;
        size_t length;
        bool taken;
    } rows[] = {
        { "exactly the room", filling, true },
        { "one byte more", filling + 1, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        juce::String why;
        EXPECT_EQ (SettingsFile::usableValues (settingsFile (valueLine ("lastStateFile", std::string (row.length, 'x'))), &why).has_value(), row.taken) << why;
    }
}

TEST (SettingsText, SavesNothingItsReaderWouldRefuse)
{
    // Values the program itself sets while running: there is nothing to leave out.
    const struct
    {
        const char* name;
        Values values;
    } rows[] = {
        { "a control character", valuesOf ({ { "windowX", "7" }, { "lastStateFile", "/a\x01.quelm" }, { "future", "x" } }) },
        { "an audio set-up not as the framework's writer writes it",
          valuesOf ({ { "audioSetup", "<DEVICESETUP  a='1'/>" }, { "future", "x" } }) },
        { "its own settings, larger than 4 MiB as written",
          valuesOf ({ { "windowX", "7" }, { "lastStateFile", std::string (700000, '"') }, { "future", "x" } }) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        juce::String why;
        EXPECT_FALSE (SettingsText::forSaving (row.values, &why).has_value());
        EXPECT_TRUE (why.isNotEmpty());
    }
}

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
        EXPECT_EQ (value (SettingsText::read (contentsOf (file)), "windowX"), "31");
    }

    // A file that loads but cannot be written: the old one stays, and standard error says so once.
    const auto before = contentsOf (file);
    SystemCalls::Replacements calls;
    calls.renameat = [] (int, const char*, int, const char*) { return errno = EIO, -1; };
    testing::internal::CaptureStderr();
    {
        const SystemCalls::Instead instead (calls);
        SettingsFile settings (file, -1);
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

TEST (SettingsStore, SavesTheFilesSettingsInItsOrderAndNewOnesAfter)
{
    // An order of the file's own, and one the property set does not keep by itself; one of the
    // program's own settings among them, which the window then removes.
    const ScratchFolder scratch;
    const auto file = scratch / "Quelm.settings";
    Values expected;
    std::string lines = valueLine ("lastStateFile", "/tmp/a.state");
    for (int i = 40; i > 0; --i)
    {
        const auto key = "setting" + std::to_string (i * 7 % 41);
        lines += valueLine (key, std::to_string (i));
        expected.set (key, std::to_string (i));
    }
    const auto text = settingsFile (lines);
    ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));

    {
        SettingsFile settings (file, -1);
        EXPECT_EQ (settings.getValue ("lastStateFile"), "/tmp/a.state");
        settings.removeValue ("lastStateFile");
        settings.setValue ("windowX", 5);
        settings.setValue ("setting7", "changed");
        EXPECT_TRUE (settings.saveIfNeeded());
    }
    expected.set ("windowX", "5");
    expected.set ("setting7", "changed");
    EXPECT_EQ (contentsOf (file), SettingsText::write (expected));
}

TEST (SettingsStore, LeavesOutWhatWouldNotFitAndSaysSoOnce)
{
    // Settings it does not know that fit beside a small state, but not beside the largest one.
    const ScratchFolder scratch;
    const auto file = scratch / "Quelm.settings";
    const auto text = settingsFile (valueLine ("windowX", "7") + valueLine ("future", std::string (3u << 20, 'f')));
    ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
    const auto state = largestState();

    testing::internal::CaptureStderr();
    {
        SettingsFile settings (file, -1);
        ASSERT_TRUE (settings.isUsable());
        settings.setValue ("filterState", state);
        EXPECT_TRUE (settings.saveIfNeeded());
        settings.setValue ("windowX", 9);
        EXPECT_TRUE (settings.saveIfNeeded());
    }
    const auto said = juce::String (testing::internal::GetCapturedStderr());
    EXPECT_EQ (juce::StringArray::fromLines (said.trimEnd()).size(), 1) << said;
    EXPECT_TRUE (said.contains (file.getFullPathName())) << said;

    const auto saved = SettingsText::read (contentsOf (file));
    ASSERT_TRUE (saved.has_value());
    std::vector<std::string> keys;
    for (const auto& pair : saved->pairs)
        keys.push_back (pair.first);
    EXPECT_EQ (keys, (std::vector<std::string> { "windowX", "filterState" }));
    EXPECT_EQ (value (saved, "windowX"), "9");
    EXPECT_TRUE (value (saved, "filterState") == state.toStdString());
}
} // namespace
