/*
 * Checks how the processor saves and loads its state, byte for byte, through small helpers. The
 * helpers wrap raw XML text in the binary container, pass it to setStateInformation, and read
 * results back through getStateInformation, the parsed XML, the squeeze parameter and the engine's
 * fields. The tests cover the container layout, the noise seed and how its text is read, which
 * roots and children are kept, and rejected blobs that must leave the saved bytes unchanged. They
 * also cover the clamping of measured "part" values as they reach the engine, fuzzed blobs, saving
 * and loading while another thread processes, a shared table of hostile states, and NaN or absurd
 * host values. Loaded part values reach the engine only at the next block or prepareToPlay, so
 * several tests order those calls on purpose.
 */
#include "processor/PluginProcessor.h"
#include "HostileStates.h"
#include "processor/StateGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace
{
    // Tests detect any change to the state by comparing two of these blocks byte for byte.
    juce::MemoryBlock stateOf (QuelmProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // Callers dereference the result without a null check, so every test that uses it relies on
    // the saved state always parsing as XML.
    std::unique_ptr<juce::XmlElement> xmlOf (QuelmProcessor& p)
    {
        const auto block = stateOf (p);
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    // The binary XML container around exactly these bytes.
    juce::MemoryBlock containerOf (const std::string& xmlBytes)
    {
        // The layout is a 4-byte magic value, a 4-byte text length, the text, then one zero byte
        // that the length leaves out. For the 4-byte text "<A/>" the block is 4 + 4 + 4 + 1 = 13
        // bytes.
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) xmlBytes.size());
        out.write (xmlBytes.data(), xmlBytes.size());
        out.writeByte (0);
        // Flushing trims the block to exactly the bytes written, so getSize() equals the container
        // length that the tests index into.
        out.flush();
        return block;
    }

    // The load result is not checked; tests judge a load by what the state saves afterwards.
    void load (QuelmProcessor& p, const juce::String& xmlText)
    {
        const auto block = containerOf (xmlText.toStdString());
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    // The constant is written again before every block because processBlock leaves its output in
    // the same buffer. The MIDI buffer stays empty.
    void runBlocks (QuelmProcessor& p, int blocks, float value, int numSamples = 512)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, numSamples);
            p.processBlock (buffer, midi);
        }
    }

    // This reads the raw value in the parameter's own units: a normalised 0.75 reads as 75 and 0.7
    // reads as 70, as later tests check.
    float squeezeOf (QuelmProcessor& p) { return p.parameters.getRawParameterValue ("squeeze")->load(); }

    // What a user would lose: the parameter, the seed and the learned part.
    juce::String settingsOf (QuelmProcessor& p)
    {
        // The squeeze value and the four attributes are joined into one string, with "-" for a
        // missing attribute, so two processors compare with a single equality, e.g. "33.3
        // 123456789 -19.5 6 -2".
        juce::String s (squeezeOf (p));
        const auto xml = xmlOf (p);
        for (auto* key : { "noiseSeed", "partLevelDb", "partSeconds", "partMatchDb" })
            s << " " << xml->getStringAttribute (key, "-");
        return s;
    }
}

// A fresh state must be compact XML in the container: no declaration, no newlines, a STATE root
// whose first attribute is noiseSeed, squeeze at its default of 40, and no part attributes.
TEST (State, FreshStateBytes)
{
    QuelmProcessor p;
    const auto block = stateOf (p);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    // More than nine bytes leaves room for the 8 header bytes, the trailing zero and at least one
    // text byte before anything is indexed.
    ASSERT_GT (block.getSize(), 9u);

    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The stored length is the total size minus the 8 header bytes and the trailing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (uint32_t) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The text starts after the header at byte 8 and stops before the trailing zero.
    const juce::String text (juce::CharPointer_UTF8 ((const char*) bytes + 8), (size_t) block.getSize() - 9);
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_FALSE (text.startsWith ("<?xml"));
    EXPECT_TRUE (text.startsWith ("<STATE noiseSeed=\"")) << text;
    EXPECT_TRUE (text.contains ("<PARAM id=\"squeeze\" value=\"40")) << text;
    EXPECT_FALSE (text.contains ("part")) << "no part measured yet";
}

// Two instances draw different seeds, and one instance keeps the seed it drew. Edge values such as
// 2^64-1, 2^63 and 0 must save back as the same text.
TEST (State, SeedsAreDrawnPerInstanceAndSurviveARoundTrip)
{
    QuelmProcessor a, b;
    const auto seedA = xmlOf (a)->getStringAttribute ("noiseSeed");
    EXPECT_NE (seedA, xmlOf (b)->getStringAttribute ("noiseSeed"));
    EXPECT_EQ (seedA, xmlOf (a)->getStringAttribute ("noiseSeed")) << "a seed is drawn once";

    for (const char* seed : { "18446744073709551615", "9223372036854775808", "0", "12345" })
    {
        QuelmProcessor p;
        // The squeeze value of 55 also confirms that the parameter loads alongside an extreme
        // seed.
        load (p, juce::String ("<STATE noiseSeed=\"") + seed + "\"><PARAM id=\"squeeze\" value=\"55\"/></STATE>");
        EXPECT_EQ (xmlOf (p)->getStringAttribute ("noiseSeed"), seed);
        EXPECT_EQ (squeezeOf (p), 55.0f);
    }

    // The seed reaches the hiss: the same seed at the same position gives the same hiss.
    QuelmProcessor c, d;
    // Both processors get the same all-ones seed, so their engines must derive the same hiss seed
    // once prepared.
    load (c, "<STATE noiseSeed=\"18446744073709551615\"/>");
    load (d, "<STATE noiseSeed=\"18446744073709551615\"/>");
    c.prepareToPlay (48000.0, 512);
    d.prepareToPlay (48000.0, 512);
    // The addition is in unsigned 64-bit arithmetic, so adding the constant to the all-ones seed
    // wraps round to the constant minus one before mix is applied.
    EXPECT_EQ (c.getEngine().hissSeed[0], quelm::Engine::mix (0xFFFFFFFFFFFFFFFFull + 0x02CA302F01502F21ull));
    EXPECT_EQ (c.getEngine().hissSeed[0], d.getEngine().hissSeed[0]);
}

// readSeedFromState reads the text modulo 2^64. 2^64 gives 0 and 2^64+1 gives 1. "-1" gives all
// ones. Leading digits followed by junk give the digits ("42abc" gives 42), and text with no
// digits gives 0.
TEST (State, SeedTextIsReadModulo2To64)
{
    struct Case { const char* text; uint64_t seed; };
    const Case cases[] = {
        { "18446744073709551616", 0 },   // 2^64
        { "18446744073709551617", 1 },
        { "-1", 0xFFFFFFFFFFFFFFFFull },
        { "42abc", 42 },
        { "abc", 0 },
    };
    for (const auto& c : cases)
    {
        QuelmProcessor p;
        // The property is set on the tree directly, so the XML loading path is bypassed and only
        // the seed reader is tested.
        p.parameters.state.setProperty ("noiseSeed", c.text, nullptr);
        EXPECT_EQ (p.readSeedFromState(), c.seed) << c.text;
    }
}

// An absent property, an empty string and a number stored as an int64 rather than text all make
// the reader draw a fresh seed. It then writes that seed back as a string equal to the returned
// value.
TEST (State, MissingEmptyOrNumberSeedDrawsAFreshOne)
{
    QuelmProcessor p;
    for (const juce::var& stored : { juce::var(), juce::var (""), juce::var ((juce::int64) 77) })
    {
        p.parameters.state.setProperty ("noiseSeed", stored, nullptr);
        // Setting a void var and then removing it leaves the first case with no property at all.
        if (stored.isVoid())
            p.parameters.state.removeProperty ("noiseSeed", nullptr);

        const uint64_t seed = p.readSeedFromState();
        const auto written = p.parameters.state.getProperty ("noiseSeed");
        EXPECT_TRUE (written.isString());
        EXPECT_EQ (written.toString(), juce::String (seed));
    }

    // A state without noiseSeed still loads its parameter and ends up with a seed made only of
    // digits.
    load (p, "<STATE><PARAM id=\"squeeze\" value=\"10\"/></STATE>");
    EXPECT_TRUE (xmlOf (p)->getStringAttribute ("noiseSeed").containsOnly ("0123456789"));
    EXPECT_EQ (squeezeOf (p), 10.0f);
}

// A lower-case root is accepted, and children whose id is "sc" are dropped whatever their tag
// (PARAM or X). Other children, such as EXTRA, are kept.
TEST (State, LowerCaseRootIsAcceptedAndScChildrenGo)
{
    QuelmProcessor p;
    load (p, "<state noiseSeed=\"5\"><PARAM id=\"sc\"/><PARAM id=\"squeeze\" value=\"70\"/>"
             "<EXTRA id=\"keep\"/><X id=\"sc\"/><PARAM id=\"sc\"/></state>");
    EXPECT_EQ (squeezeOf (p), 70.0f);

    const auto xml = xmlOf (p);
    EXPECT_EQ (xml->getChildByAttribute ("id", "sc"), nullptr);
    EXPECT_NE (xml->getChildByAttribute ("id", "keep"), nullptr);
    EXPECT_EQ (xml->getStringAttribute ("noiseSeed"), "5");

    // A repeated attribute: the first one counts, and the state saves as it behaves.
    load (p, "<STATE noiseSeed=\"7\" noiseSeed=\"8\"><PARAM id=\"squeeze\" value=\"8\" value=\"871\"/></STATE>");
    EXPECT_EQ (squeezeOf (p), 8.0f);
    EXPECT_EQ (xmlOf (p)->getStringAttribute ("noiseSeed"), "7");
    // The only two attributes saved are id and the first value, so the repeated value is not
    // written back.
    EXPECT_EQ (xmlOf (p)->getChildByName ("PARAM")->getNumAttributes(), 2);

    // Text between elements is dropped: the state has none, and saving it back must not fail.
    load (p, "<STATE noiseSeed=\"7\">text<PARAM id=\"squeeze\" value=\"9\"><A><B/></A></PARAM>tail</STATE>");
    // Text nodes are dropped, but elements nested inside PARAM survive the load and save.
    EXPECT_EQ (squeezeOf (p), 9.0f);
    EXPECT_NE (xmlOf (p)->getChildByName ("PARAM")->getChildByName ("A"), nullptr);

    // Well-formed references still load.
    load (p, "<STATE noiseSeed=\"&#49;&#x32;\" note=\"&amp;&lt;&QUOT;\"/>");
    // The decimal reference &#49; and the hex reference &#x32; decode to "1" and "2", giving the
    // seed "12".
    EXPECT_EQ (xmlOf (p)->getStringAttribute ("noiseSeed"), "12");

    // A container that carries an XML declaration, as the framework's own writer makes, loads too.
    juce::MemoryBlock withHeader;
    // copyXmlToBinary writes its own container around the XML, which per the comment includes a
    // declaration; the loader must accept it as well as the compact form.
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<STATE noiseSeed=\"6\"><PARAM id=\"squeeze\" value=\"12\"/></STATE>"), withHeader);
    p.setStateInformation (withHeader.getData(), (int) withHeader.getSize());
    EXPECT_EQ (squeezeOf (p), 12.0f);
    EXPECT_EQ (xmlOf (p)->getStringAttribute ("noiseSeed"), "6");
}

TEST (State, GarbageAndForeignRootsChangeNothing)
{
    QuelmProcessor p;
    // A full state with part values is loaded first, so any partial overwrite by a bad blob would
    // show in the saved bytes.
    load (p, "<STATE noiseSeed=\"9\" partLevelDb=\"-20\" partSeconds=\"3\" partMatchDb=\"1\"><PARAM id=\"squeeze\" value=\"63\"/></STATE>");
    const auto before = stateOf (p);

    juce::MemoryBlock foreign;
    // This is a well-formed container whose root, OTHER, is not the processor's root.
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<OTHER noiseSeed=\"1\"><PARAM id=\"squeeze\" value=\"1\"/></OTHER>"), foreign);

    // Text that is not valid UTF-8 inside an otherwise good container.
    juce::MemoryBlock badText (before);
    // Bytes 30 and 31 lie inside the XML text, past the 8-byte header. The bytes 0xff and 0xfe
    // never occur in UTF-8.
    static_cast<uint8_t*> (badText.getData())[30] = 0xff;
    static_cast<uint8_t*> (badText.getData())[31] = 0xfe;

    // Names that are not strict UTF-8: a broken sequence and an overlong form.
    const auto unreadable = containerOf ("<STATE noiseSeed=\"1\" partSeconds=\"3\" p\xc3\x28=\"12\"/>");
    const auto overlong = containerOf ("<STATE noiseSeed=\"1\"><PAR\xc1\x86M id=\"squeeze\" value=\"3\"/></STATE>");

    // Each blob is malformed in one way: an unfinished reference at the end, a bad reference, a
    // bare ampersand, a processing instruction, a foreign root, bad UTF-8, plain garbage, empty
    // data, or a container cut to 6 bytes, inside its own header.
    const juce::MemoryBlock blobs[] = {
        containerOf ("<STATE noiseSeed=\"1\"><PARAM id=\"squeeze\" value=\"1\"/>&#X"),
        containerOf ("<STATE noiseSeed=\"1&#12a;\"/>"),
        containerOf ("<STATE noiseSeed=\"1 & 2\"/>"),
        containerOf ("<STATE noiseSeed=\"1\"><?x?>text</STATE>"), // the parser would never return
        foreign,
        unreadable,
        overlong,
        badText,
        juce::MemoryBlock ("garbage bytes", 13),
        juce::MemoryBlock(),
        juce::MemoryBlock (before.getData(), 6), // truncated container
    };
    for (const auto& blob : blobs)
    {
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (stateOf (p), before);
    }
    // A null pointer with a zero size must also leave the state untouched.
    p.setStateInformation (nullptr, 0);
    EXPECT_EQ (stateOf (p), before);
}

TEST (State, LoadThenSaveBeforeAnyBlockKeepsTheLoadedPart)
{
    QuelmProcessor p;
    // The part values are loaded and saved with no prepareToPlay or block in between, so they must
    // round trip from the loaded state alone.
    load (p, "<STATE noiseSeed=\"3\" partLevelDb=\"-21.25\" partSeconds=\"4.5\" partMatchDb=\"1.5\"><PARAM id=\"squeeze\" value=\"50\"/></STATE>");
    const auto xml = xmlOf (p);
    EXPECT_EQ (xml->getDoubleAttribute ("partLevelDb"), -21.25);
    EXPECT_EQ (xml->getDoubleAttribute ("partSeconds"), 4.5);
    EXPECT_EQ (xml->getDoubleAttribute ("partMatchDb"), 1.5);

    // The part values never become tree properties.
    EXPECT_FALSE (p.parameters.state.hasProperty ("partSeconds"));

    // The attribute order: the seed first, then the part values.
    EXPECT_EQ (xml->getAttributeName (0), "noiseSeed");
    // The attribute order is fixed: noiseSeed first, then level, seconds and match.
    EXPECT_EQ (xml->getAttributeName (1), "partLevelDb");
    EXPECT_EQ (xml->getAttributeName (2), "partSeconds");
    EXPECT_EQ (xml->getAttributeName (3), "partMatchDb");
}

// Loaded part values are clamped when they reach the engine: level to -80..6 dB, seconds to at
// most 10, match to -12..12. For example, 12, 30 and 20 become 6, 10 and 12. A missing level
// defaults to -18 and a missing match to 0. Zero seconds or a NaN level leaves the engine at -18,
// 0 and 0.
TEST (State, LoadedPartReachesTheEngineClampedAtTheNextBlock)
{
    struct Case { const char* attributes; double partDb, partSeconds, matchDb; };
    const Case cases[] = {
        { "partLevelDb=\"-18\" partSeconds=\"4\" partMatchDb=\"2.5\"", -18.0, 4.0, 2.5 },
        { "partLevelDb=\"12\" partSeconds=\"30\" partMatchDb=\"20\"", 6.0, 10.0, 12.0 },
        { "partLevelDb=\"-100\" partSeconds=\"1\" partMatchDb=\"-20\"", -80.0, 1.0, -12.0 },
        { "partSeconds=\"2\"", -18.0, 2.0, 0.0 },   // missing level and match take their defaults
        { "partLevelDb=\"-30\" partSeconds=\"0\"", -18.0, 0.0, 0.0 }, // nothing measured: not restored
        { "partLevelDb=\"nan\" partSeconds=\"2\"", -18.0, 0.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        QuelmProcessor p;
        // prepareToPlay runs before the load here, so the single one-sample block is what carries
        // the loaded part into the engine.
        p.prepareToPlay (48000.0, 512);
        load (p, juce::String ("<STATE noiseSeed=\"1\" ") + c.attributes + "/>");
        runBlocks (p, 1, 0.0f, 1);
        EXPECT_EQ (p.getEngine().partDb, c.partDb) << c.attributes;
        EXPECT_EQ (p.getEngine().partSeconds, c.partSeconds) << c.attributes;
        EXPECT_NEAR (p.getEngine().matchDb, c.matchDb, 0.01) << c.attributes;
    }
}

// 300 blocks of 512 samples at 48 kHz make 153600 samples, or 3.2 s of constant 0.1 input.
// 20·log10(0.1) = -20 dB is the level the saved part must hold.
TEST (State, MeasuredPartIsSavedAndRestoredIntoANewInstance)
{
    QuelmProcessor a;
    a.parameters.getParameter ("squeeze")->setValueNotifyingHost (0.75f);
    a.prepareToPlay (48000.0, 512);
    runBlocks (a, 300, 0.1f);

    const auto xml = xmlOf (a);
    ASSERT_TRUE (xml->hasAttribute ("partSeconds"));
    const double seconds = xml->getDoubleAttribute ("partSeconds");
    // The saved seconds must be a multiple of 0.05. The 1e-9 nudge makes a value stored just below
    // a multiple give a remainder near 0 rather than near 0.05.
    EXPECT_NEAR (std::fmod (seconds + 1e-9, 0.05), 0.0, 1e-6);
    EXPECT_LE (seconds, 10.0);
    EXPECT_NEAR (xml->getDoubleAttribute ("partLevelDb"), -20.0, 0.01);

    QuelmProcessor b;
    const auto saved = stateOf (a);
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    b.prepareToPlay (48000.0, 512);
    // The restored level equals the original after a float round trip, so the saved level carries
    // float precision.
    EXPECT_EQ (b.getEngine().partDb, (double) (float) a.getEngine().partDb);
    EXPECT_NEAR (b.getEngine().partSeconds, a.getEngine().partSeconds, 1e-12);
    // Matching hiss seeds show that the noise seed travels with the saved state.
    EXPECT_EQ (b.getEngine().hissSeed[1], a.getEngine().hissSeed[1]);
    EXPECT_EQ (squeezeOf (b), 75.0f);
    // The second instance must save exactly the bytes it was given.
    EXPECT_EQ (stateOf (b), saved);
}

// The byte count of a memory-block text is what the framework sizes its buffer from.
TEST (State, MemoryBlockTextIsSafeOnlyWithACountItsCharactersHold)
{
    const auto chars = [] (size_t n) { return std::string (n, 'A'); };
    struct Case { std::string text; bool safe; };
    const Case cases[] = {
        { "0.", true },
        { "3.abcd", true },                    // 24 bits in 4 characters
        { "3.abc", false },                    // 18 bits cannot hold 3 bytes
        { "1048576." + chars (1398102), true }, // the largest state
        { "1048577." + chars (1398103), false },
        { "-1.abc", false },
        { "3000000000." + chars (64), false },
        { "4294967299.abcd", false },          // wraps to 3 in an unsigned 32-bit count
        { " 3.abcd", false },
        { "+3.abcd", false },
        { "3abcd", false },
        { ".abcd", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (quelm::stateguard::isSafeMemoryBlockText (juce::String (c.text)), c.safe) << c.text.substr (0, 20);
}

//==============================================================================
// Mutated blobs: a rejected one changes nothing; an accepted one leaves settings that save and
// load again.
TEST (StateFuzz, MutatedBlobsNeverCrashOrLoseSettings)
{
    // Blobs start from a full state or a corpus file and take one to four random edits. After each
    // load, a changed state must load into a fresh processor with the same settings, and squeeze
    // must stay within 0..100 after a block.
    QuelmProcessor source;
    load (source, "<STATE noiseSeed=\"123456789\" partLevelDb=\"-19.5\" partSeconds=\"6\" partMatchDb=\"-2\">"
                  "<PARAM id=\"squeeze\" value=\"33.3\"/><PARAM id=\"sc\"/></STATE>");
    // The fuzzer's seed corpus too: NaN values, nesting just past the bound, many attributes.
    std::vector<juce::MemoryBlock> seeds { stateOf (source) };
    for (const auto& file : juce::File (QUELM_FUZZ_CORPUS).findChildFiles (juce::File::findFiles, false, "*.state"))
    {
        seeds.emplace_back();
        file.loadFileAsData (seeds.back());
    }
    // Six seeds means the source state plus at least five corpus files.
    ASSERT_GE (seeds.size(), 6u);

    // The fixed seed makes every run mutate the same way, so the iteration number reported on
    // failure identifies the blob.
    std::mt19937 random (20261213);
    QuelmProcessor p;
    p.prepareToPlay (48000.0, 64);

    for (int iteration = 0; iteration < 6000; ++iteration)
    {
        // The seeds are used in turn, round robin.
        juce::MemoryBlock blob (seeds[(size_t) iteration % seeds.size()]);
        const int edits = 1 + (int) (random() % 4);
        for (int e = 0; e < edits; ++e)
        {
            const auto size = blob.getSize();
            // An empty blob gets position 0, so truncating and inserting still apply while byte
            // edits are skipped.
            const auto at = size > 0 ? random() % size : 0;
            switch (random() % 5)
            {
                case 0: if (size > 0) static_cast<uint8_t*> (blob.getData())[at] ^= (uint8_t) (1u << (random() % 8)); break;
                case 1: if (size > 0) static_cast<uint8_t*> (blob.getData())[at] = (uint8_t) random(); break;
                case 2: blob.setSize (at); break;
                // The character is drawn from the 11 characters of this string.
                case 3: { const char c = "<>\"=/ 0-9aZ"[random() % 11]; blob.insert (&c, 1, at); break; }
                default: if (size > 0) blob.removeSection (at, 1 + random() % 8); break;
            }
        }

        const auto before = stateOf (p);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        const auto after = stateOf (p);

        // An unchanged state means the blob was rejected or changed nothing, so only changed
        // states need the reload check.
        if (after != before)
        {
            QuelmProcessor check;
            check.setStateInformation (after.getData(), (int) after.getSize());
            ASSERT_EQ (settingsOf (check), settingsOf (p)) << "iteration " << iteration;
        }
        // The 64-sample block matches the size given to prepareToPlay.
        runBlocks (p, 1, 0.1f, 64);

        const float squeeze = squeezeOf (p);
        ASSERT_GE (squeeze, 0.0f);
        ASSERT_LE (squeeze, 100.0f);
    }
}

//==============================================================================
TEST (StateThreads, SaveAndLoadWhileProcessing)
{
    // Saves, round trips and fresh loads run on this thread while another thread processes noise,
    // and the last load's seed must be the one saved at the end.
    QuelmProcessor p;
    p.prepareToPlay (48000.0, 256);
    std::atomic<bool> stop { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        uint32_t n = 1;
        while (! stop.load())
        {
            for (int i = 0; i < 256; ++i)
            {
                // This linear congruential step wraps modulo 2^32. The top 23 bits, divided by
                // 2^23, lie in [0, 1), so each sample lies in [-0.5, 0.5).
                n = n * 1664525u + 1013904223u;
                buffer.setSample (0, i, (float) (n >> 9) / 8388608.0f - 0.5f);
                buffer.setSample (1, i, buffer.getSample (0, i));
            }
            p.processBlock (buffer, midi);
        }
    });

    // Waiting for the first processed block makes the state calls really overlap processing.
    while (p.blocksProcessed.load() == 0)
        std::this_thread::yield();

    for (int i = 0; i < 300; ++i)
    {
        const auto saved = stateOf (p);
        p.setStateInformation (saved.getData(), (int) saved.getSize());
        load (p, "<STATE noiseSeed=\"" + juce::String (i) + "\" partLevelDb=\"-20\" partSeconds=\"2\" partMatchDb=\"1\">"
                 "<PARAM id=\"squeeze\" value=\"" + juce::String (i % 100) + "\"/></STATE>");
    }

    // The audio thread is stopped and joined before the final state is read, so nothing processes
    // during that read.
    stop = true;
    audio.join();
    EXPECT_GT (p.blocksProcessed.load(), 0);
    // "299" is the seed of the last of the 300 loads, so the last load wins.
    EXPECT_EQ (xmlOf (p)->getStringAttribute ("noiseSeed"), "299");
}

//==============================================================================
// The table of hostile states every form runs, here on the processor itself.
TEST (StateHostile, EveryRowKeepsOrTakesItsSettingsAndStaysBounded)
{
    // Adapts the processor to the shared hostile::Form. load wraps the XML in a container and
    // returns loadState's result unchanged. savedXml strips the 8-byte header and the trailing
    // zero. outputStaysFinite runs four blocks of a sine and checks every sample.
    struct ProcessorForm final : hostile::Form
    {
        ProcessorForm() { processor.prepareToPlay (48000.0, 512); }

        std::optional<bool> load (const std::string& xml) override
        {
            const auto blob = containerOf (xml);
            return processor.loadState (blob.getData(), (int) blob.getSize());
        }

        std::string savedXml() override
        {
            const auto saved = stateOf (processor);
            // The text is the saved block minus the 8 header bytes and the trailing zero.
            return std::string ((const char*) saved.getData() + 8, saved.getSize() - 9);
        }

        float squeeze() override { return squeezeOf (processor); }

        bool outputStaysFinite() override
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            bool finite = true;
            for (int block = 0; block < 4; ++block)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (ch, i, 0.5f * std::sin ((float) (i + 100 * ch) * 0.05f));
                processor.processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        finite = finite && std::isfinite (buffer.getSample (ch, i));
            }
            return finite;
        }

        QuelmProcessor processor;
    };

    // The table is given a factory rather than a single form.
    hostile::expectEveryRowHolds ([] { return std::make_unique<ProcessorForm>(); });
}

TEST (StateHostile, NanSqueezeSavesTheDefaultEvenWhenNothingMoves)
{
    // A fresh processor already sits at the default, so the parameter does not move on loading.
    QuelmProcessor p;
    // A NaN value must save as the default "40.0" even though the parameter, already at its
    // default, does not move on loading.
    load (p, "<STATE noiseSeed=\"8\"><PARAM id=\"squeeze\" value=\"nan\"/></STATE>");
    EXPECT_EQ (xmlOf (p)->getChildByName ("PARAM")->getStringAttribute ("value"), "40.0");
}

//==============================================================================
// A careless host's values: NaN automation is ignored, absurd rates are set up as 44100.
TEST (HostileValues, NanSqueezeKeepsTheCurrentValue)
{
    // NaN automation is ignored: the value stays at 70, normalised 0.7, and saves as "70.0".
    QuelmProcessor p;
    auto& squeeze = *p.parameters.getParameter ("squeeze");
    squeeze.setValueNotifyingHost (0.7f);
    p.prepareToPlay (48000.0, 256);

    squeeze.setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (squeezeOf (p), 70.0f);
    EXPECT_EQ (squeeze.getValue(), 0.7f);
    EXPECT_EQ (xmlOf (p)->getChildByName ("PARAM")->getStringAttribute ("value"), "70.0");

    // The last guard, should a NaN reach the raw value some other way: the engine keeps its target.
    p.parameters.getRawParameterValue ("squeeze")->store (std::numeric_limits<float>::quiet_NaN());
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 3; ++block)
    {
        for (int i = 0; i < 256; ++i)
            buffer.setSample (i % 2, i, 0.8f * std::sin ((float) i));
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    }
    EXPECT_EQ (p.getEngine().squeezeTarget, 70.0 / 100.0);
    // Preparing again sets currentSqueeze to the kept target, so no NaN carries over.
    p.prepareToPlay (44100.0, 256);
    EXPECT_EQ (p.getEngine().currentSqueeze, p.getEngine().squeezeTarget);
    EXPECT_FALSE (std::isnan (p.getEngine().currentSqueeze));
}

// Infinity, 1e300, 1.01e7, NaN and a negative rate are all set up as 44100 and must render the
// very samples of a 44100 render. 1e7 is taken as given.
TEST (HostileValues, AbsurdRatesAreSetUpAs44100)
{
    // Each render uses a new processor with the same seed 77, so outputs compare sample by sample.
    const auto render = [] (double rate)
    {
        QuelmProcessor p;
        load (p, "<STATE noiseSeed=\"77\"><PARAM id=\"squeeze\" value=\"80\"/></STATE>");
        p.prepareToPlay (rate, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, 0.6f * std::sin ((float) i * 0.03f));
        p.processBlock (buffer, midi);
        return std::pair { p.getEngine().sampleRate, std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + 512) };
    };

    const auto expected = render (44100.0);
    for (const double rate : { std::numeric_limits<double>::infinity(), 1.0e300, 1.0e7 * 1.01,
                               std::numeric_limits<double>::quiet_NaN(), -48000.0 })
    {
        const auto [setUp, output] = render (rate);
        EXPECT_EQ (setUp, 44100.0) << rate;
        EXPECT_EQ (output, expected.second) << rate;
    }

    // The highest rate taken still gives finite output.
    const auto [setUp, output] = render (1.0e7);
    EXPECT_EQ (setUp, 1.0e7);
    EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float x) { return std::isfinite (x); }));
}
