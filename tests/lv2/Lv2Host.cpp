/*
 * A small LV2 host for tests built on lilv: Host loads one bundle and keeps the first plug-in
 * found, and UridMap serves the map and unmap features with ids counted from 1. Instance
 * instantiates that plug-in with map, unmap, bounded-block and block-length options, gives every
 * port a buffer of its own and activates it. process cuts audio into blocks; each block forges an
 * input event sequence of an optional transport position and the queued parameter sets, runs the
 * plug-in and records the float parameter sets it sends back. Instance keeps a reference to its
 * Host and uses its world, plug-in and urids, so the Host must outlive every Instance.
 */
#include "Lv2Host.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace lv2test
{
namespace
{
    // Room for a handful of events per block; the bundle asks for at least 8264 bytes.
    constexpr size_t atomBufferBytes = 16384;

    // A null node gives an empty string; otherwise the node's text is copied into the returned
    // std::string.
    std::string nodeString (const LilvNode* node)
    {
        return node != nullptr ? lilv_node_as_string (node) : std::string {};
    }
}

//==============================================================================
UridMap::UridMap()
{
    // The handles point at this object, so a UridMap must stay at one address once its features
    // have been handed out.
    mapFeature.handle = this;
    // Captureless lambdas convert to the plain C function pointers the features need.
    mapFeature.map = [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); };
    unmapFeature.handle = this;
    unmapFeature.unmap = [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*> (h)->unmap (id); };
}

// Known URIs keep their id, and new ones get the next number from 1 upward: the first URI mapped
// is 1, the second 2. Zero is never issued.
LV2_URID UridMap::map (const std::string& uri)
{
    if (const auto it = ids.find (uri); it != ids.end())
        return it->second;

    // Each string lives in its own heap allocation, so the c_str pointers given out by unmap stay
    // valid when the vector grows.
    uris.push_back (std::make_unique<std::string> (uri));
    const auto id = static_cast<LV2_URID> (uris.size());
    ids.emplace (uri, id);
    return id;
}

const char* UridMap::unmap (LV2_URID urid) const
{
    // Id n reads uris[n - 1]; 0 and ids never issued give nullptr.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1]->c_str() : nullptr;
}

//==============================================================================
Host::Host (const std::string& bundlePath)
{
    world = lilv_world_new();

    std::string path = bundlePath;
    // A bundle URI names a directory, so the path is given a trailing '/' if it lacks one.
    if (path.empty() || path.back() != '/')
        path += '/';

    LilvNode* bundle = lilv_new_file_uri (world, nullptr, path.c_str());
    lilv_world_load_bundle (world, bundle);
    lilv_node_free (bundle);

    const LilvPlugins* plugins = lilv_world_get_all_plugins (world);
    // Every plug-in in the world is counted, but only the first in lilv's iteration order is kept.
    LILV_FOREACH (plugins, i, plugins)
    {
        ++pluginCount;
        if (thePlugin == nullptr)
            thePlugin = lilv_plugins_get (plugins, i);
    }
}

Host::~Host()
{
    lilv_world_free (world);
}

std::string Host::pluginUri() const
{
    return thePlugin != nullptr ? nodeString (lilv_plugin_get_uri (thePlugin)) : std::string {};
}

std::string Host::pluginName() const
{
    if (thePlugin == nullptr)
        return {};

    // The name node is owned by this code, so it is freed once its text has been copied.
    LilvNode* name = lilv_plugin_get_name (thePlugin);
    std::string result = nodeString (name);
    lilv_node_free (name);
    return result;
}

// Returns null when the new Instance reports that it is not valid, so callers only ever get a
// usable instance.
std::unique_ptr<Instance> Host::instantiate (double sampleRate, uint32_t maxBlockLength,
                                            std::optional<AnnouncedBlockLength> announced)
{
    auto instance = std::make_unique<Instance> (*this, sampleRate, maxBlockLength, announced);
    return instance->valid() ? std::move (instance) : nullptr;
}

//==============================================================================
Instance::Instance (Host& h, double sampleRate, uint32_t maxBlockLength, std::optional<AnnouncedBlockLength> announced)
    : host (h), rate (sampleRate), maxBlock (maxBlockLength)
{
    auto& urids = host.urids;

    // The host may run shorter blocks than the maximum, down to a single sample.
    maxBlockOption = static_cast<int32_t> (maxBlockLength);
    // By default the maximum block length is announced as an Int option. The option points at a
    // member, so the pointer stays valid while the Instance lives.
    optionList[0] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                      urids.map (LV2_ATOM__Int), &maxBlockOption };

    // A test can announce the maximum with another atom type. Long, Float and Double each get
    // matching storage and size; any other type keeps the Int storage and size but carries the
    // given type's id. For example, Double with 256 gives size 8, pointing at maxBlockDouble =
    // 256.0.
    if (announced.has_value())
    {
        const std::string type = announced->type;
        auto& option = optionList[0];
        option.type = urids.map (type);

        if (type == LV2_ATOM__Long)
        {
            maxBlockLong = static_cast<int64_t> (announced->value);
            option.size = sizeof (int64_t);
            option.value = &maxBlockLong;
        }
        else if (type == LV2_ATOM__Float)
        {
            maxBlockFloat = static_cast<float> (announced->value);
            option.size = sizeof (float);
            option.value = &maxBlockFloat;
        }
        else if (type == LV2_ATOM__Double)
        {
            maxBlockDouble = announced->value;
            option.size = sizeof (double);
            option.value = &maxBlockDouble;
        }
        else
        {
            maxBlockOption = static_cast<int32_t> (announced->value);
        }
    }
    optionList[1] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t),
                      urids.map (LV2_ATOM__Int), &minBlockOption };
    // An all-zero entry ends the option list.
    optionList[2] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

    mapFeature = { LV2_URID__map, &urids.mapFeature };
    unmapFeature = { LV2_URID__unmap, &urids.unmapFeature };
    boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    optionsFeature = { LV2_OPTIONS__options, optionList };
    // The feature list is null-terminated; boundedBlockLength carries no data.
    featureList = { &mapFeature, &unmapFeature, &boundedFeature, &optionsFeature, nullptr };

    for (int c = 0; c < 2; ++c)
    {
        // Audio buffers hold maxBlock samples, and process never copies more than that into them
        // per block.
        audioIn[c].assign (maxBlock, 0.0f);
        audioOut[c].assign (maxBlock, 0.0f);
    }
    // Atom buffers are vectors of 64-bit words, which gives the 8-byte alignment LV2 atoms need:
    // 16384 bytes are 2048 words.
    atomIn.assign (atomBufferBytes / sizeof (uint64_t), 0);
    atomOut.assign (atomBufferBytes / sizeof (uint64_t), 0);

    // If lilv cannot instantiate, no port is connected and the object is left with a null
    // instance.
    instance = lilv_plugin_instantiate (host.plugin(), sampleRate, featureList.data());
    if (instance == nullptr)
        return;

    // Every port is connected, found by its role rather than by a fixed index.
    const LilvPlugin* plugin = host.plugin();
    LilvWorld* world = host.world;
    LilvNode* audioClass = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
    LilvNode* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);

    int audioInputs = 0, audioOutputs = 0;
    for (uint32_t p = 0; p < lilv_plugin_get_num_ports (plugin); ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
        const bool isInput = lilv_port_is_a (plugin, port, inputClass);
        const std::string symbol = nodeString (lilv_port_get_symbol (plugin, port));
        void* data = nullptr;

        // Audio inputs take audioIn[0], then audioIn[1]; std::min sends any third or later port to
        // buffer 1 as well, and outputs work the same way. Every atom input shares atomIn, and
        // every atom output shares atomOut.
        if (lilv_port_is_a (plugin, port, audioClass))
            data = isInput ? audioIn[std::min (audioInputs++, 1)].data() : audioOut[std::min (audioOutputs++, 1)].data();
        else if (lilv_port_is_a (plugin, port, atomClass))
            data = isInput ? atomIn.data() : atomOut.data();
        else if (symbol == "latency")
            data = &latencyPort;
        else if (symbol == "freeWheeling")
            data = &freeWheelingPort;
        else if (symbol == "enabled")
            data = &enabledPort;

        // Any port that is not audio or atom and does not have a listed symbol aborts setup with
        // its symbol in the message.
        if (data == nullptr)
            throw std::runtime_error ("no buffer for port " + symbol);

        lilv_instance_connect_port (instance, p, data);
    }

    lilv_node_free (audioClass);
    lilv_node_free (inputClass);
    lilv_node_free (atomClass);

    // Activation comes only after every port is connected.
    lilv_instance_activate (instance);
}

Instance::~Instance()
{
    // Deactivate runs before free, and both are skipped when instantiation failed.
    if (instance != nullptr)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

// The set is queued and goes out at frame 0 of the next runBlock, once.
void Instance::setParameter (const std::string& parameterUri, float plainValue)
{
    pendingSets.emplace_back (host.urids.map (parameterUri), plainValue);
}

// From now on every block starts with a position event; the frame starts at startFrame and moves
// forward by each block's length.
void Instance::followTransport (int64_t startFrame)
{
    transport = true;
    transportFrame = startFrame;
}

// Forges one input sequence per block: first the optional transport position, then every queued
// patch:Set, all stamped at frame 0. It then runs the plug-in and reads back what it wrote.
void Instance::runBlock (uint32_t n)
{
    auto& urids = host.urids;

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &urids.mapFeature);
    // The forge writes straight into the atomIn words and is limited to atomBufferBytes.
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.data()), atomBufferBytes);

    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);

    if (transport)
    {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_TIME__Position));
        lv2_atom_forge_key (&forge, urids.map (LV2_TIME__frame));
        lv2_atom_forge_long (&forge, transportFrame);
        lv2_atom_forge_key (&forge, urids.map (LV2_TIME__speed));
        lv2_atom_forge_float (&forge, 1.0f);
        lv2_atom_forge_pop (&forge, &object);
        // The next block reports the following frame: starting at 1000 with n = 256, it reports
        // 1256.
        transportFrame += n;
    }

    for (const auto& [property, value] : pendingSets)
    {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, property);
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &object);
    }
    // Clearing the queue makes each set go out exactly once.
    pendingSets.clear();
    lv2_atom_forge_pop (&forge, &sequence);

    // An output sequence tells the plug-in its capacity in its size field.
    auto* out = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
    out->atom.type = urids.map (LV2_ATOM__Chunk);
    // The capacity leaves out the 8-byte atom header: 16384 - 8 = 16376 bytes.
    out->atom.size = static_cast<uint32_t> (atomBufferBytes - sizeof (LV2_Atom));

    lilv_instance_run (instance, n);
    readOutputEvents();
}

void Instance::readOutputEvents()
{
    auto& urids = host.urids;
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (atomOut.data());
    // If the plug-in did not write a Sequence there, the type is still Chunk and nothing is read.
    if (sequence->atom.type != urids.map (LV2_ATOM__Sequence))
        return;

    LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
    {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        // Only patch:Set objects are looked at; any other event is skipped.
        if (event->body.type != urids.map (LV2_ATOM__Object) || object->body.otype != urids.map (LV2_PATCH__Set))
            continue;

        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value), &value, 0);

        // Only a URID property with a Float value is recorded. A later set for the same property
        // overwrites the earlier one, and values stay in announced across blocks.
        if (property != nullptr && value != nullptr && property->type == urids.map (LV2_ATOM__URID)
            && value->type == urids.map (LV2_ATOM__Float))
            announced[reinterpret_cast<const LV2_Atom_URID*> (property)->body] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
    }
}

// Splits the request into blocks of at most maxBlock; 600 samples with maxBlock 256 run as 256,
// 256 and 88. All four buffers must hold numSamples.
void Instance::process (const float* inL, const float* inR, float* outL, float* outR, size_t numSamples)
{
    for (size_t done = 0; done < numSamples;)
    {
        const auto n = static_cast<uint32_t> (std::min<size_t> (maxBlock, numSamples - done));
        std::copy (inL + done, inL + done + n, audioIn[0].begin());
        std::copy (inR + done, inR + done + n, audioIn[1].begin());
        runBlock (n);
        std::copy (audioOut[0].begin(), audioOut[0].begin() + n, outL + done);
        std::copy (audioOut[1].begin(), audioOut[1].begin() + n, outR + done);
        done += n;
    }
}

std::optional<float> Instance::announcedParameter (const std::string& parameterUri) const
{
    // Mapping the URI also registers it when it is new; the result is empty until the plug-in has
    // sent a float set for it.
    const auto it = announced.find (host.urids.map (parameterUri));
    return it != announced.end() ? std::optional<float> (it->second) : std::nullopt;
}

// Copies whatever the plug-in stores into a map from key to type, flags and bytes; without a state
// interface or a save function the state comes back empty.
State Instance::saveState()
{
    State state;
    const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    if (iface == nullptr || iface->save == nullptr)
        return state;

    const LV2_State_Store_Function store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                                               uint32_t type, uint32_t flags) -> LV2_State_Status
    {
        // operator[] creates the entry, or replaces it if the plug-in stores the same key twice.
        auto& target = (*static_cast<State*> (handle))[key];
        target.type = type;
        target.flags = flags;
        const auto* bytes = static_cast<const uint8_t*> (value);
        target.bytes.assign (bytes, bytes + size);
        return LV2_STATE_SUCCESS;
    };

    // The save is asked for plain, portable values, and the State is passed as the handle the
    // store callback writes into.
    iface->save (lilv_instance_get_handle (instance), store, &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, featureList.data());
    return state;
}

bool Instance::restoreState (const State& state)
{
    // Without a state interface or a restore function, restoring reports false.
    const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    if (iface == nullptr || iface->restore == nullptr)
        return false;

    const LV2_State_Retrieve_Function retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                                     uint32_t* flags) -> const void*
    {
        const auto& stored = *static_cast<const State*> (handle);
        const auto it = stored.find (key);
        // A key that was never saved gives the plug-in a null pointer; null out-parameters are
        // left unwritten.
        if (it == stored.end())
            return nullptr;

        if (size != nullptr) *size = it->second.bytes.size();
        if (type != nullptr) *type = it->second.type;
        if (flags != nullptr) *flags = it->second.flags;
        return it->second.bytes.data();
    };

    // The handle type is not const, hence the cast; the retrieve callback only reads the State.
    // Success is reported only if the plug-in returns LV2_STATE_SUCCESS.
    return iface->restore (lilv_instance_get_handle (instance), retrieve, const_cast<State*> (&state), 0, featureList.data())
           == LV2_STATE_SUCCESS;
}
} // namespace lv2test
