// Times each input of a fuzzer's corpus as that fuzzer loads it: a state is loaded into a prepared
// processor; a settings file is read and, when taken, made into the text a save writes. Built in
// Release: the fuzzers run instrumented, many times slower, and name only inputs past their
// time-out. Each figure is the best of a few runs in this thread's CPU time, each run after the
// framework's name pool has dropped the names nothing holds: a name already pooled costs less to
// add again, so a second load of the same input would hide what the first one cost.
// Prints each input over the goal and the slowest one; fails when any is over the goal.
// Usage: quelm_fuzz_times state|settings GOAL_MS FOLDER...
#include "SettingsFile.h"
#include "bench/ThreadClock.h"
#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

#include <sched.h>

namespace
{
    // A large input's first run also pays for fresh memory, as a later one may when the allocator
    // has given memory back: the best of five leaves that out.
    constexpr int runsPerInput = 5;

    double bestMilliseconds (const std::function<void()>& reset, const std::function<void()>& load)
    {
        double best = 0.0;
        for (int run = 0; run < runsPerInput; ++run)
        {
            reset();
            juce::StringPool::getGlobalPool().garbageCollect();
            const auto start = bench::threadSeconds();
            load();
            const auto ms = (bench::threadSeconds() - start) * 1000.0;
            best = run == 0 ? ms : std::min (best, ms);
        }
        return best;
    }

    // The best of the timings taken on each core this process may use in turn. A core that also
    // serves the machine's interrupts or another program's work makes every run on it slower, by
    // up to twice, and a process tends to stay on the core it started on.
    double bestOnEachCore (const std::function<double()>& time)
    {
        cpu_set_t allowed;
        if (sched_getaffinity (0, sizeof (allowed), &allowed) != 0)
            return time();

        double best = std::numeric_limits<double>::max();
        for (size_t cpu = 0; cpu < (size_t) CPU_SETSIZE; ++cpu)
        {
            cpu_set_t one;
            CPU_ZERO (&one);
            CPU_SET (cpu, &one);
            if (CPU_ISSET (cpu, &allowed) && sched_setaffinity (0, sizeof (one), &one) == 0)
                best = std::min (best, time());
        }
        sched_setaffinity (0, sizeof (allowed), &allowed);
        return best;
    }
} // namespace

int main (int argc, char** argv)
{
    const std::string kind = argc > 1 ? argv[1] : "";
    const long goalMs = argc > 2 ? std::strtol (argv[2], nullptr, 10) : 0;
    if (argc < 4 || (kind != "state" && kind != "settings") || goalMs <= 0)
    {
        std::fprintf (stderr, "usage: quelm_fuzz_times state|settings GOAL_MS FOLDER...\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI framework;

    // As the state fuzzer holds one; between runs it goes back to its own state, so that the
    // names of the input's last run are no longer held.
    QuelmProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    juce::MemoryBlock ownState;
    processor.getStateInformation (ownState);

    juce::Array<juce::File> inputs;
    const auto here = juce::File::getCurrentWorkingDirectory();
    for (int i = 3; i < argc; ++i)
    {
        const auto folder = here.getChildFile (argv[i]);
        if (! folder.isDirectory())
        {
            std::fprintf (stderr, "not a folder: %s\n", argv[i]);
            return 2;
        }
        inputs.addArray (folder.findChildFiles (juce::File::findFiles, false));
    }
    inputs.sort();

    double slowestMs = 0.0;
    juce::File slowest;
    bool withinGoal = true;
    for (const auto& input : inputs)
    {
        juce::MemoryBlock bytes;
        if (! input.loadFileAsData (bytes))
        {
            std::fprintf (stderr, "cannot read %s\n", input.getFullPathName().toRawUTF8());
            return 2;
        }

        const auto time = [&]
        {
            if (kind == "state")
                return bestMilliseconds ([&] { processor.loadState (ownState.getData(), (int) ownState.getSize()); },
                                         [&] { processor.loadState (bytes.getData(), (int) std::min (bytes.getSize(), (size_t) INT_MAX)); });

            return bestMilliseconds ([] {}, [&]
            {
                if (const auto values = quelm::SettingsFile::usableValues ({ static_cast<const char*> (bytes.getData()), bytes.getSize() }))
                    quelm::SettingsText::forSaving (*values);
            });
        };

        // An input over the goal, or the slowest so far, is timed on every core as well: it counts
        // as over only when it is over on each. An input faster on one core than the slowest is
        // on its best is not the slowest.
        auto ms = time();
        if (ms > (double) goalMs || ms >= slowestMs)
            ms = std::min (ms, bestOnEachCore (time));

        if (ms > (double) goalMs)
        {
            std::printf ("over the goal of %ld ms: %.2f ms %s\n", goalMs, ms, input.getFullPathName().toRawUTF8());
            withinGoal = false;
        }
        if (ms >= slowestMs)
        {
            slowestMs = ms;
            slowest = input;
        }
    }

    std::printf ("%d inputs, slowest %.2f ms: %s\n", inputs.size(), slowestMs, slowest.getFullPathName().toRawUTF8());
    return withinGoal ? 0 : 1;
}
