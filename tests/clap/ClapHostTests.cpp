// The built Quelm.clap as a host sees it: loaded with dlopen and driven only through the ABI.

#include "ClapTestHost.h"
#include "../state/HostileStates.h"
#include "../support/Drums.h"
#include "../support/StateText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <random>

using namespace testhost;

namespace
{
    // A function-local static, so the plug-in file is loaded once, on first use, and shared by
    // every test. It is unloaded at program exit through Library's destructor.
    Library& library()
    {
        static Library lib (QUELM_CLAP_FILE);
        return lib;
    }

    // A fixed seed makes the noise identical on every run, for example noise (256, 3) always gives
    // the same 256 samples, uniform in [-level, level).
    std::vector<float> noise (size_t n, unsigned seed, float level = 0.5f)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> d (-level, level);
        std::vector<float> v (n);
        for (auto& x : v)
            x = d (rng);
        return v;
    }

    // The shared drum loop's first n samples: a kick from the first sample, loud enough to be squeezed.
    quelm::test::DrumLoop drums (size_t n, double rate)
    {
        // The second value is (n + 0.5) / rate, half a sample more than n samples' worth of
        // seconds; 2048 at 44100 Hz gives 2048.5 / 44100.
        return { rate, ((double) n + 0.5) / rate };
    }

    // Zero-lag normalised correlation over a.size() samples, accumulated in double: 1 for the same
    // shape at any gain, near 0 for unrelated noise. b must be at least as long as a.
    double correlation (const std::vector<float>& a, const std::vector<float>& b)
    {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            ab += (double) a[i] * b[i];
            aa += (double) a[i] * a[i];
            bb += (double) b[i] * b[i];
        }
        // Returns 0 when either side is all silent, instead of dividing by zero. For example, a =
        // {1, 0} and b = {2, 0} give 2 / sqrt (1 * 4) = 1.
        return aa > 0 && bb > 0 ? ab / std::sqrt (aa * bb) : 0.0;
    }

    // An empty vector counts as finite.
    bool allFinite (const std::vector<float>& v)
    {
        return std::all_of (v.begin(), v.end(), [] (float x) { return std::isfinite (x); });
    }

    // The default 3-byte chunk makes the plug-in handle short writes. EXPECT is used because
    // gtest's ASSERT only works in functions returning void, so a failed save still returns
    // whatever was written.
    std::vector<uint8_t> saveState (Instance& i, uint64_t chunk = 3)
    {
        ChunkedWriter writer (chunk);
        EXPECT_TRUE (i.state().save (i.plugin, &writer.stream));
        return writer.data;
    }

    // Takes the bytes by value so they can be moved into the reader; returns the plug-in's own
    // load result.
    bool loadState (Instance& i, std::vector<uint8_t> bytes, uint64_t chunk = 3)
    {
        ChunkedReader reader (std::move (bytes), chunk);
        return i.state().load (i.plugin, &reader.stream);
    }

    /** Silent input at a transport position: what comes out is the instance's hiss there. */
    std::vector<float> hissAt (Instance& i, double seconds, bool playing, size_t n)
    {
        // With silent input, everything in the output comes from the plug-in itself. Only the left
        // channel is returned and compared.
        const std::vector<float> silence (n, 0.0f);
        std::vector<float> left, right;
        const auto t = transportAt (seconds, playing);
        i.process (silence, silence, left, right, &t);
        return left;
    }
}

TEST (ClapEntry, DescribesOnePluginWithTheMakersIdentity)
{
    auto& lib = library();
    EXPECT_GE (lib.entry->version.major, 1u);
    ASSERT_NE (lib.factory, nullptr);
    // The preset-discovery factory is not offered, while the plug-in factory is.
    EXPECT_EQ (lib.entry->getFactory ("clap.preset-discovery-factory/2"), nullptr);
    ASSERT_EQ (lib.factory->getPluginCount (lib.factory), 1u);
    // Index 1 is past the single plug-in and must give null.
    EXPECT_EQ (lib.factory->getPluginDescriptor (lib.factory, 1), nullptr);

    const auto* d = lib.factory->getPluginDescriptor (lib.factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_EQ (d->version.major, 1u);
    EXPECT_STREQ (d->id, QUELM_CLAP_ID);
    EXPECT_STREQ (d->name, "Quelm");
    EXPECT_STREQ (d->vendor, "Marrowby");
    EXPECT_STREQ (d->versionText, "0.1.2");
    EXPECT_EQ (std::string (d->url), std::string ("https://") + QUELM_MAKER_DOMAIN);

    // The id is the maker's domain reversed, then ".quelm".
    std::string domain = QUELM_MAKER_DOMAIN, reversed;
    // Walks labels from the end, each rfind finding the dot before the current label. For "a.b.c":
    // end 5 finds the dot at 3 and takes "c", end 3 takes "b", and end 1 finds no dot and takes
    // "a", giving "c.b.a".
    for (size_t end = domain.size(); end != std::string::npos;)
    {
        const auto dot = domain.rfind ('.', end - 1);
        const auto start = dot == std::string::npos ? 0 : dot + 1;
        reversed += (reversed.empty() ? "" : ".") + domain.substr (start, end - start);
        end = dot == std::string::npos ? std::string::npos : dot;
    }
    EXPECT_EQ (std::string (d->id), reversed + ".quelm");

    std::vector<std::string> features;
    // The feature list ends in a null entry; a null list also ends the loop.
    for (auto* f = d->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back (*f);
    EXPECT_NE (std::find (features.begin(), features.end(), "audio-effect"), features.end());

    // Only the entry is visible; the framework inside stays private.
    EXPECT_EQ (lib.symbol ("_Z18createPluginFilterv"), nullptr);

    Host host;
    // An id the factory does not know must create nothing.
    EXPECT_EQ (lib.factory->createPlugin (lib.factory, &host.host, "audio.example.other"), nullptr);
}

TEST (ClapPlugin, OffersEveryExtensionItShouldAndNoOther)
{
    Host host;
    Instance i (library(), host);

    for (auto* id : { "clap.state", "clap.render", "clap.track-info/1", "clap.track-info.draft/1", "clap.latency",
                      "clap.audio-ports", "clap.params", "clap.note-ports", "clap.note-name", "clap.timer-support",
                      "clap.posix-fd-support", "clap.gui", "clap.tail" })
        EXPECT_NE (i.plugin->getExtension (i.plugin, id), nullptr) << id;

    // The empty id is included to show that it matches no extension.
    for (auto* id : { "clap.voice-info", "clap.thread-pool", "clap.audio-ports-config", "clap.state/2", "" })
        EXPECT_EQ (i.plugin->getExtension (i.plugin, id), nullptr) << id;
    // Both track-info ids must resolve to the same table.
    EXPECT_EQ (i.ext<void> ("clap.track-info/1"), i.ext<void> ("clap.track-info.draft/1"));

    const auto& ports = *i.ext<cabi::PluginAudioPorts> (cabi::ids::audioPorts);
    for (bool isInput : { true, false })
    {
        ASSERT_EQ (ports.count (i.plugin, isInput), 1u);
        cabi::AudioPortInfo info {};
        ASSERT_TRUE (ports.get (i.plugin, 0, isInput, &info));
        EXPECT_EQ (info.channelCount, 2u);
        EXPECT_STREQ (info.portType, "stereo");
        EXPECT_NE (info.flags & cabi::audioPortIsMain, 0u);
        // An in-place pair equal to the port's own id allows the host to process the port in place
        // with itself.
        EXPECT_EQ (info.inPlacePair, info.id);
        EXPECT_FALSE (ports.get (i.plugin, 1, isInput, &info));
    }

    const auto& notePorts = *i.ext<cabi::PluginNotePorts> (cabi::ids::notePorts);
    EXPECT_EQ (notePorts.count (i.plugin, true) + notePorts.count (i.plugin, false), 0u);
    EXPECT_EQ (i.ext<cabi::PluginNoteName> (cabi::ids::noteName)->count (i.plugin), 0u);

    // Latency and tail are read only after activation, where both must be zero.
    ASSERT_TRUE (i.activate (48000.0, 512));
    EXPECT_EQ (i.ext<cabi::PluginLatency> (cabi::ids::latency)->get (i.plugin), 0u);
    EXPECT_EQ (i.ext<cabi::PluginTail> (cabi::ids::tail)->get (i.plugin), 0u);
}

TEST (ClapPlugin, ParameterIsSqueezeNormalisedWithItsOwnText)
{
    Host host;
    Instance a (library(), host), b (library(), host);

    ASSERT_EQ (a.params().count (a.plugin), 1u);
    cabi::ParamInfo info {};
    ASSERT_TRUE (a.params().getInfo (a.plugin, 0, &info));
    EXPECT_FALSE (a.params().getInfo (a.plugin, 1, &info));
    // Refilled after the failed index-1 query, so the checks below read the result of a successful
    // call.
    ASSERT_TRUE (a.params().getInfo (a.plugin, 0, &info));
    EXPECT_STREQ (info.name, "Squeeze");
    EXPECT_NE (info.flags & cabi::paramIsAutomatable, 0u);
    EXPECT_EQ (info.minValue, 0.0);
    EXPECT_EQ (info.maxValue, 1.0);
    EXPECT_NEAR (info.defaultValue, 0.4, 1e-6);
    EXPECT_NEAR (a.paramValue(), 0.4, 1e-6);
    // Compared across two instances, so the id cannot depend on any per-instance value.
    EXPECT_EQ (info.id, b.paramId()) << "the id must not depend on the instance";
    EXPECT_NE (info.id, cabi::invalidId);

    // Text both ways through the parameter's own functions: 0..1 maps to 0..100.
    for (double v : { 0.0, 0.4, 0.737, 1.0 })
    {
        char text[64] {};
        ASSERT_TRUE (a.params().valueToText (a.plugin, info.id, v, text, sizeof (text)));
        // The 0.051 tolerance allows the text to be rounded to one decimal, as in 0.737 shown as
        // 73.7.
        EXPECT_NEAR (std::stod (text), v * 100.0, 0.051) << text;
        double back = -1.0;
        ASSERT_TRUE (a.params().textToValue (a.plugin, info.id, text, &back));
        EXPECT_NEAR (back, v, 0.001) << text;
    }

    char tiny[3] {};
    // Even a 3-byte buffer must succeed and stay NUL-terminated inside its size.
    ASSERT_TRUE (a.params().valueToText (a.plugin, info.id, 0.5, tiny, sizeof (tiny)));
    EXPECT_LT (std::strlen (tiny), sizeof (tiny));
    double unused = 0;
    // paramId + 1 is not a parameter, so getValue must refuse it.
    EXPECT_FALSE (a.params().getValue (a.plugin, info.id + 1, &unused));
}

TEST (ClapPlugin, ProcessesAtEveryRateAndBlockSize)
{
    Host host;
    Instance i (library(), host);

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (uint32_t block : { 1u, 13u, 256u, 4096u })
        {
            ASSERT_TRUE (i.activate (rate, block)) << rate << " " << block;
            // At least two blocks and at least 50 ms. At 44100 Hz, block 1 gives max (2, 2205) =
            // 2205 and block 4096 gives max (8192, 2205) = 8192.
            const size_t total = std::max<size_t> (block * 2, (size_t) (rate * 0.05));
            const auto input = drums (total, rate);
            double changed = 0;
            // Only whole blocks are sent: 2205 samples in blocks of 13 make 169 blocks and leave 8
            // samples unused.
            for (size_t start = 0; start + block <= total; start += block)
            {
                const auto from = (long) start, to = (long) (start + block);
                std::vector<float> l (input.left.begin() + from, input.left.begin() + to),
                                   r (input.right.begin() + from, input.right.begin() + to), outL, outR;
                ASSERT_EQ (i.process (l, r, outL, outR), cabi::processContinue);
                ASSERT_TRUE (allFinite (outL) && allFinite (outR));
                // The summed difference from the input must be above zero, which shows the effect
                // actually changes the signal.
                for (size_t k = 0; k < block; ++k)
                    changed += std::abs (outL[k] - l[k]) + std::abs (outR[k] - r[k]);
            }
            EXPECT_GT (changed, 0.0) << "the squeeze must act at " << rate << " Hz, block " << block;
            // activate does not deactivate on its own, so each pass deactivates before the next
            // rate and block size.
            i.deactivate();
        }
    }
}

TEST (ClapPlugin, HissFollowsTheHostTimeline)
{
    Host host;
    Instance a (library(), host), b (library(), host), c (library(), host);
    // b and c load a's state, so all three start from the same settings and hiss.
    const auto state = saveState (a);
    ASSERT_TRUE (loadState (b, state));
    ASSERT_TRUE (loadState (c, state));

    const double rate = 48000.0;
    const size_t block = 4800;
    for (auto* i : { &a, &b, &c })
        ASSERT_TRUE (i->activate (rate, block));

    // a plays from 0 through 1.5 s; b jumps straight to 1.5 s; c is stopped and counts from 0.
    std::vector<float> aAt0, aAt15;
    // Each block is 4800 samples, exactly 0.1 s at 48 kHz, so the positions 0.0 to 1.5 s that a
    // reports match the samples it has actually played.
    for (int k = 0; k <= 15; ++k)
    {
        auto out = hissAt (a, k * 0.1, true, block);
        if (k == 0) aAt0 = out;
        if (k == 15) aAt15 = out;
    }
    const auto bAt15 = hissAt (b, 1.5, true, block);
    const auto cStopped = hissAt (c, 1.5, false, block);

    // b jumping straight to 1.5 s must match a there and not a's start; c, stopped, must ignore
    // the reported 1.5 s and match a's start.
    EXPECT_GT (correlation (aAt15, bAt15), 0.99);
    EXPECT_LT (std::abs (correlation (aAt0, bAt15)), 0.2);
    EXPECT_GT (correlation (aAt0, cStopped), 0.99);

    // A host that moves on while playing is followed on the next block.
    const auto bAt02 = hissAt (b, 0.2, true, block);
    // d plays 0.0, 0.1 and 0.2 s and keeps only the last block; b, last at 1.5 s, must match it
    // once told 0.2 s.
    std::vector<float> reference;
    Instance d (library(), host);
    ASSERT_TRUE (loadState (d, state));
    ASSERT_TRUE (d.activate (rate, block));
    for (int k = 0; k <= 2; ++k)
        reference = hissAt (d, k * 0.1, true, block);
    EXPECT_GT (correlation (reference, bAt02), 0.99);
}

TEST (ClapPlugin, ParameterEventChangesTheOutputFromItsSample)
{
    Host host;
    Instance a (library(), host), b (library(), host);
    ASSERT_TRUE (loadState (b, saveState (a)));
    const double rate = 48000.0;
    ASSERT_TRUE (a.activate (rate, 1024));
    ASSERT_TRUE (b.activate (rate, 1024));

    const auto input = drums (1024 * 8, rate);
    // A stopped transport at 0 keeps both instances' hiss identical, so the only source of
    // difference is the parameter event.
    const auto t = transportAt (0.0, false);
    std::vector<float> aL, aR, bL, bR;
    EventList events;
    size_t firstDifference = SIZE_MAX;

    for (size_t start = 0; start < input.size(); start += 1024)
    {
        std::vector<float> l (input.left.begin() + (long) start, input.left.begin() + (long) start + 1024),
                           r (input.right.begin() + (long) start, input.right.begin() + (long) start + 1024);
        events.clear();
        // The event sits in the third block at frame 300, so the first differing sample must be
        // 2048 + 300 = 2348.
        if (start == 1024 * 2)
            events.addParamValue (b.paramId(), 1.0, 300);
        a.process (l, r, aL, aR, &t);
        b.process (l, r, bL, bR, &t, &events);
        // Scanning stops at the first difference, and only the left channels are compared.
        for (size_t k = 0; k < 1024 && firstDifference == SIZE_MAX; ++k)
            if (aL[k] != bL[k])
                firstDifference = start + k;
    }

    EXPECT_EQ (firstDifference, (size_t) (1024 * 2 + 300)) << "the change lands on its own sample";
    EXPECT_DOUBLE_EQ (b.paramValue(), 1.0);
    // The plug-in must not request a flush for a change the host itself made.
    EXPECT_EQ (host.flushRequests, 0) << "host automation is not echoed back";

    // Out-of-range values are clamped, events for unknown ids ignored; flush works while inactive.
    b.deactivate();
    // Sent through flush while inactive: 7.0 must clamp to the maximum 1.0, the unknown id must be
    // ignored, and no output event may be produced.
    EventList flushEvents, out;
    flushEvents.addParamValue (b.paramId(), 7.0, 0);
    flushEvents.addParamValue (b.paramId() + 1, 0.1, 0);
    b.params().flush (b.plugin, &flushEvents.in, &out.out);
    EXPECT_DOUBLE_EQ (b.paramValue(), 1.0);
    EXPECT_EQ (out.size(), 0u);
}

TEST (ClapPlugin, StateRoundTripsThroughThreeByteStreams)
{
    Host host;
    Instance a (library(), host), b (library(), host), fresh (library(), host);

    EventList set, out;
    set.addParamValue (a.paramId(), 0.73, 0);
    // flush sets the value without activation or audio.
    a.params().flush (a.plugin, &set.in, &out.out);

    ChunkedWriter writer (3);
    ASSERT_TRUE (a.state().save (a.plugin, &writer.stream));
    // More than 10 calls of 3 bytes each show that the plug-in keeps writing after short writes.
    EXPECT_GT (writer.calls, 10);
    ASSERT_TRUE (loadState (b, writer.data, 3));
    EXPECT_NEAR (b.paramValue(), 0.73, 1e-6);
    EXPECT_GE (host.rescans, 1) << "the host hears that values changed";

    // The same bytes come back out: the state travels unchanged.
    EXPECT_EQ (saveState (b, 1 << 20), writer.data);

    // Hiss is compared at 3.0 s on a playing transport for all three instances.
    for (auto* i : { &a, &b, &fresh })
        ASSERT_TRUE (i->activate (44100.0, 2048));
    const auto hissA = hissAt (a, 3.0, true, 2048);
    EXPECT_GT (correlation (hissA, hissAt (b, 3.0, true, 2048)), 0.99) << "the hiss comes back with the state";
    // fresh never loaded a's state, so its hiss must be unrelated to a's.
    EXPECT_LT (std::abs (correlation (hissA, hissAt (fresh, 3.0, true, 2048))), 0.2) << "a new instance has its own hiss";

    // The writer returns -1 on every call, and save must then report failure.
    ChunkedWriter broken (3);
    broken.failing = true;
    EXPECT_FALSE (a.state().save (a.plugin, &broken.stream));
}

TEST (ClapPlugin, GarbageStateLeavesThePluginWorking)
{
    Host host;
    Instance i (library(), host);
    EventList set, out;
    // 0.2 is set first so that each rejected load can be checked for leaving it unchanged.
    set.addParamValue (i.paramId(), 0.2, 0);
    i.params().flush (i.plugin, &set.in, &out.out);

    std::vector<std::vector<uint8_t>> garbage { {}, { 0x42 }, std::vector<uint8_t> (5000, 0xff) };
    // The framework's binary XML container holding a root that is not the processor's.
    const std::string xml = "<OTHER><PARAM id=\"squeeze\" value=\"90\"/></OTHER>";
    // After these four bytes come the XML length plus its terminating NUL as 32 bits, lowest byte
    // first, then the text and the NUL.
    std::vector<uint8_t> foreign { 0x56, 0x43, 0x32, 0x21 };
    // The XML here is 47 characters, so the length bytes written are 48, 0, 0, 0.
    for (int shift = 0; shift < 32; shift += 8)
        foreign.push_back ((uint8_t) ((xml.size() + 1) >> shift));
    foreign.insert (foreign.end(), xml.begin(), xml.end());
    foreign.push_back (0);
    garbage.push_back (foreign);
    // A fixed seed gives the same 777 bytes on every run.
    std::mt19937 rng (7);
    std::vector<uint8_t> random (777);
    for (auto& x : random)
        x = (uint8_t) rng();
    garbage.push_back (random);

    for (auto& bytes : garbage)
    {
        // The load result is ignored; the only requirement is that the parameter stays at 0.2.
        loadState (i, bytes, 3);
        EXPECT_NEAR (i.paramValue(), 0.2, 1e-6);
    }

    // After all the bad loads the instance must still activate and produce finite audio.
    ASSERT_TRUE (i.activate (48000.0, 256));
    const auto input = noise (256, 3);
    std::vector<float> l, r;
    EXPECT_EQ (i.process (input, input, l, r), cabi::processContinue);
    EXPECT_TRUE (allFinite (l) && allFinite (r));
}

// A stream far larger than any state the processor takes is refused once it is past that size,
// not after it has been read whole (a 256 MB project chunk took seconds and its size in memory).
TEST (ClapPlugin, AnOversizedStateIsRefusedWithoutReadingItAll)
{
    // Serves spaces up to 256 MiB with no chunk limit, and position records how far the plug-in
    // read.
    struct EndlessStream
    {
        uint64_t length = 256u << 20, position = 0;
        cabi::InputStream stream { this, [] (const cabi::InputStream* s, void* buffer, uint64_t size) -> int64_t
        {
            auto& e = *static_cast<EndlessStream*> (s->ctx);
            const auto n = std::min<uint64_t> (size, e.length - e.position);
            std::memset (buffer, ' ', (size_t) n);
            e.position += n;
            return (int64_t) n;
        } };
    };

    Host host;
    Instance i (library(), host);
    // A known state is loaded first, so the parameter check afterwards shows that the refused load
    // left it in place.
    ASSERT_TRUE (loadState (i, lv2test::containerFromXml (hostile::knownXml)));

    EndlessStream endless;
    EXPECT_FALSE (i.state().load (i.plugin, &endless.stream));
    // The bound allows the 1 MiB limit plus one further 64 KiB of reading.
    EXPECT_LE (endless.position, (uint64_t) (1u << 20) + (64u << 10)) << "read past the largest state taken";
    EXPECT_NEAR (i.paramValue(), hostile::knownSqueeze / 100.0, 1e-6);

    // The largest state taken is still read whole.
    const auto padded = lv2test::containerFromXml (hostile::plainOfSize ((1u << 20) - 9));
    // The assert pins the container at exactly 1 MiB, so the load that follows tests the limit
    // itself.
    ASSERT_EQ (padded.size(), (size_t) 1u << 20);
    EXPECT_TRUE (loadState (i, padded, 1 << 16));
}

TEST (ClapPlugin, ManyCreateAndDestroyCycles)
{
    for (int cycle = 0; cycle < 40; ++cycle)
    {
        Host host;
        Instance i (library(), host);
        // Even cycles also activate and process, and every fourth cycle round-trips its state; the
        // Instance destructor stops and deactivates whatever was started.
        if (cycle % 2 == 0)
        {
            ASSERT_TRUE (i.activate (44100.0, 128));
            const auto input = noise (128, (unsigned) cycle);
            std::vector<float> l, r;
            ASSERT_EQ (i.process (input, input, l, r), cabi::processContinue);
        }
        if (cycle % 4 == 0)
            loadState (i, saveState (i, 1 << 20));
    }

    // A plug-in created without a host extension for its event loop still works.
    Host bare;
    // Without the timer and fd extensions, creating an X11 editor must return false.
    bare.offerEventLoop = false;
    Instance i (library(), bare);
    EXPECT_FALSE (i.gui().create (i.plugin, "x11", false));
}

//==============================================================================
// The table of hostile states every form runs (HostileStates.h), through the ABI.
TEST (ClapPlugin, HostileStatesKeepOrTakeTheirSettingsAndLoadSaysWhich)
{
    // Adapts one CLAP instance to the shared form interface; the factory at the end builds a fresh
    // one on each call.
    struct ClapForm final : hostile::Form
    {
        std::optional<bool> load (const std::string& xml) override
        {
            // Wraps loadState's bool, so the optional returned here always holds a value.
            return loadState (instance, lv2test::containerFromXml (xml), 1 << 16);
        }

        // An empty string stands for a saved state whose XML could not be read back.
        std::string savedXml() override { return lv2test::xmlFromContainer (saveState (instance, 1 << 16)).value_or (""); }
        // Reports the 0..1 parameter in 0..100 units.
        float squeeze() override { return (float) (instance.paramValue() * 100.0); }

        bool outputStaysFinite() override
        {
            // A failed activation counts as a failure of this check.
            if (! instance.activate (48000.0, 512))
                return false;
            const auto input = drums (512, 48000.0);
            std::vector<float> l, r;
            for (int block = 0; block < 4; ++block)
                if (instance.process (input.left, input.right, l, r) != cabi::processContinue || ! allFinite (l) || ! allFinite (r))
                    return false;
            return true;
        }

        // Declared before instance so the host is built first and destroyed last, because the
        // instance holds a reference to it.
        Host host;
        Instance instance { library(), host };
    };

    hostile::expectEveryRowHolds ([] { return std::make_unique<ClapForm>(); });
}

TEST (ClapPlugin, NanAutomationIsIgnoredInProcessAndFlush)
{
    Host host;
    Instance i (library(), host);
    EventList set, out;
    set.addParamValue (i.paramId(), 0.7, 0);
    i.params().flush (i.plugin, &set.in, &out.out);
    ASSERT_TRUE (i.activate (48000.0, 512));

    const auto input = drums (512, 48000.0);
    std::vector<float> l, r;
    EventList nan;
    // Positive and negative NaN at frames 100 and 200, sent in the first block only.
    nan.addParamValue (i.paramId(), std::nan (""), 100);
    nan.addParamValue (i.paramId(), -std::nan (""), 200);
    for (int block = 0; block < 4; ++block)
    {
        ASSERT_EQ (i.process (input.left, input.right, l, r, nullptr, block == 0 ? &nan : nullptr), cabi::processContinue);
        ASSERT_TRUE (allFinite (l) && allFinite (r));
    }
    // 0.7f widened to double means the reported value must equal the float 0.7 exactly.
    EXPECT_DOUBLE_EQ (i.paramValue(), 0.7f);

    i.deactivate();
    // The same NaN events sent through flush while inactive must be ignored as well.
    i.params().flush (i.plugin, &nan.in, &out.out);
    EXPECT_DOUBLE_EQ (i.paramValue(), 0.7f);
    // The saved state must keep the value as 70.0 on the 0..100 scale.
    EXPECT_EQ (lv2test::paramValue (lv2test::xmlFromContainer (saveState (i)).value_or (""), "squeeze"), "70.0");
}

TEST (ClapPlugin, AbsurdRatesActivateAs44100)
{
    Host host;
    Instance source (library(), host);
    const auto state = saveState (source);
    const auto input = drums (2048, 44100.0);

    // Each render uses a fresh instance with the same state, playing one 2048-sample block at 1.0
    // s, and returns the left channel.
    const auto render = [&] (double rate)
    {
        Instance i (library(), host);
        EXPECT_TRUE (loadState (i, state));
        EXPECT_TRUE (i.activate (rate, 2048));
        std::vector<float> l, r;
        const auto t = transportAt (1.0, true);
        i.process (input.left, input.right, l, r, &t);
        return l;
    };

    const auto expected = render (44100.0);
    ASSERT_TRUE (allFinite (expected));
    // Infinity, 1e300, NaN and 0 must each give output bit-identical to 44100 Hz.
    for (double rate : { std::numeric_limits<double>::infinity(), 1.0e300, std::nan (""), 0.0 })
        EXPECT_EQ (render (rate), expected) << rate;
}
