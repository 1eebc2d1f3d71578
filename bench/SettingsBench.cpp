// What the standalone program's settings file costs to read and to save: an ordinary file, and
// files at the 4 MiB bound in the shapes that cost most when the framework's objects are built
// (elements of 4,096 attributes, 600,000 distinct element names in descending order, 4,090
// values). Prints the median CPU time of a read (as at a start), of the strict XML reader alone on
// the same text, and of a save's text.
//
// Run: build/bench/quelm_settings_bench [shape number, from 1]   (no display needed)

#include "SettingsText.h"
#include "processor/PluginProcessor.h"
#include "processor/XmlReader.h"
#include "ThreadClock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
    using bench::threadSeconds;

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

    // An unknown setting holding the given XML, as large as the file's bound leaves room for.
    std::string filledValue (const std::function<std::string (size_t index)>& piece, const std::string& open, const std::string& close)
    {
        const auto room = quelm::SettingsText::maxBytes - file ("").size() - 64;
        std::string xml = open;
        for (size_t i = 0; xml.size() + close.size() < room; ++i)
        {
            const auto next = piece (i);
            if (xml.size() + next.size() + close.size() >= room)
                break;
            xml += next;
        }
        return "  <VALUE name=\"future\">" + xml + close + "</VALUE>\n";
    }

    std::string elementsOf4096Attributes()
    {
        std::string element = "<e";
        for (int i = 0; i < 4096; ++i)
            element += " a" + std::to_string (i) + "=\"" + std::to_string (i % 10) + "\"";
        element += "/>";
        return filledValue ([&] (size_t) { return element; }, "<list>", "</list>");
    }

    // Element names, the shortest first, each used once; written in descending order.
    std::string distinctNames (size_t count)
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
        std::sort (names.begin(), names.end(), std::greater<>());

        std::string xml = "<names>";
        for (const auto& name : names)
            xml += "<" + name + "/>";
        return "  <VALUE name=\"future\">" + xml + "</names></VALUE>\n";
    }

    std::string plainValues (int count)
    {
        const auto room = quelm::SettingsText::maxBytes - file ("").size();
        const auto each = room / (size_t) count;
        std::string values;
        for (int i = 0; i < count; ++i)
        {
            auto line = "  <VALUE name=\"setting" + std::to_string (i) + "\" val=\"";
            line += std::string (each - line.size() - 4, 'v') + "\"/>\n";
            values += line;
        }
        return values;
    }
} // namespace

int main (int argc, char** argv)
{
    const int only = argc > 1 ? std::atoi (argv[1]) : 0;
    const juce::ScopedJuceInitialiser_GUI framework;

    const struct
    {
        const char* name;
        std::string text;
    } shapes[] = {
        { "an ordinary file", file ("") },
        { "a value of elements with 4,096 attributes each", file (elementsOf4096Attributes()) },
        { "a value of 600,000 distinct element names, descending", file (distinctNames (600000)) },
        { "4,090 plain values", file (plainValues (4090)) },
    };

    std::printf ("Settings file: median CPU time of a read (as at a start) and of a save's text\n");
    for (const auto& shape : shapes)
    {
        if (only != 0 && &shape != &shapes[only - 1])
            continue;

        juce::String why;
        const auto values = quelm::SettingsText::read (shape.text, &why);
        const int runs = shape.text.size() > 100000 ? 11 : 201;
        const auto read = medianMilliseconds (runs, [&] { quelm::SettingsText::read (shape.text); });
        const auto parse = medianMilliseconds (runs, [&] { quelm::XmlReader::read (shape.text, {}); });

        // A refusal costs its read too: the program then starts on defaults.
        if (! values)
        {
            std::printf ("  %-56s %9zu bytes: read %8.2f ms (the XML reader alone %8.2f ms), refused (%s)\n",
                         shape.name, shape.text.size(), read, parse, why.toRawUTF8());
            continue;
        }

        const auto save = medianMilliseconds (runs, [&] { quelm::SettingsText::forSaving (*values); });
        std::printf ("  %-56s %9zu bytes: read %8.2f ms (the XML reader alone %8.2f ms), save %8.2f ms\n",
                     shape.name, shape.text.size(), read, parse, save);
    }
    return 0;
}
