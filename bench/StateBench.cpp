// What loading a state costs by its shape: a plain state beside the costly 1 MiB shapes (many
// attributes on each element, distinct names, many small elements, text beside them or in them,
// the deepest chains, copies of the parameter's child). Each time is the best of several loads, in
// milliseconds of this thread's CPU time; beside it, the memory a load adds at its peak: the growth
// of the process's peak resident size over the load, with the peak reset (/proc/self/clear_refs)
// and freed heap handed back just before it, so the text and everything made before count as
// nothing.
#include "processor/PluginProcessor.h"
#include "processor/StateGuard.h"
#include "processor/XmlReader.h"
#include "PeakMemory.h"
#include "ThreadClock.h"
#include "tests/state/StateTestSupport.h"

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace
{
    constexpr size_t largestText = (size_t) quelm::stateguard::maxStateBytes - 9;

    using bench::peakGrowth;
    using bench::threadSeconds;

    const std::string head = "<STATE noiseSeed=\"1\"><PARAM id=\"squeeze\" value=\"40\"/>", tail = "</STATE>";

    // Whole pieces from next(i) while they fit, then space to the largest state text.
    std::string largest (const std::function<std::string (int)>& next)
    {
        std::string body;
        for (int i = 0;; ++i)
        {
            const auto piece = next (i);
            if (head.size() + body.size() + piece.size() + tail.size() > largestText)
                break;
            body += piece;
        }
        body.append (largestText - head.size() - body.size() - tail.size(), ' ');
        return head + body + tail;
    }

    std::string plainLargest()
    {
        const std::string open = "<STATE noiseSeed=\"1\" pad=\"", close = "\"><PARAM id=\"squeeze\" value=\"40\"/></STATE>";
        return open + std::string (largestText - open.size() - close.size(), 'p') + close;
    }

    std::string manyAttributes()
    {
        std::string element = "<x";
        for (int i = 0; i < quelm::XmlReader::Limits().maxAttributesPerElement; ++i)
            element += " a" + std::to_string (i) + "=\"1\"";
        element += "/>";
        return largest ([&element] (int) { return element; });
    }

    // Names from the top of a run's own range down, so that no run finds another's in a pool;
    // after `cycle` names they repeat.
    std::string distinctNames (int run, int cycle = INT_MAX)
    {
        const auto name = [run, cycle] (int i)
        {
            std::string s (5, (char) ('a' + run % 26));
            for (int n = 456975 - i % cycle, k = 4; k > 0; --k, n /= 26)
                s[(size_t) k] = (char) ('a' + n % 26);
            return "<" + s + "/>";
        };
        return largest (name);
    }

    // The most unknown content a save carries: every attribute of it is built and written.
    std::string mostUnknownAttributes()
    {
        std::string root = "<STATE noiseSeed=\"1\"";
        for (int i = 0; i < quelm::stateguard::maxUnknownItems - 1; ++i)
            root += " a" + std::to_string (i) + "=\"1\"";
        return root + "><PARAM id=\"squeeze\" value=\"40\"/></STATE>";
    }

    std::string parameterCopies()
    {
        return largest ([] (int) { return std::string ("<PARAM id=\"squeeze\" value=\"0.05\"/>"); });
    }

    // The most distinct names a state takes beside its own five, repeated; each run names its own.
    std::string namesAtTheirBound (int run)
    {
        return distinctNames (run, quelm::XmlReader::Limits().maxDistinctNames - 5);
    }

    std::string repeatedToLargest (const std::string& piece)
    {
        return largest ([&piece] (int) { return piece; });
    }

    // Chains as deep as a state may nest: the root is the first of its 64 levels.
    std::string deepChains()
    {
        const int below = quelm::XmlReader::Limits().maxDepth - 1;
        std::string chain;
        for (int i = 0; i < below; ++i)
            chain += "<a>";
        for (int i = 0; i < below; ++i)
            chain += "</a>";
        return repeatedToLargest (chain);
    }

    struct Figure
    {
        double ms;
        double peakMiB;
        bool taken;
    };

    // The best of `runs` loads of the state made for each run, and the most memory one of them
    // added; a refusal costs time too. Each load starts with the freed heap handed back, as a
    // host's would that has not just loaded a state: a load that builds much pays for every page
    // it touches, which a heap still holding the last load's pages would hide.
    Figure bestLoad (int runs, const std::function<std::string (int)>& make)
    {
        Figure figure { 1.0e30, 0.0, true };
        for (int run = 0; run < runs; ++run)
        {
            const auto blob = statetest::containerOf (make (run));
            QuelmProcessor processor;
            double ms = 0.0;
            const auto peak = peakGrowth ([&]
            {
                const double start = threadSeconds();
                figure.taken = processor.loadState (blob.getData(), (int) blob.getSize());
                ms = (threadSeconds() - start) * 1000.0;
            });
            figure.ms = std::min (figure.ms, ms);
            figure.peakMiB = std::max (figure.peakMiB, (double) peak / (1 << 20));
        }
        return figure;
    }

    void printLoad (const char* what, int runs, const std::function<std::string (int)>& make)
    {
        const auto figure = bestLoad (runs, make);
        std::printf ("  %-50s %8.3f %8.2f%s\n", what, figure.ms, figure.peakMiB, figure.taken ? "" : " (refused)");
    }

    double bestSaveMs (int runs, const std::string& xml)
    {
        const auto blob = statetest::containerOf (xml);
        QuelmProcessor processor;
        processor.loadState (blob.getData(), (int) blob.getSize());

        double best = 1.0e30;
        for (int run = 0; run < runs; ++run)
        {
            juce::MemoryBlock saved;
            const double start = threadSeconds();
            processor.getStateInformation (saved);
            best = std::min (best, threadSeconds() - start);
        }
        return best * 1000.0;
    }

    void printRead (const char* what, int runs, const std::string& text)
    {
        double best = 1.0e30;
        bool taken = true;
        for (int run = 0; run < runs; ++run)
        {
            malloc_trim (0); // as before each load
            const double start = threadSeconds();
            taken = quelm::XmlReader::read (text, {}).has_value();
            best = std::min (best, threadSeconds() - start);
        }
        std::printf ("  %-50s %8.3f%s\n", what, best * 1000.0, taken ? "" : " (refused)");
    }
}

int main (int argc, char** argv)
{
    // The machine may be busy with other work: the best of several runs is the figure to trust.
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 10;
    const juce::ScopedJuceInitialiser_GUI framework;

    const auto plain = plainLargest(), attributes = manyAttributes(), copies = parameterCopies();
    const auto elements = repeatedToLargest ("<e/>"), textBeside = repeatedToLargest ("x<e/>"),
               leafTexts = repeatedToLargest ("<t>x</t>"), chains = deepChains();
    const std::string small = head + tail;

    std::printf ("State loads, ms (best of %d), and the most memory one load adds, MiB:\n", runs);
    printLoad ("the system's own state", runs, [&] (int) { return small; });
    printRead ("plain 1 MiB (one long attribute), read only", runs, plain);
    printLoad ("plain 1 MiB (one long attribute)", runs, [&] (int) { return plain; });
    printRead ("1 MiB of 8,192-attribute elements, read only", runs, attributes);
    printLoad ("1 MiB of 8,192-attribute elements", runs, [&] (int) { return attributes; });
    printRead ("1 MiB of distinct names, read only", runs, distinctNames (0));
    printLoad ("1 MiB of distinct names, descending", runs, [] (int run) { return distinctNames (run); });
    printLoad ("1 MiB of the most distinct names taken", runs, namesAtTheirBound);
    printRead ("1 MiB of copies of the parameter's child, read only", runs, copies);
    printLoad ("1 MiB of copies of the parameter's child", runs, [&] (int) { return copies; });
    printLoad ("1 MiB of empty elements", runs, [&] (int) { return elements; });
    printLoad ("1 MiB of text beside empty elements", runs, [&] (int) { return textBeside; });
    printLoad ("1 MiB of leaves with text", runs, [&] (int) { return leafTexts; });
    printLoad ("1 MiB of chains 64 levels deep", runs, [&] (int) { return chains; });
    const auto most = mostUnknownAttributes();
    printLoad ("4,095 unknown attributes, all kept", runs, [&] (int) { return most; });
    std::printf ("  %-50s %8.3f\n", "the same, saved", bestSaveMs (runs, most));
    return 0;
}
