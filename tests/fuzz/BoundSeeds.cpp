// Writes the fuzzers' seeds at the readers' bounds: for each bound one input just within it and one
// just past it. The fuzzers' own mutations would take hours to grow an input to these sizes. Beside
// them, the shapes that cost the framework's objects quadratic time, as large as a state may be:
// a load that costs more than its size says shows as a timeout.
// Each seed is checked against the reader as it is written, so when a bound moves the seeds move
// with it, or the run stops here and says which seed no longer sits at its bound.
// Usage: quelm_fuzz_seeds STATE_FOLDER SETTINGS_FOLDER
#include "SettingsText.h"
#include "processor/PluginProcessor.h"
#include "processor/StateGuard.h"
#include "processor/XmlReader.h"
#include "tests/support/StateText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <string>

namespace
{
    using quelm::SettingsText;
    using quelm::stateguard::maxStateBytes;

    std::string blob (const std::string& text)
    {
        const auto bytes = lv2test::containerFromXml (text);
        return { bytes.begin(), bytes.end() };
    }

    // A state as a save writes it, with the content given after the parameter.
    std::string state (const std::string& content)
    {
        return blob ("<STATE noiseSeed=\"42\"><PARAM id=\"squeeze\" value=\"40.0\"/>" + content + "</STATE>");
    }

    // The same, brought to exactly the given size by a comment at its end.
    std::string stateOfSize (const std::string& content, size_t bytes)
    {
        const auto filler = bytes - state (content + "<!---->").size();
        return state (content + "<!--" + std::string (filler, 'x') + "-->");
    }

    std::string repeated (const std::string& piece, size_t count)
    {
        std::string out;
        out.reserve (piece.size() * count);
        while (count-- > 0)
            out += piece;
        return out;
    }

    std::string attributes (int count)
    {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += " a" + std::to_string (i) + "=\"" + std::to_string (i % 10) + "\"";
        return out;
    }

    // What the processor does with a state; with a marker, whether a save after it still holds it.
    std::string stateVerdict (const std::string& bytes, const std::string& marker = {})
    {
        QuelmProcessor processor;
        if (! processor.loadState (bytes.data(), (int) bytes.size()))
            return "refused";
        if (marker.empty())
            return "taken";

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        const std::string text (static_cast<const char*> (saved.getData()), saved.getSize());
        return text.find (marker) != std::string::npos ? "taken, carried" : "taken, left out";
    }

    std::string settingsVerdict (const std::string& text)
    {
        return SettingsText::read (text) ? "taken" : "refused";
    }

    // The largest n in [low, high) for which holds(n), given holds(low) and not holds(high).
    int largestHolding (int low, int high, const std::function<bool (int)>& holds)
    {
        while (high - low > 1)
        {
            const int middle = low + (high - low) / 2;
            (holds (middle) ? low : high) = middle;
        }
        return low;
    }

    // A settings file as the framework writes it, with the values given (XML) after the state.
    std::string settings (const std::string& stateBytes, const std::string& values)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
               "  <VALUE name=\"filterState\" val=\""
             + juce::MemoryBlock (stateBytes.data(), stateBytes.size()).toBase64Encoding().toStdString() + "\"/>\n"
               "  <VALUE name=\"windowX\" val=\"219\"/>\n"
               "  <VALUE name=\"windowY\" val=\"168\"/>\n"
             + values + "</PROPERTIES>\n";
    }

    // The same, brought to exactly the given size by a setting the program does not know.
    std::string settingsOfSize (const std::string& stateBytes, size_t bytes)
    {
        const auto notes = [] (size_t n) { return "  <VALUE name=\"notes\" val=\"" + std::string (n, 'n') + "\"/>\n"; };
        return settings (stateBytes, notes (bytes - settings (stateBytes, notes (0)).size()));
    }

    // Elements of the most attributes each, about the given size.
    std::string manyAttributes (size_t bytes, int perElement)
    {
        const auto element = "<x" + attributes (perElement) + "/>";
        return repeated (element, bytes / element.size());
    }

    // Empty elements of the given number of distinct names, in descending order.
    std::string descendingNames (int count)
    {
        std::string out;
        for (int i = count - 1; i >= 0; --i)
        {
            const auto digits = std::to_string (i);
            out += "<n" + std::string (digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits + "/>";
        }
        return out;
    }

    std::string values (int count)
    {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += "  <VALUE name=\"k" + std::to_string (i) + "\" val=\"" + std::to_string (i) + "\"/>\n";
        return out;
    }

    struct Seeds
    {
        juce::File folder;
        std::string kind;
        bool atBounds = true;

        // Writes a seed and says what the reader does with it, which must be what it should.
        void add (const std::string& name, const std::string& bytes, const std::string& verdict, const std::string& should)
        {
            std::ofstream (folder.getChildFile (name).getFullPathName().toStdString(), std::ios::binary) << bytes;
            std::cout << kind << " seed " << name << ": " << bytes.size() << " bytes, " << verdict << "\n";
            if (verdict != should)
            {
                std::cout << kind << " seed " << name << " is no longer at its bound: it should be " << should << "\n";
                atBounds = false;
            }
        }
    };
}

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: quelm_fuzz_seeds STATE_FOLDER SETTINGS_FOLDER\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    const auto here = juce::File::getCurrentWorkingDirectory();
    Seeds states { here.getChildFile (argv[1]), "state" };
    Seeds files { here.getChildFile (argv[2]), "settings" };

    states.add ("plain", state ({}), stateVerdict (state ({})), "taken");

    // The largest state taken, of copies of the known parameter (a save may write each longer),
    // and one byte more.
    const std::string copy = "<PARAM id=\"squeeze\" value=\"0.05\"/>";
    const auto copies = repeated (copy, ((size_t) maxStateBytes - 200) / copy.size());
    const auto largest = stateOfSize (copies, (size_t) maxStateBytes);
    const auto pastLargest = stateOfSize (copies, (size_t) maxStateBytes + 1);
    states.add ("size-largest", largest, stateVerdict (largest), "taken");
    states.add ("size-past", pastLargest, stateVerdict (pastLargest), "refused");

    // The reader's bounds on structure; the state's root is its first level.
    const quelm::XmlReader::Limits limits;
    for (const int n : { limits.maxAttributesPerElement, limits.maxAttributesPerElement + 1 })
    {
        const auto bytes = state ("<x" + attributes (n) + "/>");
        states.add ("attributes-" + std::to_string (n), bytes, stateVerdict (bytes), n > limits.maxAttributesPerElement ? "refused" : "taken");
    }
    for (const int levels : { limits.maxDepth, limits.maxDepth + 1 })
    {
        const auto bytes = state (repeated ("<a>", (size_t) levels - 1) + repeated ("</a>", (size_t) levels - 1));
        states.add ("nesting-" + std::to_string (levels), bytes, stateVerdict (bytes), levels > limits.maxDepth ? "refused" : "taken");
    }

    // Content the system does not know at the most a save carries, by its size as written and by
    // its count of items, found by asking the processor.
    const auto future = [] (int n) { return state ("<FUTURE note=\"" + std::string ((size_t) n, 'f') + "\"/>"); };
    const auto items = [] (int n) { return state (repeated ("<x/>", (size_t) n)); };
    const int longest = largestHolding (0, maxStateBytes, [&] (int n) { return stateVerdict (future (n), "<FUTURE") == "taken, carried"; });
    const int most = largestHolding (0, maxStateBytes / 4, [&] (int n) { return stateVerdict (items (n), "<x/>") == "taken, carried"; });
    states.add ("unknown-bytes-most", future (longest), stateVerdict (future (longest), "<FUTURE"), "taken, carried");
    states.add ("unknown-bytes-past", future (longest + 1), stateVerdict (future (longest + 1), "<FUTURE"), "taken, left out");
    states.add ("unknown-items-most", items (most), stateVerdict (items (most), "<x/>"), "taken, carried");
    states.add ("unknown-items-past", items (most + 1), stateVerdict (items (most + 1), "<x/>"), "taken, left out");

    // The most distinct names in one text, found by asking the processor.
    const auto names = [] (int n) { return state (descendingNames (n)); };
    const int namesMost = largestHolding (0, 1 << 17, [&] (int n) { return stateVerdict (names (n)) == "taken"; });
    states.add ("names-most", names (namesMost), stateVerdict (names (namesMost)), "taken");
    states.add ("names-past", names (namesMost + 1), stateVerdict (names (namesMost + 1)), "refused");

    // The costly shapes, filling most of the largest state: elements of the most attributes, and
    // the most distinct names in descending order repeated.
    const auto fill = (size_t) maxStateBytes - 200;
    const auto manyNames = descendingNames (namesMost);
    const std::pair<std::string, std::string> costly[] = { { "cost-attributes", manyAttributes (fill, limits.maxAttributesPerElement) },
                                                           { "cost-names", repeated (manyNames, fill / manyNames.size()) } };
    for (const auto& [name, content] : costly)
        states.add (name, state (content), stateVerdict (state (content)), "taken");

    // The largest settings file read, holding the largest state, and one byte more.
    const auto largestFile = settingsOfSize (largest, SettingsText::maxBytes);
    const auto pastLargestFile = settingsOfSize (largest, SettingsText::maxBytes + 1);
    files.add ("size-largest", largestFile, settingsVerdict (largestFile), "taken");
    files.add ("size-past", pastLargestFile, settingsVerdict (pastLargestFile), "refused");

    // The most settings read, and the most the audio set-up may hold (found by asking the reader).
    const auto plainState = state ({});
    for (const int n : { SettingsText::maxValues - 3, SettingsText::maxValues - 2 }) // with the three above
    {
        const auto text = settings (plainState, values (n));
        files.add ("values-" + std::to_string (n + 3), text, settingsVerdict (text), n + 3 > SettingsText::maxValues ? "refused" : "taken");
    }
    const auto audioSetup = [&plainState] (int n)
    {
        return settings (plainState, "  <VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"ALSA\"" + attributes (n) + "/></VALUE>\n");
    };
    const int setupMost = largestHolding (0, 1 << 16, [&] (int n) { return settingsVerdict (audioSetup (n)) == "taken"; });
    files.add ("audio-setup-most", audioSetup (setupMost), settingsVerdict (audioSetup (setupMost)), "taken");
    files.add ("audio-setup-past", audioSetup (setupMost + 1), settingsVerdict (audioSetup (setupMost + 1)), "refused");

    // The same shapes in a setting the program does not know. At 1 MiB a cost that grows faster
    // than the text already passes the time limit, while a plain run stays well within it under
    // the sanitizers; a 4 MiB file of them would not. The file's own names leave room for fewer
    // distinct names.
    const auto unknownSetting = [&plainState] (const std::string& content)
    {
        return settings (plainState, "  <VALUE name=\"future\"><w>" + content + "</w></VALUE>\n");
    };
    const int settingsNamesMost = largestHolding (0, 1 << 17, [&] (int n) { return settingsVerdict (unknownSetting (descendingNames (n))) == "taken"; });
    files.add ("names-most", unknownSetting (descendingNames (settingsNamesMost)),
               settingsVerdict (unknownSetting (descendingNames (settingsNamesMost))), "taken");
    files.add ("names-past", unknownSetting (descendingNames (settingsNamesMost + 1)),
               settingsVerdict (unknownSetting (descendingNames (settingsNamesMost + 1))), "refused");
    const auto settingsNames = descendingNames (settingsNamesMost);
    const std::pair<std::string, std::string> costlySettings[] = { costly[0], { "cost-names", repeated (settingsNames, fill / settingsNames.size()) } };
    for (const auto& [name, content] : costlySettings)
        files.add (name, unknownSetting (content), settingsVerdict (unknownSetting (content)), "taken");

    std::cout << "a save carries up to " << most << " unknown elements beside the root, or one unknown value of up to "
              << longest << " bytes; a state takes up to " << namesMost << " distinct element names beside its own, a settings file "
              << settingsNamesMost << "; an audio set-up holds up to " << setupMost + 2 << " elements and attributes\n";
    return states.atBounds && files.atBounds ? 0 : 1;
}
