#pragma once

// A small offline LV2 host on lilv, enough to drive the built bundle from tests: it maps URIDs,
// connects every port, sends patch:Set and time:Position atoms, runs blocks and saves and
// restores state through the state interface.

#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lv2test
{
/** URID map and unmap shared by every instance of one world. */
class UridMap
{
public:
    UridMap();
    LV2_URID map (const std::string& uri);
    const char* unmap (LV2_URID urid) const;

    LV2_URID_Map mapFeature {};
    LV2_URID_Unmap unmapFeature {};

private:
    std::unordered_map<std::string, LV2_URID> ids;
    std::vector<std::unique_ptr<std::string>> uris;
};

/** One stored state property, as the plug-in handed it to the host. */
struct StateValue
{
    LV2_URID type = 0;
    uint32_t flags = 0;
    std::vector<uint8_t> bytes;
};

using State = std::map<LV2_URID, StateValue>;

class Instance;

/** A maximum block length as a host announces it, for a careless host whose announcement is not
    the length of the blocks it runs. */
struct AnnouncedBlockLength
{
    const char* type; // LV2_ATOM__Int, LV2_ATOM__Long, LV2_ATOM__Float or LV2_ATOM__Double
    double value;
};

/** A lilv world holding exactly the bundle it was given. */
class Host
{
public:
    explicit Host (const std::string& bundlePath);
    ~Host();

    const LilvPlugin* plugin() const noexcept { return thePlugin; }
    int numPluginsInBundle() const noexcept { return pluginCount; }
    std::string pluginUri() const;
    std::string pluginName() const;

    /** Runs blocks of at most maxBlockLength samples and announces that length, or the given one. */
    std::unique_ptr<Instance> instantiate (double sampleRate, uint32_t maxBlockLength,
                                           std::optional<AnnouncedBlockLength> announced = std::nullopt);

    UridMap urids;
    LilvWorld* world = nullptr;

private:
    const LilvPlugin* thePlugin = nullptr;
    int pluginCount = 0;
};

/** One running plug-in instance with stereo audio buffers of its own. */
class Instance
{
public:
    Instance (Host& host, double sampleRate, uint32_t maxBlockLength,
              std::optional<AnnouncedBlockLength> announced = std::nullopt);
    ~Instance();

    bool valid() const noexcept { return instance != nullptr; }

    /** Queues a patch:Set of a parameter (in its plain range) for the next block. */
    void setParameter (const std::string& parameterUri, float plainValue);
    /** Makes every following block carry a playing time:Position at the given frame, advancing. */
    void followTransport (int64_t startFrame);

    /** Processes stereo audio in blocks of at most maxBlockLength samples. */
    void process (const float* inL, const float* inR, float* outL, float* outR, size_t numSamples);

    State saveState();
    bool restoreState (const State& state);

    /** The last value of a parameter the plug-in announced on its atom output, if any. */
    std::optional<float> announcedParameter (const std::string& parameterUri) const;

    float latencyPort = -1.0f;
    float freeWheelingPort = 0.0f;
    float enabledPort = 1.0f;

private:
    void runBlock (uint32_t n);
    void readOutputEvents();

    Host& host;
    double rate;
    uint32_t maxBlock;
    LilvInstance* instance = nullptr;
    std::vector<float> audioIn[2], audioOut[2];
    std::vector<uint64_t> atomIn, atomOut; // 64-bit words keep the sequences aligned
    std::vector<std::pair<LV2_URID, float>> pendingSets;
    std::unordered_map<LV2_URID, float> announced;
    bool transport = false;
    int64_t transportFrame = 0;

    LV2_Options_Option optionList[3] {};
    std::vector<const LV2_Feature*> featureList;
    LV2_Feature mapFeature {}, unmapFeature {}, boundedFeature {}, optionsFeature {};
    int32_t maxBlockOption = 0, minBlockOption = 1;
    int64_t maxBlockLong = 0;
    float maxBlockFloat = 0.0f;
    double maxBlockDouble = 0.0;
};
} // namespace lv2test
