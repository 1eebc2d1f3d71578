// The built LV2 bundle, loaded and run by our own offline host the way a DAW would drive it.

#include "Lv2Host.h"
#include "../state/HostileStates.h"
#include "Signals.h"
#include "../support/StateText.h"

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using namespace lv2test;

namespace
{
constexpr double rate = 48000.0;
constexpr uint32_t blockLength = 512;
const std::string pluginUri = QUELM_TEST_LV2_URI;
const std::string squeezeUri = pluginUri + ":squeeze";
const std::string stateKey = pluginUri + ":StateString";
constexpr double hissDb = -84.0;

size_t seconds (double s) { return static_cast<size_t> (s * rate); }

struct Stereo
{
    std::vector<float> left, right;
    explicit Stereo (size_t n = 0) : left (n, 0.0f), right (n, 0.0f) {}
    Stereo (const Stereo& source, size_t begin, size_t end)
        : left (source.left.begin() + begin, source.left.begin() + end),
          right (source.right.begin() + begin, source.right.begin() + end) {}
    size_t size() const { return left.size(); }
};

Stereo drumLoop (double durationSeconds)
{
    DrumLoop drums (rate, durationSeconds);
    Stereo s;
    s.left = std::move (drums.left);
    s.right = std::move (drums.right);
    return s;
}

std::vector<float> difference (const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> d (a.size());
    for (size_t i = 0; i < a.size(); ++i)
        d[i] = a[i] - b[i];
    return d;
}

class Lv2Plugin : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { host = std::make_unique<Host> (QUELM_TEST_LV2_BUNDLE); }
    static void TearDownTestSuite() { host.reset(); }

    void SetUp() override { ASSERT_NE (host->plugin(), nullptr) << "no plug-in in " << QUELM_TEST_LV2_BUNDLE; }

    static std::unique_ptr<Instance> newInstance()
    {
        auto instance = host->instantiate (rate, blockLength);
        EXPECT_NE (instance, nullptr) << "the plug-in refused to instantiate";
        return instance;
    }

    static Stereo render (Instance& instance, const Stereo& input)
    {
        Stereo output (input.size());
        instance.process (input.left.data(), input.right.data(), output.left.data(), output.right.data(), input.size());
        return output;
    }

    /** The XML the plug-in saved under its state key. */
    static std::string savedXml (Instance& instance)
    {
        const State state = instance.saveState();
        const auto it = state.find (host->urids.map (stateKey));
        if (it == state.end() || it->second.type != host->urids.map (LV2_ATOM__String))
            return {};

        const std::string text (it->second.bytes.begin(), it->second.bytes.end());
        const auto bytes = decodeMemoryBlockText (text.c_str());
        const auto xml = bytes ? xmlFromContainer (*bytes) : std::nullopt;
        return xml.value_or (std::string {});
    }

    /** A state holding the given text under the plug-in's key, as the plug-in stores its own. */
    static State stateFromText (const std::string& text)
    {
        State state;
        auto& value = state[host->urids.map (stateKey)];
        value.type = host->urids.map (LV2_ATOM__String);
        value.flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        value.bytes.assign (text.c_str(), text.c_str() + text.size() + 1);
        return state;
    }

    /** A state as the plug-in would store it, around the given XML. */
    static State stateFromXml (const std::string& xml)
    {
        return stateFromText (encodeMemoryBlockText (containerFromXml (xml)));
    }

    static bool allFinite (const Stereo& s)
    {
        const auto finite = [] (float x) { return std::isfinite (x); };
        return std::all_of (s.left.begin(), s.left.end(), finite) && std::all_of (s.right.begin(), s.right.end(), finite);
    }

    static double numericAttribute (const std::string& xml, const std::string& name)
    {
        const auto text = rootAttribute (xml, name);
        return text ? std::stod (*text) : std::nan ("");
    }

    static inline std::unique_ptr<Host> host;
};

//==============================================================================
TEST_F (Lv2Plugin, BundleDescribesOnePluginWithItsPortsAndParameter)
{
    EXPECT_EQ (host->numPluginsInBundle(), 1);
    EXPECT_EQ (host->pluginUri(), pluginUri);
    EXPECT_EQ (host->pluginUri().rfind ("https://", 0), 0u);
    EXPECT_EQ (host->pluginName(), "Quelm");

    const LilvPlugin* plugin = host->plugin();
    LilvWorld* world = host->world;

    // Symbol, and whether the port is an input; stereo audio, atom in/out and three control ports.
    const std::vector<std::pair<std::string, bool>> ports = {
        { "audio_in_1", true }, { "audio_in_2", true }, { "audio_out_1", false }, { "audio_out_2", false },
        { "in", true },         { "out", false },       { "latency", false },     { "freeWheeling", true },
        { "enabled", true },
    };
    EXPECT_EQ (lilv_plugin_get_num_ports (plugin), ports.size());

    LilvNode* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
    for (const auto& [symbol, isInput] : ports)
    {
        LilvNode* symbolNode = lilv_new_string (world, symbol.c_str());
        const LilvPort* port = lilv_plugin_get_port_by_symbol (plugin, symbolNode);
        EXPECT_NE (port, nullptr) << symbol;
        if (port != nullptr)
            EXPECT_EQ (lilv_port_is_a (plugin, port, inputClass), isInput) << symbol;
        lilv_node_free (symbolNode);
    }
    lilv_node_free (inputClass);

    // The one parameter travels as patch:Set in its own range.
    LilvNode* squeeze = lilv_new_uri (world, squeezeUri.c_str());
    const auto number = [&] (const char* predicate)
    {
        LilvNode* p = lilv_new_uri (world, predicate);
        LilvNode* value = lilv_world_get (world, squeeze, p, nullptr);
        const double result = value != nullptr ? lilv_node_as_float (value) : std::nan ("");
        lilv_node_free (value);
        lilv_node_free (p);
        return result;
    };
    EXPECT_EQ (number (LV2_CORE__minimum), 0.0);
    EXPECT_EQ (number (LV2_CORE__maximum), 100.0);
    EXPECT_EQ (number (LV2_CORE__default), 40.0);
    lilv_node_free (squeeze);

    LilvNode* stateInterface = lilv_new_uri (world, LV2_STATE__interface);
    EXPECT_TRUE (lilv_plugin_has_extension_data (plugin, stateInterface));
    lilv_node_free (stateInterface);
}

//==============================================================================
TEST_F (Lv2Plugin, SqueezeZeroKeepsTheLevelAndHigherSqueezeEvensOutHitsAndGaps)
{
    const Stereo input = drumLoop (8.0);
    const size_t beat = seconds (DrumLoop::beatSeconds);
    const size_t settled = seconds (4.0); // squeeze glide, part level and loudness match have settled

    struct Levels { double body, gaps, total; };

    // Output level less input level, averaged over beats: the body of each hit once the detector
    // has caught up (25..100 ms after the onset) and the decaying gap (250..475 ms).
    const auto measure = [&] (const Stereo& out)
    {
        Levels change {};
        int beats = 0;
        for (size_t b = settled / beat; (b + 1) * beat <= input.size(); ++b, ++beats)
        {
            const size_t at = b * beat;
            change.body += rmsDb (out.left, at + beat / 20, at + beat / 5) - rmsDb (input.left, at + beat / 20, at + beat / 5);
            change.gaps += rmsDb (out.left, at + beat / 2, at + beat * 19 / 20) - rmsDb (input.left, at + beat / 2, at + beat * 19 / 20);
        }
        change.body /= beats;
        change.gaps /= beats;
        change.total = rmsDb (out.left, settled, input.size()) - rmsDb (input.left, settled, input.size());
        return change;
    };

    auto still = newInstance();
    still->setParameter (squeezeUri, 0.0f);
    const Stereo untouched = render (*still, input);

    // At squeeze 0 the output is the input plus the hiss, on both channels.
    EXPECT_NEAR (rmsDb (difference (untouched.left, input.left), settled, input.size()), hissDb, 0.3);
    EXPECT_NEAR (rmsDb (difference (untouched.right, input.right), settled, input.size()), hissDb, 0.3);
    EXPECT_LT (peakDb (difference (untouched.left, input.left), settled, input.size()), -60.0);

    double previousBody = 0.0;
    for (const float squeeze : { 70.0f, 100.0f })
    {
        auto instance = newInstance();
        instance->setParameter (squeezeUri, squeeze);
        const Levels change = measure (render (*instance, input));

        EXPECT_LT (change.body, -1.5) << "squeeze " << squeeze << ": hits not brought down";
        EXPECT_GT (change.gaps, 2.5) << "squeeze " << squeeze << ": gaps not brought up";
        EXPECT_NEAR (change.total, 0.0, 1.0) << "squeeze " << squeeze << ": overall level moved";
        EXPECT_LT (change.body, previousBody) << "squeeze " << squeeze << " compresses less than a lower squeeze";
        previousBody = change.body;
    }
}

TEST_F (Lv2Plugin, DisabledPassesTheInputThroughUntouched)
{
    const Stereo input = drumLoop (1.0);
    auto instance = newInstance();
    instance->enabledPort = 0.0f;
    instance->setParameter (squeezeUri, 100.0f);
    const Stereo out = render (*instance, input);

    EXPECT_EQ (out.left, input.left);
    EXPECT_EQ (out.right, input.right);
}

//==============================================================================
TEST_F (Lv2Plugin, SilenceAtSqueezeZeroGivesWhiteHissAtMinus84Dbfs)
{
    // A fixed seed keeps the measured spectrum the same from run to run.
    auto instance = newInstance();
    ASSERT_TRUE (instance->restoreState (stateFromXml (R"(<STATE noiseSeed="1"><PARAM id="squeeze" value="0.0"/></STATE>)")));
    ASSERT_EQ (rootAttribute (savedXml (*instance), "noiseSeed"), "1");

    // Skip the glide from the default squeeze the instance was prepared with.
    const Stereo rendered = render (*instance, Stereo (seconds (4.25)));
    const Stereo out (rendered, seconds (0.25), rendered.size());

    EXPECT_NEAR (rmsDb (out.left, 0, out.size()), hissDb, 0.2);
    EXPECT_NEAR (rmsDb (out.right, 0, out.size()), hissDb, 0.2);

    // Two streams, not one copied.
    double cross = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
        cross += static_cast<double> (out.left[i]) * out.right[i];
    const double correlation = cross / std::sqrt (powerOf (out.left, 0, out.size()) * powerOf (out.right, 0, out.size()))
                             / static_cast<double> (out.size());
    EXPECT_LT (std::abs (correlation), 0.02);

    const double cutoff = 0.45 * rate;
    for (const auto* channel : { &out.left, &out.right })
    {
        const auto spectrum = powerSpectrum (*channel, 16384);
        const double flat = bandPower (spectrum, rate, 250.0, 8000.0);
        const auto relativeDb = [&] (double low, double high) { return 10.0 * std::log10 (bandPower (spectrum, rate, low, high) / flat); };

        // Octave bands from 80 Hz up to the last full octave under the cutoff; from 20 to 80 Hz
        // the high-pass takes about 0.9 dB.
        for (double low = 80.0; low * 2.0 <= cutoff * 0.9; low *= 2.0)
            EXPECT_NEAR (relativeDb (low, low * 2.0), 0.0, 1.0) << "octave from " << low << " Hz";
        EXPECT_NEAR (relativeDb (20.0, 80.0), -0.9, 1.2) << "20 to 80 Hz";

        EXPECT_NEAR (relativeDb (cutoff * 0.9, cutoff * 0.95), 0.0, 1.5) << "top of the band";
        EXPECT_LT (relativeDb (4.0, 12.0), -5.0) << "nothing removed under 20 Hz";
        EXPECT_LT (relativeDb (cutoff * 1.04, rate / 2.0), -4.0) << "nothing removed above the cutoff";
    }
}

//==============================================================================
TEST_F (Lv2Plugin, TwoRendersOfTheSameSpanAreIdentical)
{
    const Stereo input = drumLoop (3.0);
    auto first = newInstance();
    const State initial = first->saveState();
    auto second = newInstance();
    ASSERT_TRUE (second->restoreState (initial));

    for (auto* instance : { first.get(), second.get() })
    {
        instance->setParameter (squeezeUri, 70.0f);
        instance->followTransport (seconds (10.0));
    }

    const Stereo a = render (*first, input);
    const Stereo b = render (*second, input);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);

    // A third instance with its own seed differs in its hiss, so equality above is not trivial.
    auto other = newInstance();
    other->setParameter (squeezeUri, 70.0f);
    other->followTransport (seconds (10.0));
    EXPECT_NE (render (*other, input).left, a.left);
}

//==============================================================================
TEST_F (Lv2Plugin, SavedStateReadsAsTheProcessorsXml)
{
    auto fresh = newInstance();
    const std::string xml = savedXml (*fresh);
    ASSERT_FALSE (xml.empty()) << "state is not memory-block text around the binary XML container";

    EXPECT_EQ (rootTag (xml).rfind ("<STATE ", 0), 0u) << xml;
    const auto seed = rootAttribute (xml, "noiseSeed");
    ASSERT_TRUE (seed.has_value());
    EXPECT_TRUE (std::regex_match (*seed, std::regex ("[0-9]{1,20}"))) << *seed;
    EXPECT_EQ (paramValue (xml, "squeeze"), "40.0");
    EXPECT_FALSE (rootAttribute (xml, "partSeconds").has_value()) << "no part measured yet";

    // Each instance draws its own seed.
    auto another = newInstance();
    EXPECT_NE (rootAttribute (savedXml (*another), "noiseSeed"), seed);
}

TEST_F (Lv2Plugin, RestoredInstanceContinuesWithSqueezeSeedAndLearnedPart)
{
    const Stereo drums = drumLoop (8.0);
    const size_t split = seconds (6.0);
    const Stereo before (drums, 0, split), after (drums, split, drums.size());

    auto original = newInstance();
    original->followTransport (0);
    original->setParameter (squeezeUri, 70.0f);
    render (*original, before);
    const State saved = original->saveState();
    const std::string savedText = savedXml (*original);

    ASSERT_FALSE (savedText.empty());
    EXPECT_EQ (paramValue (savedText, "squeeze"), "70.0");
    const double partSeconds = numericAttribute (savedText, "partSeconds");
    EXPECT_GT (partSeconds, 1.0);
    EXPECT_NEAR (std::remainder (partSeconds, 0.05), 0.0, 1e-9);
    EXPECT_NEAR (numericAttribute (savedText, "partLevelDb"), rmsDb (before.left, 0, split), 3.0);
    EXPECT_TRUE (rootAttribute (savedText, "partMatchDb").has_value());

    auto restored = newInstance();
    ASSERT_TRUE (restored->restoreState (saved));
    EXPECT_EQ (savedXml (*restored), savedText) << "load then save changed the state";

    auto fresh = newInstance();
    fresh->setParameter (squeezeUri, 70.0f);
    for (auto* instance : { original.get(), restored.get(), fresh.get() })
        instance->followTransport (static_cast<int64_t> (split));

    const Stereo a = render (*original, after);
    const Stereo b = render (*restored, after);
    const Stereo c = render (*fresh, after);

    EXPECT_EQ (restored->announcedParameter (squeezeUri), 70.0f);

    // Past the detector's first hit the restored instance sounds like the original's continuation,
    // far closer than a fresh instance that has to learn the part again.
    const size_t from = seconds (0.25);
    const double level = rmsDb (a.left, from, a.size());
    const double restoredError = rmsDb (difference (a.left, b.left), from, a.size()) - level;
    const double freshError = rmsDb (difference (a.left, c.left), from, a.size()) - level;
    EXPECT_LT (restoredError, -25.0);
    EXPECT_LT (restoredError, freshError - 5.0);

    // The restored part kept counting from the loaded seconds on the audio thread.
    const std::string originalNow = savedXml (*original), restoredNow = savedXml (*restored);
    EXPECT_NEAR (numericAttribute (restoredNow, "partSeconds"), numericAttribute (originalNow, "partSeconds"), 1e-9);
    EXPECT_NEAR (numericAttribute (restoredNow, "partLevelDb"), numericAttribute (originalNow, "partLevelDb"), 0.1);
    EXPECT_LT (numericAttribute (savedXml (*fresh), "partSeconds"), partSeconds);
}

TEST_F (Lv2Plugin, RestoredSeedGivesTheSameHissAtTheSamePosition)
{
    const Stereo silence (seconds (1.0));

    auto original = newInstance();
    original->setParameter (squeezeUri, 0.0f);
    original->followTransport (0);
    render (*original, silence);
    const State saved = original->saveState();

    auto restored = newInstance();
    ASSERT_TRUE (restored->restoreState (saved));
    auto stranger = newInstance();
    stranger->setParameter (squeezeUri, 0.0f);

    // The restored instance joins at the original's position, as a located playback would.
    for (auto* instance : { original.get(), restored.get(), stranger.get() })
        instance->followTransport (seconds (1.0));

    const Stereo a = render (*original, silence);
    const Stereo b = render (*restored, silence);
    const Stereo c = render (*stranger, silence);

    // The restored hiss is the original's to within single-precision rounding from the first sample
    // on; another seed's is not.
    const size_t from = 0;
    for (const auto& [x, y, z] : { std::tuple { &a.left, &b.left, &c.left }, std::tuple { &a.right, &b.right, &c.right } })
    {
        EXPECT_LT (rmsDb (difference (*x, *y), from, x->size()), hissDb - 60.0);
        EXPECT_GT (rmsDb (difference (*x, *z), from, x->size()), hissDb);
    }
}

TEST_F (Lv2Plugin, ReloadedProjectStartsAtItsSavedSqueezeWithoutAGlide)
{
    // The wrapper prepares an instance when it is created and the host restores the project after
    // that: the first render after loading must already be at the saved squeeze, as a later render
    // of the same span is.
    auto original = newInstance();
    original->setParameter (squeezeUri, 100.0f);
    render (*original, Stereo (blockLength));
    const State saved = original->saveState();

    const Stereo silence (seconds (0.2));
    auto reloaded = newInstance();
    ASSERT_TRUE (reloaded->restoreState (saved));
    reloaded->followTransport (seconds (5.0));
    const Stereo first = render (*reloaded, silence);

    auto settled = newInstance();
    ASSERT_TRUE (settled->restoreState (saved));
    settled->followTransport (0);
    render (*settled, silence);
    settled->followTransport (seconds (5.0));
    const Stereo again = render (*settled, silence);

    // Silence in: the output is the hiss lifted by the make-up of squeeze 100 (about 15.7 dB).
    EXPECT_NEAR (rmsDb (first.left, 0, first.size()), hissDb + 15.7, 1.0);
    EXPECT_LT (rmsDb (difference (first.left, again.left), 0, first.size()), hissDb - 60.0);
    EXPECT_LT (rmsDb (difference (first.right, again.right), 0, first.size()), hissDb - 60.0);
}

//==============================================================================
// The table of hostile states every form runs (HostileStates.h), through the state interface.
TEST_F (Lv2Plugin, HostileStatesKeepOrTakeTheirSettings)
{
    struct Lv2Form final : hostile::Form
    {
        std::optional<bool> load (const std::string& xml) override
        {
            instance->restoreState (stateFromXml (xml));
            return std::nullopt; // the state interface does not say
        }

        std::string savedXml() override { return Lv2Plugin::savedXml (*instance); }
        // The plug-in tells the host a value as it runs, once it differs from the default it
        // started at.
        float squeeze() override
        {
            render (*instance, Stereo (64));
            return instance->announcedParameter (squeezeUri).value_or (40.0f);
        }

        bool outputStaysFinite() override
        {
            const Stereo out = render (*instance, drumLoop (0.2));
            for (const auto* channel : { &out.left, &out.right })
                if (! std::all_of (channel->begin(), channel->end(), [] (float x) { return std::isfinite (x); }))
                    return false;
            return true;
        }

        std::unique_ptr<Instance> instance = newInstance();
    };

    hostile::expectEveryRowHolds ([] { return std::make_unique<Lv2Form>(); });
}

// The framework decodes the state text before the processor sees it and sizes its buffer from the
// byte count before the dot alone; a damaged count must leave the known settings, not abort the host.
TEST_F (Lv2Plugin, StateTextsWithADamagedByteCountKeepTheSettings)
{
    constexpr size_t largestState = 1 << 20; // the processor's bound on a state's bytes
    const State known = stateFromXml (hostile::knownXml);

    const std::vector<uint8_t> other = containerFromXml (hostile::withSqueeze ("77", "21"));
    const std::string otherText = encodeMemoryBlockText (other);
    const std::string count = otherText.substr (0, otherText.find ('.'));
    const std::string chars = otherText.substr (otherText.find ('.') + 1);
    const auto padded = [&] (size_t bytes)
    {
        std::vector<uint8_t> block = other;
        block.resize (bytes, 0);
        return encodeMemoryBlockText (block);
    };

    // A program preset beside a state text: the framework takes the program and never reads the
    // text, so a key other than the state's still reaches it.
    State programAndText = stateFromText (otherText);
    auto& program = programAndText[host->urids.map (pluginUri + ":Program")];
    program.type = host->urids.map (LV2_ATOM__Int);
    program.bytes = { 0, 0, 0, 0 };

    struct Row
    {
        std::string name;
        State state;
        bool restored; // what the state interface answers
        float squeeze;
        std::string seed;
    };

    const auto taken = [] (std::string name, State state) { return Row { std::move (name), std::move (state), true, 21.0f, "77" }; };
    const auto refused = [&] (std::string name, const std::string& text)
    {
        return Row { std::move (name), stateFromText (text), false, hostile::knownSqueeze, hostile::knownSeed };
    };

    const std::vector<Row> rows = {
        taken ("a well-formed text", stateFromText (otherText)),
        taken ("leading zeros in the count", stateFromText ("000" + otherText)),
        taken ("a count of exactly the largest state, padded with zeros", stateFromText (padded (largestState))),
        refused ("count -1", "-1." + chars),
        refused ("count 2147483648, just above INT_MAX", "2147483648." + chars),
        refused ("count 3000000000", "3000000000." + chars),
        refused ("count 18446744073709551617, above 2^64", "18446744073709551617." + chars),
        refused ("a count one above the largest state", padded (largestState + 1)),
        refused ("letters after the digits", count + "abc." + chars),
        refused ("letters only", "abc." + chars),
        refused ("a sign", "+" + otherText),
        refused ("a space", " " + otherText),
        refused ("no digits before the dot", "." + chars),
        refused ("no dot", count + chars),
        refused ("an empty text", ""),
        Row { "a program preset beside a state text", programAndText, true, hostile::knownSqueeze, hostile::knownSeed },
    };

    const Stereo input = drumLoop (0.2);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto instance = newInstance();
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (instance->restoreState (known));

        EXPECT_EQ (instance->restoreState (row.state), row.restored);

        const std::string xml = savedXml (*instance);
        EXPECT_EQ (rootAttribute (xml, "noiseSeed"), row.seed) << xml;
        const auto squeeze = paramValue (xml, "squeeze");
        ASSERT_TRUE (squeeze.has_value()) << xml;
        EXPECT_EQ (std::stof (*squeeze), row.squeeze) << xml;

        const Stereo out = render (*instance, input);
        EXPECT_TRUE (allFinite (out));
        EXPECT_EQ (instance->announcedParameter (squeezeUri), row.squeeze) << "the value the plug-in reports to the host";
    }
}

// The framework prepares for the host's maximum block length as it is: a careless host's 0, -1 or
// 2^31 - 1 must still give an instance that plays ordinary blocks.
TEST_F (Lv2Plugin, AbsurdMaximumBlockLengthsStillPlayOrdinaryBlocks)
{
    const double twoTo31 = 2147483648.0;
    const std::vector<AnnouncedBlockLength> announced = {
        { LV2_ATOM__Int, -1.0 },
        { LV2_ATOM__Int, 0.0 },
        { LV2_ATOM__Int, twoTo31 - 1.0 },
        { LV2_ATOM__Long, twoTo31 },
        { LV2_ATOM__Long, 1.0e15 },
        { LV2_ATOM__Float, 0.5 },
        { LV2_ATOM__Double, std::nan ("") },
        { LV2_ATOM__Double, 1.0e300 },
    };

    const Stereo input = drumLoop (0.5);
    for (const auto& length : announced)
    {
        SCOPED_TRACE (::testing::Message() << length.type << " " << length.value);
        auto instance = host->instantiate (rate, blockLength, length);
        ASSERT_NE (instance, nullptr);

        instance->setParameter (squeezeUri, 90.0f);
        const Stereo out = render (*instance, input);
        ASSERT_TRUE (allFinite (out));
        EXPECT_NEAR (rmsDb (out.left, 0, out.size()), rmsDb (input.left, 0, input.size()), 6.0) << "the block was not processed";
    }
}

TEST_F (Lv2Plugin, NanAutomationIsIgnored)
{
    const Stereo input = drumLoop (0.5);
    auto instance = newInstance();
    instance->setParameter (squeezeUri, 70.0f);
    render (*instance, input);

    for (const float nan : { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN() })
    {
        instance->setParameter (squeezeUri, nan);
        const Stereo out = render (*instance, input);
        for (const auto* channel : { &out.left, &out.right })
            ASSERT_TRUE (std::all_of (channel->begin(), channel->end(), [] (float x) { return std::isfinite (x); }));
    }
    EXPECT_EQ (paramValue (savedXml (*instance), "squeeze"), "70.0");
}
TEST_F (Lv2Plugin, AbsurdRatesGiveFiniteOutput)
{
    const Stereo input = drumLoop (0.2);
    for (const double absurd : { std::numeric_limits<double>::infinity(), 1.0e300, 0.0, -48000.0, std::nan ("") })
    {
        auto instance = host->instantiate (absurd, blockLength);
        ASSERT_NE (instance, nullptr) << absurd;
        instance->setParameter (squeezeUri, 90.0f);
        const Stereo out = render (*instance, input);
        for (const auto* channel : { &out.left, &out.right })
            ASSERT_TRUE (std::all_of (channel->begin(), channel->end(), [] (float x) { return std::isfinite (x); })) << absurd;
    }
}
} // namespace
