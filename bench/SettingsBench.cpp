// What the standalone program's settings file costs to read and to save: an ordinary file, and
// files at the 4 MiB bound in the shapes that cost most when values are built as trees or each
// value read on its own (elements of 4,096 attributes, distinct names, many small elements, deep
// chains, many settings). For each shape, in a process of its own: the median CPU time of the text
// read as settings, of a start (the store made from the file: its read, the state's probe and the
// hand-over to the framework's property set), of the strict XML reader alone on the same text
// (handing its events to nothing), and of a save's text; and the peak memory a read and a save
// take above what was in use before.
//
// Run: build/bench/quelm_settings_bench [shape number, from 1]   (no display needed)

#include "SettingsFile.h"
#include "SettingsText.h"
#include "processor/PluginProcessor.h"
#include "processor/XmlReader.h"
#include "PeakMemory.h"
#include "ThreadClock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
    using bench::threadSeconds;
    using quelm::SettingsText;

    double medianMilliseconds (int runs, const std::function<void()>& run)
    {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i)
        {
            const auto start = threadSeconds();
            run();
            times.push_back ((threadSeconds() - start) * 1000.0);
        }
        std::sort (times.begin(), times.end());
        return times[times.size() / 2];
    }

    juce::String ordinaryState()
    {
        QuelmProcessor processor;
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state.toBase64Encoding();
    }

    // The program's own settings as the framework's holder writes them, one VALUE a line.
    std::string ownSettings()
    {
        return "  <VALUE name=\"filterState\" val=\"" + ordinaryState().toStdString() + "\"/>\n"
               "  <VALUE name=\"audioSetup\">\n"
               "    <DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"default\" audioInputDeviceName=\"default\"\n"
               "                 audioDeviceRate=\"48000.0\"/>\n"
               "  </VALUE>\n"
               "  <VALUE name=\"shouldMuteInput\" val=\"1\"/>\n"
               "  <VALUE name=\"windowX\" val=\"120\"/>\n"
               "  <VALUE name=\"windowY\" val=\"80\"/>\n";
    }

    std::string file (const std::string& values)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n" + ownSettings() + values + "</PROPERTIES>\n";
    }

    size_t room() { return SettingsText::maxBytes - file ("").size() - 64; }

    // Pieces after the opening, as many as fit the bound's room with the closing, in one value.
    std::string filled (const std::function<std::string (size_t index)>& piece, const std::string& open, const std::string& close)
    {
        std::string xml = open;
        for (size_t i = 0;; ++i)
        {
            const auto next = piece (i);
            if (xml.size() + next.size() + close.size() >= room())
                break;
            xml += next;
        }
        return xml + close;
    }

    std::string asChild (const std::string& xml) { return "  <VALUE name=\"future\">" + xml + "</VALUE>\n"; }

    std::string escaped (const std::string& xml)
    {
        std::string out;
        for (const char c : xml)
            out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : c == '&' ? "&amp;" : std::string (1, c);
        return out;
    }

    std::string elementsOf4096Attributes()
    {
        std::string element = "<e";
        for (int i = 0; i < 4096; ++i)
            element += " a" + std::to_string (i) + "=\"" + std::to_string (i % 10) + "\"";
        element += "/>";
        return asChild (filled ([&] (size_t) { return element; }, "<list>", "</list>"));
    }

    // Names, the shortest first, each used once.
    std::vector<std::string> shortNames (size_t count)
    {
        static const std::string first = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        static const std::string rest = first + "0123456789";
        std::vector<std::string> names;
        for (size_t length = 1; names.size() < count; ++length)
        {
            // Every name of this length, in order, until there are enough.
            std::vector<size_t> digits (length, 0);
            for (;;)
            {
                std::string name (1, first[digits[0]]);
                for (size_t k = 1; k < length; ++k)
                    name += rest[digits[k]];
                names.push_back (name);
                if (names.size() == count)
                    break;

                size_t k = length;
                while (k-- > 0)
                {
                    const auto base = k == 0 ? first.size() : rest.size();
                    if (++digits[k] < base)
                        break;
                    digits[k] = 0;
                }
                if (k == (size_t) -1)
                    break;
            }
        }
        return names;
    }

    // Element names, each used once, written in descending order.
    std::string distinctNames (size_t count)
    {
        auto names = shortNames (count);
        std::sort (names.begin(), names.end(), std::greater<>());
        std::string xml = "<names>";
        for (const auto& name : names)
            xml += "<" + name + "/>";
        return asChild (xml + "</names>");
    }

    // As many settings as fill the bound, each a val of escaped XML of the given number of
    // distinct attribute names (two elements share them, within the attributes one may hold).
    std::string valuesOfDistinctNames (size_t names)
    {
        const auto all = shortNames (names);
        std::string xml = "<r><e";
        for (size_t i = 0; i < all.size(); ++i)
            xml += (i == all.size() / 2 ? "/><f " : " ") + all[i] + "=''";
        xml += "/></r>";

        std::string values;
        for (int i = 0;; ++i)
        {
            const auto value = "  <VALUE name=\"names" + std::to_string (i) + "\" val=\"" + escaped (xml) + "\"/>\n";
            if (values.size() + value.size() > room())
                return values;
            values += value;
        }
    }

    // Chains of elements as deep as a value may nest (62 levels below its VALUE, with the list).
    std::string deepChains()
    {
        std::string one;
        for (int i = 0; i < 61; ++i) one += "<a>";
        for (int i = 0; i < 61; ++i) one += "</a>";
        return asChild (filled ([&] (size_t) { return one; }, "<list>", "</list>"));
    }

    std::string plainValues (int count, size_t bytes)
    {
        const auto each = bytes / (size_t) count;
        std::string values;
        for (int i = 0; i < count; ++i)
        {
            auto line = "  <VALUE name=\"setting" + std::to_string (i) + "\" val=\"";
            line += std::string (std::max<size_t> (each, line.size() + 5) - line.size() - 4, 'v') + "\"/>\n";
            values += line;
        }
        return values;
    }

    // Settings whose names share all but their last few bytes, as long as the bound leaves room for.
    std::string namedAlike (int count)
    {
        const auto prefix = std::string (room() / (size_t) count - 40, 'k');
        std::string values;
        for (int i = 0; i < count; ++i)
            values += "  <VALUE name=\"" + prefix + std::to_string (1000 + i) + "\" val=\"v\"/>\n";
        return values;
    }

    struct Shape
    {
        const char* name;
        std::function<std::string()> text;
    };

    const Shape shapes[] = {
        { "an ordinary file", [] { return file (""); } },
        { "a value of elements with 4,096 attributes each", [] { return file (elementsOf4096Attributes()); } },
        { "a value of 600,000 distinct element names, descending", [] { return file (distinctNames (600000)); } },
        { "4,090 plain values", [] { return file (plainValues (4090, room())); } },
        { "vals of escaped XML of 16,000 distinct names each", [] { return file (valuesOfDistinctNames (16000)); } },
        { "a value of small elements, as a child", [] { return file (asChild (filled ([] (size_t) { return "<e/>"; }, "<list>", "</list>"))); } },
        { "a value of small elements, as an escaped val", []
          {
              const auto xml = filled ([] (size_t) { return "&lt;e/&gt;"; }, "&lt;list&gt;", "&lt;/list&gt;");
              return file ("  <VALUE name=\"future\" val=\"" + xml + "\"/>\n");
          } },
        { "a value of text beside small elements", [] { return file (asChild (filled ([] (size_t) { return "t<e/>"; }, "<list>", "</list>"))); } },
        { "a value of many leaf texts", [] { return file (asChild (filled ([] (size_t) { return "<e>t</e>"; }, "<list>", "</list>"))); } },
        { "a value of chains nested as deep as taken", [] { return file (deepChains()); } },
        { "4,096 settings (the bound), short values", [] { return file (plainValues (SettingsText::maxValues - 5, 0)); } },
        { "4,096 settings named alike but for their last 4 bytes", [] { return file (namedAlike (SettingsText::maxValues - 5)); } },
    };

    void measure (const Shape& shape)
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        const auto text = shape.text();
        const int runs = text.size() > 100000 ? 11 : 201;

        // A start reads the file from disk, in a folder of its own.
        char folder[] = "/tmp/quelm-settings-bench-XXXXXX";
        if (::mkdtemp (folder) == nullptr)
            return;
        const auto path = juce::File (folder).getChildFile ("Quelm.settings");
        path.replaceWithData (text.data(), text.size());

        juce::String why;
        std::optional<SettingsText::Values> values;
        const auto readPeak = bench::peakGrowth ([&] { values = SettingsText::read (text, &why); });
        const auto read = medianMilliseconds (runs, [&] { SettingsText::read (text); });
        const auto start = medianMilliseconds (runs, [&] { quelm::SettingsFile settings (path, -1); });

        struct : quelm::XmlReader::Events
        {
            void start (std::string_view, const std::vector<quelm::XmlReader::Attribute>&) override {}
            void end (std::string_view) override {}
        } nothing;
        quelm::XmlReader::Limits limits;
        limits.honourDeclaredEncoding = true;
        const auto parse = medianMilliseconds (runs, [&] { quelm::XmlReader::read (text, limits, nothing); });

        std::printf ("  %2d %-54s %5zu KiB: read %6.1f ms, start %6.1f ms (XML reader %5.1f ms), peak %6zu KiB",
                     (int) (&shape - shapes) + 1, shape.name, text.size() >> 10, read, start, parse, readPeak >> 10);

        if (! values)
        {
            std::printf (", refused (%s)\n", why.toRawUTF8());
        }
        else
        {
            std::optional<SettingsText::ForSaving> saving;
            const auto savePeak = bench::peakGrowth ([&] { saving = SettingsText::forSaving (*values); });
            const auto save = medianMilliseconds (runs, [&] { SettingsText::forSaving (*values); });
            std::printf (", save %6.1f ms, peak %6zu KiB", save, savePeak >> 10);
            if (! saving)
                std::printf (", nothing saved");
            else if (saving->leftOut > 0)
                std::printf (", %d left out", saving->leftOut);
            std::printf ("\n");
        }
        std::fflush (stdout);
        juce::File (folder).deleteRecursively();
    }
} // namespace

int main (int argc, char** argv)
{
    const int only = argc > 1 ? std::atoi (argv[1]) : 0;
    std::printf ("Settings file: median CPU time; peak memory above what was in use before\n");
    std::fflush (stdout);

    // Each shape in a process of its own, so that its peak memory is its own.
    for (const auto& shape : shapes)
    {
        if (only != 0 && &shape != &shapes[only - 1])
            continue;
        const pid_t child = ::fork();
        if (child == 0)
        {
            measure (shape);
            std::_Exit (0);
        }
        int status = 0;
        if (child < 0 || ::waitpid (child, &status, 0) != child || ! WIFEXITED (status))
            std::printf ("  %s: the measuring process failed\n", shape.name);
    }
    return 0;
}
