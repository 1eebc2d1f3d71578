#pragma once

// States a hostile project file or a careless host could hand the plug-in, with what each must
// leave behind. The processor's tests and the LV2 and CLAP hosts' tests run this one table, so
// every form is held to the same rows. Large states are made here rather than stored.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace hostile
{
/** The state every row is loaded over. */
inline const std::string knownXml = "<STATE noiseSeed=\"4242\" partLevelDb=\"-20\" partSeconds=\"3\" partMatchDb=\"1\">"
                                    "<PARAM id=\"squeeze\" value=\"63\"/></STATE>";
inline const std::string knownSeed = "4242";
constexpr float knownSqueeze = 63.0f;

/** A saved state stays this small after any row: nothing a row carries grows it. */
constexpr size_t savedStateLimit = 1024;

struct Row
{
    std::string name;
    std::string xml;
    bool taken;               // false: refused, the known settings stay
    float squeeze;
    std::string seed;
    std::string savedAlsoHas; // text a taken row's next save still carries
};

inline Row taken (std::string name, std::string xml, float squeeze, std::string seed, std::string savedAlsoHas = {})
{
    return { std::move (name), std::move (xml), true, squeeze, std::move (seed), std::move (savedAlsoHas) };
}

inline Row refused (std::string name, std::string xml)
{
    return { std::move (name), std::move (xml), false, knownSqueeze, knownSeed, {} };
}

inline std::string repeated (const std::string& text, size_t count)
{
    std::string s;
    s.reserve (text.size() * count);
    for (size_t i = 0; i < count; ++i)
        s += text;
    return s;
}

inline std::string withSqueeze (const std::string& seed, const std::string& squeeze, const std::string& rootExtra = {},
                                 const std::string& childrenExtra = {})
{
    return "<STATE noiseSeed=\"" + seed + "\"" + rootExtra + "><PARAM id=\"squeeze\" value=\"" + squeeze + "\"/>"
           + childrenExtra + "</STATE>";
}

inline std::string nested (const std::string& seed, int levels)
{
    return "<STATE noiseSeed=\"" + seed + "\"><PARAM id=\"squeeze\" value=\"21\"/>" + repeated ("<a>", (size_t) levels - 1)
           + repeated ("</a>", (size_t) levels - 1) + "</STATE>";
}

inline std::string distinctAttributes (size_t count)
{
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += " a" + std::to_string (i) + "=\"1\"";
    return s;
}

/** The rows. The bounds they probe (64 levels, 1 MiB, 16 KiB for keeping unknown content) are
    the processor's; the system's own state is about 200 bytes and nests two levels. */
inline std::vector<Row> rows()
{
    return {
        taken ("squeeze nan loads as the default", withSqueeze ("11", "nan"), 40.0f, "11"),
        taken ("squeeze NaN loads as the default", withSqueeze ("12", "NaN"), 40.0f, "12"),
        taken ("squeeze -nan loads as the default", withSqueeze ("13", "-nan"), 40.0f, "13"),
        taken ("a second PARAM holding nan", withSqueeze ("14", "70", {}, "<PARAM id=\"squeeze\" value=\"nan\"/>"), 40.0f, "14"),
        taken ("squeeze inf is clamped", withSqueeze ("15", "inf"), 100.0f, "15"),
        taken ("squeeze -inf is clamped", withSqueeze ("16", "-inf"), 0.0f, "16"),
        taken ("part level nan and match inf", withSqueeze ("17", "50", " partLevelDb=\"nan\" partSeconds=\"2\" partMatchDb=\"inf\""), 50.0f, "17"),
        taken ("part seconds inf", withSqueeze ("18", "51", " partLevelDb=\"-10\" partSeconds=\"inf\" partMatchDb=\"-inf\""), 51.0f, "18"),
        refused ("27,000 levels deep", nested ("19", 27000)),
        taken ("64 levels deep, the deepest taken", nested ("20", 64), 21.0f, "20"),
        refused ("65 levels deep", nested ("21", 65)),
        refused ("an instruction before text, on which the reader would spin", withSqueeze ("22", "5", {}, "<?x?>text")),
        refused ("100,000 distinct attributes (1.1 MB)", withSqueeze ("23", "5", distinctAttributes (100000))),
        taken ("60,000 distinct attributes", withSqueeze ("24", "25", distinctAttributes (60000)), 25.0f, "24"),
        taken ("100,000 repeated attributes", withSqueeze ("25", "26", repeated (" a=\"1\"", 100000) + " noiseSeed=\"99\""), 26.0f, "25"),
        refused ("a 16 MB junk attribute", withSqueeze ("26", "5", " junk=\"" + std::string (16 << 20, 'j') + "\"")),
        taken ("a 500 KB junk attribute is not saved again", withSqueeze ("27", "27", " junk=\"" + std::string (500 << 10, 'j') + "\""), 27.0f, "27"),
        taken ("200,000 unknown children are not saved again", withSqueeze ("28", "28", {}, repeated ("<x/>", 200000)), 28.0f, "28"),
        taken ("small unknown content is kept", withSqueeze ("29", "29", " future=\"yes\"", "<EXTRA id=\"keep\"/>"), 29.0f, "29", "future=\"yes\""),
    };
}

/** A plain state of the same size: one long attribute, which every reader takes in linear time. */
inline std::string plainOfSize (size_t bytes)
{
    const std::string head = "<STATE noiseSeed=\"1\" pad=\"", tail = "\"/>";
    return head + std::string (bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0, 'p') + tail;
}

/** The shortest of three timings of an action, in seconds of this thread's CPU time, so that
    other work on a busy machine does not count against the row. */
inline double shortestSeconds (const std::function<void()>& action)
{
    const auto threadSeconds = []
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    };

    double best = 1.0e30;
    for (int i = 0; i < 3; ++i)
    {
        const double start = threadSeconds();
        action();
        best = std::min (best, threadSeconds() - start);
    }
    return best;
}

/** A safety bound, not a speed target: a row may take 500 times as long to load as a plain
    state of its size (many short tokens cost some 30 to 50 times one long one), plus 500 small
    loads. A reader that is quadratic in attributes or children takes ten thousand times longer. */
inline double loadTimeLimit (double plainStateSeconds, double smallStateSeconds)
{
    return 500.0 * plainStateSeconds + 500.0 * smallStateSeconds;
}

/** True when the text holds "nan" or "inf" in any case. */
inline bool hasNonFiniteText (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text.find ("nan") != std::string::npos || text.find ("inf") != std::string::npos;
}
} // namespace hostile
