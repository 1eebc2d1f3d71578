// The LV2 library's entry point: the framework's descriptor, with a thin layer in front of the
// numbers it takes from the host unchecked. The framework's client is compiled with its entry
// point renamed (lv2/CMakeLists.txt); hosts get a copy of its descriptor whose instantiate,
// cleanup and state restore pass through here. Instance handles stay the framework's own, since
// its editor reaches the instance through the host's instance-access feature.

#include "processor/StateGuard.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

extern "C" const LV2_Descriptor* juceLv2Descriptor (uint32_t index);

namespace quelm
{
class Lv2Entry
{
public:
    static const LV2_Descriptor* descriptor()
    {
        static const LV2_Descriptor ours = []
        {
            auto d = framework();
            d.instantiate = instantiate;
            d.cleanup = cleanup;
            d.extension_data = extensionData;
            return d;
        }();

        return &ours;
    }

private:
    /** The longest block the framework is told to prepare for. Told more (up to 2^31 - 1, or
        beyond int, where its cast wraps), it allocates that many samples per channel at once.
        1 << 20 samples is about 22 s at 48 kHz, above any block a real host runs, and 8 MiB in
        stereo; a longer block still plays, the framework grows its buffer in the block that needs it. */
    static constexpr int longestBlock = 1 << 20;

    /** What the framework prepares for when the host's maximum is below one sample or not a
        number: the longest block real-time hosts commonly run. */
    static constexpr int unknownBlock = 8192;

    /** The URIDs one instance's state restore compares against, in the host's own map. */
    struct Keys
    {
        LV2_URID stateString = 0, atomString = 0;
    };

    /** Keys of the live instances, by the framework's handle. */
    struct Registry
    {
        std::mutex lock;
        std::unordered_map<LV2_Handle, Keys> keys;
        bool tornDown = false; // this library's statics are being destroyed
    };

    /** The host's retrieve function and handle, wrapped for the framework's restore. */
    struct Retrieval
    {
        LV2_State_Retrieve_Function retrieve;
        LV2_State_Handle handle;
        Keys keys;
    };

    /** A copy of the host's features whose maxBlockLength option the framework can prepare for.
        The framework takes that option as it is: a negative one reaches a negative-size memset,
        a huge one allocates that much, one beyond int wraps. Only an option out of range is
        replaced; otherwise the host's own list is handed on. */
    class SaneFeatures
    {
    public:
        SaneFeatures (const LV2_Feature* const* hostFeatures, const LV2_URID_Map& map)
            : list (hostFeatures)
        {
            const auto* optionsFeature = find (hostFeatures, LV2_OPTIONS__options);
            if (optionsFeature == nullptr || optionsFeature->data == nullptr)
                return;

            const auto urid = [&map] (const char* uri) { return map.map (map.handle, uri); };
            const auto maxBlockKey = urid (LV2_BUF_SIZE__maxBlockLength);
            const auto* hostOptions = static_cast<const LV2_Options_Option*> (optionsFeature->data);

            // The framework reads the first option with the key, in a list ended by a null value.
            const auto* option = hostOptions;
            while (option->value != nullptr && option->key != maxBlockKey)
                ++option;

            if (option->value == nullptr)
                return;

            const auto length = numericValue (*option, urid);
            if (! length.has_value() || (*length >= 1.0 && *length <= longestBlock))
                return;

            blockLength = *length > longestBlock ? longestBlock : unknownBlock;

            for (auto* o = hostOptions; o->value != nullptr; ++o)
                options.push_back (o == option ? LV2_Options_Option { o->context, o->subject, o->key, sizeof (int32_t),
                                                                      urid (LV2_ATOM__Int), &blockLength }
                                               : *o);
            options.push_back ({});

            replacedOptions = { LV2_OPTIONS__options, options.data() };
            for (auto f = hostFeatures; *f != nullptr; ++f)
                features.push_back (*f == optionsFeature ? &replacedOptions : *f);
            features.push_back (nullptr);
            list = features.data();
        }

        const LV2_Feature* const* get() const noexcept { return list; }

        static const LV2_Feature* find (const LV2_Feature* const* features, const char* uri)
        {
            for (auto f = features; *f != nullptr; ++f)
                if (std::strcmp ((*f)->URI, uri) == 0)
                    return *f;

            return nullptr;
        }

    private:
        /** The option's number, for the types and sizes the framework reads; empty otherwise. */
        template <typename Urid>
        static std::optional<double> numericValue (const LV2_Options_Option& o, const Urid& urid)
        {
            const auto is = [&] (const char* type, size_t size) { return o.type == urid (type) && o.size == size; };

            if (is (LV2_ATOM__Int, sizeof (int32_t)) || is (LV2_ATOM__Bool, sizeof (int32_t)))
                return (double) juce::readUnaligned<int32_t> (o.value);
            if (is (LV2_ATOM__Long, sizeof (int64_t)))
                return (double) juce::readUnaligned<int64_t> (o.value);
            if (is (LV2_ATOM__Float, sizeof (float)))
                return (double) juce::readUnaligned<float> (o.value);
            if (is (LV2_ATOM__Double, sizeof (double)))
                return juce::readUnaligned<double> (o.value);

            return {};
        }

        const LV2_Feature* const* list;
        int32_t blockLength = 0;
        std::vector<LV2_Options_Option> options;
        LV2_Feature replacedOptions {};
        std::vector<const LV2_Feature*> features;

        JUCE_DECLARE_NON_COPYABLE (SaneFeatures)
        JUCE_DECLARE_NON_MOVEABLE (SaneFeatures)
    };

    static const LV2_Descriptor& framework()
    {
        static const LV2_Descriptor& d = *juceLv2Descriptor (0);
        return d;
    }

    static const LV2_State_Interface* frameworkState()
    {
        static const auto* s = static_cast<const LV2_State_Interface*> (framework().extension_data (LV2_STATE__interface));
        return s;
    }

    /** Made after the framework's first instance, so destroyed (at exit, or as the library is
        unloaded) before every static that made. */
    static void watchForTeardown()
    {
        struct Watch
        {
            ~Watch()
            {
                const std::lock_guard<std::mutex> guard (registry().lock);
                registry().tornDown = true;

                // Instances the host has not cleaned up yet keep the framework's threads running:
                // the library stays mapped until the process ends, whatever the host unloads.
                Dl_info self {};
                if (! registry().keys.empty() && dladdr (&registry(), &self) != 0)
                    dlopen (self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
        };
        static Watch watch;
    }

    static Registry& registry()
    {
        // Never destroyed, so a host's exit-time cleanup still finds it; in our own storage rather
        // than on the heap, where it would be a leak once the library is unloaded.
        alignas (Registry) static unsigned char storage[sizeof (Registry)];
        static Registry& r = *new (storage) Registry;
        return r;
    }

    static LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char* bundlePath,
                                   const LV2_Feature* const* hostFeatures)
    {
        // A host must pass a list, if an empty one; the framework walks it without looking.
        static const LV2_Feature* const none[] { nullptr };
        if (hostFeatures == nullptr)
            hostFeatures = none;

        const auto* mapFeature = SaneFeatures::find (hostFeatures, LV2_URID__map);
        const auto* map = mapFeature != nullptr ? static_cast<const LV2_URID_Map*> (mapFeature->data) : nullptr;

        // Without a map the framework refuses the host; let it say so.
        if (map == nullptr)
            return framework().instantiate (&framework(), sampleRate, bundlePath, hostFeatures);

        const SaneFeatures features (hostFeatures, *map);
        auto* instance = framework().instantiate (&framework(), sampleRate, bundlePath, features.get());

        if (instance != nullptr)
        {
            watchForTeardown();
            const Keys keys { map->map (map->handle, JucePlugin_LV2URI ":StateString"), map->map (map->handle, LV2_ATOM__String) };
            const std::lock_guard<std::mutex> guard (registry().lock);
            registry().keys[instance] = keys;
        }

        return instance;
    }

    static void cleanup (LV2_Handle instance)
    {
        {
            const std::lock_guard<std::mutex> guard (registry().lock);
            // A host's own exit-time code may clean up after the framework's statics are gone,
            // which its cleanup would use: the process is ending, the instance is left to it.
            if (registry().tornDown)
                return;

            auto& keys = registry().keys;
            keys.erase (instance);
            if (keys.empty())
                std::unordered_map<LV2_Handle, Keys>().swap (keys); // nothing left on the heap
        }

        framework().cleanup (instance);
    }

    static const void* extensionData (const char* uri)
    {
        static const LV2_State_Interface state { frameworkState() != nullptr ? frameworkState()->save : nullptr, restore };

        if (std::strcmp (uri, LV2_STATE__interface) == 0)
            return frameworkState() != nullptr ? &state : nullptr;

        return framework().extension_data (uri);
    }

    static LV2_State_Status restore (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                     uint32_t flags, const LV2_Feature* const* features)
    {
        Retrieval retrieval { retrieve, handle, {} };

        {
            const std::lock_guard<std::mutex> guard (registry().lock);
            const auto it = registry().keys.find (instance);
            if (it == registry().keys.end())
                return LV2_STATE_ERR_UNKNOWN;

            retrieval.keys = it->second;
        }

        return frameworkState()->restore (instance, screenedRetrieve, &retrieval, flags, features);
    }

    /** The host's value for every key, except a state text the framework cannot decode safely:
        that reads as missing, so the framework leaves the current settings as they are. */
    static const void* screenedRetrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        const auto& r = *static_cast<const Retrieval*> (handle);
        const void* data = r.retrieve (r.handle, key, size, type, flags);

        if (data == nullptr || key != r.keys.stateString || type == nullptr || *type != r.keys.atomString || size == nullptr)
            return data;

        // The text exactly as the framework builds it before decoding.
        const juce::String text (static_cast<const char*> (data), *size);
        return stateguard::isSafeMemoryBlockText (text) ? data : nullptr;
    }
};
} // namespace quelm

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? quelm::Lv2Entry::descriptor() : nullptr;
}
