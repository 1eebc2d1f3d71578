// The CLAP form of the plug-in: one adapter that drives any juce::AudioProcessor made by
// createPluginFilter, through the juce::AudioProcessor interface (and, from a processor that
// offers it, quelm::StateLoading, to learn whether a loaded state was taken).

// The X11 declarations come with the framework's GUI headers, for flushing its display.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "ClapWrapper.h"
#include "processor/NumberText.h"
#include "processor/SampleRate.h"
#include "processor/StateLoading.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>


namespace juce
{
// Defined by the framework's Linux message loop: runs every ready file-descriptor callback once.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace quelm::clapwrap
{
namespace
{
    // The descriptor's features list must end with a null pointer.
    const char* const features[] = { cabi::ids::featureAudioEffect, nullptr };

    // The single descriptor. The factory returns it at index 0 and every Instance points its
    // plugin.desc at it. The two URLs the descriptor does not fill are empty strings, not null.
    const cabi::PluginDescriptor descriptor {
        cabi::currentVersion,
        QUELM_CLAP_ID,
        JucePlugin_Name,
        JucePlugin_Manufacturer,
        JucePlugin_ManufacturerWebsite,
        "",
        "",
        JucePlugin_VersionString,
        JucePlugin_Desc,
        features
    };

    // Set while the wrapper itself changes a parameter (host automation, loaded state), so the
    // change is not echoed back to the host as if the user had made it.
    thread_local bool applyingHostChange = false;

    // Sets the thread-local flag for the lifetime of the object and clears it on exit. A parameter
    // change made on another thread in the meantime is still queued for the host.
    struct HostChangeScope
    {
        HostChangeScope() noexcept  { applyingHostChange = true; }
        ~HostChangeScope() noexcept { applyingHostChange = false; }
    };

    // Stable parameter ids from the parameters' own string ids (FNV-1a), never the invalid id.
    cabi::Id idForParameter (juce::AudioProcessorParameter& p)
    {
        // A parameter with a string id is hashed over the UTF-8 bytes of that id. Every other
        // parameter uses its index.
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (&p))
        {
            uint32_t hash = 2166136261u;
            for (auto c : withId->paramID.toStdString())
                hash = (hash ^ static_cast<uint8_t> (c)) * 16777619u;
            // A hash equal to invalidId, 0xffffffff, is moved to 0, so no parameter ever reports
            // the invalid id.
            return hash == cabi::invalidId ? 0u : hash;
        }
        return static_cast<cabi::Id> (p.getParameterIndex());
    }

    void copyText (char* dest, std::size_t capacity, const juce::String& text)
    {
        // A zero capacity writes nothing, not even the terminating null.
        if (capacity == 0)
            return;
        text.copyToUTF8 (dest, capacity);
    }

    //==============================================================================
    /** The host's transport as the processor's play head. The position is that of the current
        segment's first sample, so a block split at parameter events still reads true times. */
    class TransportPlayHead final : public juce::AudioPlayHead
    {
    public:
        // Uses the same usableSampleRate as the instance, so positions and the processor agree on
        // one rate.
        void setSampleRate (double rate) noexcept { sampleRate = quelm::usableSampleRate (rate); }

        // The transport as it stands at sample `at` of the block.
        void setTransport (const cabi::EventTransport* t, uint32_t at) noexcept
        {
            // With no transport, getPosition returns an empty Optional and the processor sees no
            // position.
            hasTransport = t != nullptr;
            // Copied, because the host's event memory is only valid during the call.
            if (t != nullptr)
                transport = *t;
            transportSample = at;
            // The number of samples from the transport's own sample to the current segment's
            // start. For example, a transport event at sample 128 read by a segment starting at
            // 200 gives an offset of 72.
            offset = segmentStart - (int64_t) transportSample;
        }

        // The first sample of the segment being processed.
        void setSegmentStart (uint32_t start) noexcept
        {
            segmentStart = start;
            // process sets the start to 0 before the block's transport, and runSegment moves it
            // before each segment, so the offset stays measured from the transport's sample.
            offset = segmentStart - (int64_t) transportSample;
        }

        juce::Optional<PositionInfo> getPosition() const override
        {
            if (! hasTransport)
                return {};

            PositionInfo info;
            const auto flags = transport.flags;
            info.setIsPlaying ((flags & cabi::transportIsPlaying) != 0);
            info.setIsRecording ((flags & cabi::transportIsRecording) != 0);
            info.setIsLooping ((flags & cabi::transportIsLoopActive) != 0);

            if ((flags & cabi::transportHasSecondsTimeline) != 0)
            {
                const double seconds = (double) transport.songPosSeconds / (double) cabi::timeFactor;
                // Seconds become a sample count at the transport's sample. For example, 2^31 (1
                // second) at 48000 Hz gives 48000, and an offset of 72 then reports 48072.
                const auto start = (int64_t) std::llround (seconds * sampleRate);
                info.setTimeInSamples (start + offset);
                // Seconds are derived from the shifted sample count, so they fall on whole
                // samples.
                info.setTimeInSeconds ((double) (start + offset) / sampleRate);
            }

            if ((flags & cabi::transportHasTempo) != 0)
                info.setBpm (transport.tempo);

            if ((flags & cabi::transportHasBeatsTimeline) != 0)
            {
                double beats = (double) transport.songPosBeats / (double) cabi::timeFactor;
                if ((flags & cabi::transportHasTempo) != 0)
                    beats += (double) offset * transport.tempo / (60.0 * sampleRate);
                info.setPpqPosition (beats);
                // The bar start and bar number are passed on as the transport gave them, without
                // the segment offset.
                info.setPpqPositionOfLastBarStart ((double) transport.barStart / (double) cabi::timeFactor);
                info.setBarCount (transport.barNumber);
                info.setLoopPoints (LoopPoints { (double) transport.loopStartBeats / (double) cabi::timeFactor,
                                                 (double) transport.loopEndBeats / (double) cabi::timeFactor });
            }

            if ((flags & cabi::transportHasTimeSignature) != 0)
                info.setTimeSignature (TimeSignature { transport.tsigNum, transport.tsigDenom });

            return info;
        }

    private:
        // Replaced by setSampleRate on activate. Until then it only converts positions, and only
        // if a transport arrives before activation.
        double sampleRate = 44100.0;
        cabi::EventTransport transport {};
        bool hasTransport = false;
        uint32_t transportSample = 0;
        int64_t segmentStart = 0;
        int64_t offset = 0;
    };

    //==============================================================================
    /** Editor edits waiting for the host: written on the message thread, read by whichever
        thread runs process or flush. Lock-free, fixed capacity. */
    class EditorEventQueue
    {
    public:
        // A gesture begins, values follow, and a gesture ends; each item keeps its place in the
        // queue.
        enum class Kind : uint8_t { gestureBegin, value, gestureEnd };

        struct Item
        {
            Kind kind;
            int parameterIndex;
            float value;
        };

        // juce::AbstractFifo allows one writer and one reader at a time. Here the writer is the
        // thread that changes parameters, and the reader runs process or flush.
        bool push (Item item) noexcept
        {
            const auto scope = fifo.write (1);
            // A full queue yields zero-sized blocks: the item is not stored and false is returned.
            if (scope.blockSize1 + scope.blockSize2 == 0)
                return false;
            // For a single item exactly one of the two blocks has size 1. The slot is published
            // only when scope is destroyed at return, after the item is stored.
            items[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = item;
            return true;
        }

        template <typename Fn>
        void drain (Fn&& fn) noexcept
        {
            // Reads every item ready now, in the order pushed. Items pushed during the drain wait
            // for the next call.
            const auto scope = fifo.read (fifo.getNumReady());
            scope.forEach ([&] (int index) { fn (items[(size_t) index]); });
        }

    private:
        // AbstractFifo keeps one slot free, so at most 511 edits can wait at once.
        static constexpr int capacity = 512;
        juce::AbstractFifo fifo { capacity };
        std::array<Item, capacity> items {};
    };

    //==============================================================================
    class Instance final : private juce::AudioProcessorParameter::Listener,
                           private juce::LinuxEventLoopInternal::Listener,
                           private juce::ComponentListener
    {
    public:
        // Only fills the function table. The processor is made later in init, so every path that
        // uses processor before then checks it for null.
        explicit Instance (const cabi::Host* h) : host (h)
        {
            plugin.desc = &descriptor;
            plugin.pluginData = this;
            plugin.init = [] (const cabi::Plugin* p) { return self (p).init(); };
            // Deletes the Instance, and with it the plugin struct the host holds, so the host must
            // make no call after destroy.
            plugin.destroy = [] (const cabi::Plugin* p) { delete &self (p); };
            plugin.activate = [] (const cabi::Plugin* p, double rate, uint32_t minFrames, uint32_t maxFrames)
            { return self (p).activate (rate, minFrames, maxFrames); };
            plugin.deactivate = [] (const cabi::Plugin* p) { self (p).deactivate(); };
            // processing only decides whether an editor edit must ask the host for a flush.
            plugin.startProcessing = [] (const cabi::Plugin* p) { self (p).processing = true; return true; };
            plugin.stopProcessing = [] (const cabi::Plugin* p) { self (p).processing = false; };
            plugin.reset = [] (const cabi::Plugin* p) { if (auto* proc = self (p).processor.get()) proc->reset(); };
            plugin.process = [] (const cabi::Plugin* p, const cabi::Process* process) { return self (p).process (process); };
            // Extensions are static tables shared by all instances. Each table function finds its
            // instance from the Plugin pointer it is given.
            plugin.getExtension = [] (const cabi::Plugin*, const char* id) { return extension (id); };
            plugin.onMainThread = [] (const cabi::Plugin* p)
            {
                // The flag is cleared before announcing, so a host value that arrives during the
                // announcement requests another callback.
                self (p).callbackRequested = false;
                self (p).announceHostChanges();
            };
        }

        // The editor goes first, while the processor it refers to still exists. juceInit is
        // declared before processor, so it is destroyed after it.
        ~Instance() override
        {
            guiDestroy();

            if (processor != nullptr)
            {
                if (active)
                    deactivate();
                // Listeners are removed while the parameters still exist, so no parameter calls
                // back into an Instance being torn down.
                for (auto* p : parameters)
                    p->removeListener (this);
            }

            juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);

            // Only descriptors the host accepted are listed, so each unregister matches one
            // earlier registration.
            if (hostFd != nullptr)
                for (auto fd : registeredFds)
                    hostFd->unregisterFd (host, fd);

            if (hostTimer != nullptr && timerId != cabi::invalidId)
                hostTimer->unregisterTimer (host, timerId);

            processor.reset();
        }

        cabi::Plugin plugin {};

        // Gives code outside this namespace the processor behind a Plugin, or null before a
        // successful init.
        static juce::AudioProcessor* processorOf (const cabi::Plugin& p) { return self (&p).processor.get(); }

    private:
        // Precondition: p must be a Plugin made by this factory, or the cast reads foreign memory.
        static Instance& self (const cabi::Plugin* p) { return *static_cast<Instance*> (p->pluginData); }

        static const void* extension (const char* id);

        //==============================================================================
        bool init()
        {
            // init runs on the host's main thread, which then becomes the framework's message
            // thread for every later editor and listener call.
            juceInit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

            // The framework has no CLAP wrapper type; the processor sees an undefined one.
            juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
            // Both must be set before createPluginFilter, since the processor takes its wrapper
            // type while being constructed.
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
            processor.reset (createPluginFilter());
            // On failure the host gets false and is left to call destroy, which checks processor
            // before using it.
            if (processor == nullptr)
                return false;

            processor->setPlayHead (&playHead);

            // Position i in parameters equals the parameter's getParameterIndex. unannounced and
            // the editor queue index by that number, and parameterIds runs parallel to both.
            for (auto* p : processor->getParameters())
            {
                parameters.push_back (p);
                parameterIds.push_back (idForParameter (*p));
                p->addListener (this);
            }
            // Built at its final size because atomics cannot be moved. Every flag starts false.
            unannounced = std::vector<std::atomic<bool>> (parameters.size());

            // Each host extension is looked up once and is null when the host lacks it. A failed
            // timer registration (16 ms period) leaves timerId invalid, which sends applyHostValue
            // to requestCallback instead.
            hostParams = hostExtension<cabi::HostParams> (cabi::ids::params);
            hostGui = hostExtension<cabi::HostGui> (cabi::ids::gui);
            hostTimer = hostExtension<cabi::HostTimerSupport> (cabi::ids::timerSupport);
            hostFd = hostExtension<cabi::HostPosixFdSupport> (cabi::ids::posixFdSupport);

            // The framework's message loop runs on the host's main thread: its file descriptors go
            // to the host's reactor, and a timer drains whatever is left.
            if (hostTimer != nullptr && ! hostTimer->registerTimer (host, 16, &timerId))
                timerId = cabi::invalidId;

            // Registering first lets fdCallbacksChanged report later changes; refreshFds picks up
            // the descriptors already open.
            juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
            refreshFds();
            return true;
        }

        template <typename T>
        const T* hostExtension (const char* id) const
        {
            // Hosts may leave getExtension null, which reads as no extension.
            return host->getExtension != nullptr ? static_cast<const T*> (host->getExtension (host, id)) : nullptr;
        }

        // minFrames is ignored. A second activate without a deactivate returns false.
        bool activate (double rate, uint32_t, uint32_t maxFrames)
        {
            if (processor == nullptr || active)
                return false;

            sampleRate = quelm::usableSampleRate (rate);
            // maxFrames is clamped to 1 .. 2^30 so it fits an int. For example, 0 becomes 1.
            const int maxBlock = (int) std::min<uint32_t> (std::max<uint32_t> (maxFrames, 1u), 1u << 30);
            playHead.setSampleRate (sampleRate);
            processor->setRateAndBufferSizeDetails (sampleRate, maxBlock);
            processor->prepareToPlay (sampleRate, maxBlock);
            // Set last, so process, which checks active, never runs before prepareToPlay has
            // finished.
            active = true;
            return true;
        }

        void deactivate()
        {
            if (! active)
                return;
            // Clearing processing makes later editor edits request a flush, since no process call
            // will drain them.
            processing = false;
            active = false;
            processor->releaseResources();
        }

        //==============================================================================
        int32_t process (const cabi::Process* p)
        {
            if (p == nullptr || processor == nullptr || ! active)
                return cabi::processError;

            // Needs an output port with at least two 32-bit channels. Any further channels are
            // left untouched.
            constexpr int maxChannels = 2;
            if (p->audioOutputsCount < 1 || p->audioOutputs[0].data32 == nullptr
                || p->audioOutputs[0].channelCount < (uint32_t) maxChannels)
                return cabi::processError;

            const auto numFrames = p->framesCount;
            float* channels[maxChannels] {};
            for (int ch = 0; ch < maxChannels; ++ch)
                channels[ch] = p->audioOutputs[0].data32[ch];

            // In place: the output buffer starts as a copy of the input.
            const cabi::AudioBuffer* input = p->audioInputsCount > 0 ? &p->audioInputs[0] : nullptr;
            // A missing input buffer or channel yields silence. The same pointer means in-place
            // processing and needs no copy, and memmove also handles overlapping buffers.
            for (int ch = 0; ch < maxChannels; ++ch)
            {
                const float* source = (input != nullptr && input->data32 != nullptr && (uint32_t) ch < input->channelCount)
                                          ? input->data32[ch] : nullptr;
                if (source == nullptr)
                    std::fill (channels[ch], channels[ch] + numFrames, 0.0f);
                else if (source != channels[ch])
                    std::memmove (channels[ch], source, numFrames * sizeof (float));
            }

            playHead.setSegmentStart (0);
            // The block's own transport applies from sample 0 until a transport event replaces it.
            playHead.setTransport (p->transport, 0);

            // The block is split at every event, so each change lands on the sample it belongs to.
            uint32_t done = 0;
            const auto* in = p->inEvents;
            // A null event list or size function counts as no events.
            const uint32_t numEvents = (in != nullptr && in->size != nullptr) ? in->size (in) : 0;
            for (uint32_t i = 0; i < numEvents; ++i)
            {
                const auto* event = in->get (in, i);
                if (event == nullptr || event->spaceId != cabi::coreEventSpace)
                    continue;

                // Event times are clamped to the block. An event earlier than done is applied at
                // done. For example, events at 0, 100, 100 and 300 in a 512-frame block give
                // segments [0,100), [100,300) and [300,512), with the event at 0 applied before
                // the first one.
                const auto at = std::min (event->time, numFrames);
                if (at > done)
                {
                    runSegment (channels, maxChannels, done, at);
                    done = at;
                }
                handleEvent (*event);
            }

            // Runs the rest of the block. A zero-frame block still reaches processBlock once, with
            // an empty buffer.
            if (done < numFrames || numFrames == 0)
                runSegment (channels, maxChannels, done, numFrames);

            // Editor edits queued since the last call go to the host with this block, all at
            // sample 0.
            sendEditorEvents (p->outEvents);
            return cabi::processContinue;
        }

        void runSegment (float* const* channels, int numChannels, uint32_t start, uint32_t end)
        {
            playHead.setSegmentStart (start);
            // The buffer refers to the host's channel memory from start onward, so the processor
            // writes straight into the output.
            juce::AudioBuffer<float> segment (channels, numChannels, (int) start, (int) (end - start));

            // A suspended processor outputs silence for the segment.
            if (processor->isSuspended())
            {
                segment.clear();
                return;
            }

            processor->processBlock (segment, midi);
        }

        void handleEvent (const cabi::EventHeader& event)
        {
            // Each payload is cast only when the header's size covers it. Shorter events of a
            // known type are ignored.
            if (event.type == cabi::eventParamValue && event.size >= sizeof (cabi::EventParamValue))
            {
                const auto& e = reinterpret_cast<const cabi::EventParamValue&> (event);
                if (auto* parameter = findParameter (e.paramId, e.cookie))
                    applyHostValue (*parameter, e.value);
            }
            else if (event.type == cabi::eventTransport && event.size >= sizeof (cabi::EventTransport))
            {
                // The segment before this event has already run, so the new transport applies from
                // its sample. The next setSegmentStart at that sample gives an offset of 0.
                playHead.setTransport (&reinterpret_cast<const cabi::EventTransport&> (event), event.time);
            }
        }

        // A linear search. A null cookie matches by id alone, taking the first equal id; otherwise
        // the cookie must be that parameter's pointer.
        juce::AudioProcessorParameter* findParameter (cabi::Id id, void* cookie) const noexcept
        {
            for (size_t i = 0; i < parameters.size(); ++i)
                if (parameterIds[i] == id && (cookie == nullptr || cookie == parameters[i]))
                    return parameters[i];
            return nullptr;
        }

        // On the audio thread a host value only sets the parameter, which the processor reads in
        // the same block; the framework's listeners (the editor's attachment among them) lock and
        // post messages, so they hear of it from the main thread.
        void applyHostValue (juce::AudioProcessorParameter& parameter, double value) noexcept
        {
            if (std::isnan (value))
                return; // no value to take: the parameter keeps its own

            // setValue, unlike setValueNotifyingHost, calls no listeners, so nothing locks or
            // allocates on the audio thread.
            parameter.setValue ((float) juce::jlimit (0.0, 1.0, value));
            // Release pairs with the acquire in announceHostChanges, so the main thread sees the
            // new value when it sees the flag.
            unannounced[(size_t) parameter.getParameterIndex()].store (true, std::memory_order_release);

            // Without the host's timer the host's main-thread callback announces it.
            if (timerId == cabi::invalidId && ! callbackRequested.exchange (true) && host->requestCallback != nullptr)
                host->requestCallback (host);
        }

        // Main thread: tells the parameters' listeners of the values the host has set since.
        void announceHostChanges()
        {
            // Keeps parameterValueChanged from queueing these host values back to the host as
            // editor edits.
            const HostChangeScope scope;
            for (size_t i = 0; i < parameters.size(); ++i)
                if (unannounced[i].exchange (false, std::memory_order_acquire))
                    parameters[i]->sendValueChangedMessageToListeners (parameters[i]->getValue());
        }

        void sendEditorEvents (const cabi::OutputEvents* out)
        {
            // The queue is drained even when out is null or an item's index is out of range; those
            // items are dropped.
            editorEvents.drain ([&] (const EditorEventQueue::Item& item)
            {
                if (out == nullptr || out->tryPush == nullptr || ! juce::isPositiveAndBelow (item.parameterIndex, (int) parameters.size()))
                    return;

                const auto id = parameterIds[(size_t) item.parameterIndex];
                if (item.kind == EditorEventQueue::Kind::value)
                {
                    cabi::EventParamValue e {};
                    // Time 0: the edits reach the host at the start of the block.
                    e.header = { sizeof (e), 0, cabi::coreEventSpace, cabi::eventParamValue, 0 };
                    e.paramId = id;
                    // The cookie is the same pointer getParamInfo hands out, so the host can pass
                    // it back and skip the id search.
                    e.cookie = parameters[(size_t) item.parameterIndex];
                    e.noteId = -1;
                    e.portIndex = e.channel = e.key = -1;
                    e.value = item.value;
                    out->tryPush (out, &e.header);
                }
                else
                {
                    cabi::EventParamGesture e {};
                    const auto type = item.kind == EditorEventQueue::Kind::gestureBegin ? cabi::eventParamGestureBegin
                                                                                         : cabi::eventParamGestureEnd;
                    e.header = { sizeof (e), 0, cabi::coreEventSpace, type, 0 };
                    e.paramId = id;
                    out->tryPush (out, &e.header);
                }
            });
        }

        // Editor edits: queued for the host, with a flush requested when no process call will
        // come to take them.
        void parameterValueChanged (int index, float value) override
        {
            // Listeners run on whichever thread set the value. Because the flag is thread-local,
            // only the wrapper's own changes on this thread are filtered out.
            if (! applyingHostChange)
                queueEditorEvent ({ EditorEventQueue::Kind::value, index, value });
        }

        void parameterGestureChanged (int index, bool starting) override
        {
            if (! applyingHostChange)
                queueEditorEvent ({ starting ? EditorEventQueue::Kind::gestureBegin : EditorEventQueue::Kind::gestureEnd, index, 0.0f });
        }

        // During processing, the next process call sends the queued items. Otherwise a flush is
        // requested so the host calls flush to collect them.
        void queueEditorEvent (EditorEventQueue::Item item)
        {
            editorEvents.push (item);
            if (! processing && hostParams != nullptr && hostParams->requestFlush != nullptr)
                hostParams->requestFlush (host);
        }

        //==============================================================================
        // params
        void flush (const cabi::InputEvents* in, const cabi::OutputEvents* out)
        {
            if (processor == nullptr)
                return;

            const uint32_t numEvents = (in != nullptr && in->size != nullptr) ? in->size (in) : 0;
            for (uint32_t i = 0; i < numEvents; ++i)
                if (const auto* event = in->get (in, i); event != nullptr && event->spaceId == cabi::coreEventSpace
                                                           && event->type == cabi::eventParamValue)
                    handleEvent (*event);

            // Only an inactive plug-in is flushed on the main thread; while active, flush runs on
            // the audio thread and leaves the announcement to the main thread, as process does.
            if (! active)
                announceHostChanges();
            sendEditorEvents (out);
        }

        // Every parameter is reported over the normalised range 0..1. Its default is normalised
        // too, and automatable is the only flag set.
        bool getParamInfo (uint32_t index, cabi::ParamInfo* info) const
        {
            if (info == nullptr || index >= parameters.size())
                return false;

            auto& p = *parameters[index];
            *info = {};
            info->id = parameterIds[index];
            info->flags = p.isAutomatable() ? (uint32_t) cabi::paramIsAutomatable : 0u;
            info->cookie = &p;
            // getName limits the name to 255 characters, and copyText then limits it to 256 bytes
            // with the null, so a multibyte name may be cut shorter.
            copyText (info->name, sizeof (info->name), p.getName ((int) sizeof (info->name) - 1));
            info->minValue = 0.0;
            info->maxValue = 1.0;
            info->defaultValue = p.getDefaultValue();
            return true;
        }

        bool getParamValue (cabi::Id id, double* value) const
        {
            auto* p = findParameter (id, nullptr);
            if (p == nullptr || value == nullptr)
                return false;
            *value = p->getValue();
            return true;
        }

        // The value is clamped to 0..1 before formatting, and a non-empty label is appended after
        // a space. For example, "-6.0" with label "dB" gives "-6.0 dB", which valueForText strips
        // again.
        bool valueToText (cabi::Id id, double value, char* out, uint32_t capacity) const
        {
            auto* p = findParameter (id, nullptr);
            if (p == nullptr || out == nullptr || capacity == 0)
                return false;

            auto text = p->getText ((float) juce::jlimit (0.0, 1.0, value), (int) capacity - 1);
            if (const auto label = p->getLabel(); label.isNotEmpty())
                text << " " << label;
            copyText (out, capacity, text);
            return true;
        }

        bool textToValue (cabi::Id id, const char* text, double* value) const
        {
            auto* p = findParameter (id, nullptr);
            if (p == nullptr || text == nullptr || value == nullptr)
                return false;
            // nullopt from valueForText means the text names no value, and the host gets false.
            const auto normalised = valueForText (*p, juce::String::fromUTF8 (text));
            if (! normalised.has_value())
                return false;
            *value = *normalised;
            return true;
        }

        //==============================================================================
        // state
        bool save (const cabi::OutputStream* stream)
        {
            if (processor == nullptr || stream == nullptr || stream->write == nullptr)
                return false;

            announceHostChanges(); // the tree the state is written from follows its listeners
            juce::MemoryBlock data;
            processor->getStateInformation (data);

            const auto* bytes = static_cast<const char*> (data.getData());
            uint64_t written = 0;
            // Loops over partial writes. For example, 10000 bytes taken 4096 at a time need three
            // calls. A return of 0 or -1 fails the save.
            while (written < data.getSize())
            {
                const auto n = stream->write (stream, bytes + written, data.getSize() - written);
                if (n <= 0)
                    return false;
                written += (uint64_t) n;
            }
            return true;
        }

        bool load (const cabi::InputStream* stream)
        {
            if (processor == nullptr || stream == nullptr || stream->read == nullptr)
                return false;

            char chunk[4096];
            auto* checked = dynamic_cast<quelm::StateLoading*> (processor.get());
            // Without StateLoading the cap is INT_MAX, because both load calls take the size as an
            // int.
            const auto largest = (size_t) (checked != nullptr ? checked->getMaxStateBytes() : std::numeric_limits<int>::max());

            // A vector grows geometrically; appending to a memory block copies it whole each time.
            // Reading stops as soon as the state is larger than the processor would take.
            std::vector<char> data;
            for (;;)
            {
                const auto n = stream->read (stream, chunk, sizeof (chunk));
                if (n < 0)
                    return false;
                if (n == 0)
                    break;
                // Takes at most the chunk's size even if the host reports having read more.
                data.insert (data.end(), chunk, chunk + std::min<int64_t> (n, (int64_t) sizeof (chunk)));
                if (data.size() > largest)
                    return false;
            }

            // The tree skips a loaded value that equals its own copy, so that copy must be current.
            announceHostChanges();

            // A processor without StateLoading cannot report rejection, so its state counts as
            // taken.
            bool taken = true;
            {
                // The values the state sets are the host's to rescan, not editor edits to echo
                // back.
                const HostChangeScope scope;
                if (checked != nullptr)
                    taken = checked->loadState (data.data(), (int) data.size());
                else
                    processor->setStateInformation (data.data(), (int) data.size());
            }

            // The host rereads the values only when the state was taken.
            if (taken && hostParams != nullptr && hostParams->rescan != nullptr)
                hostParams->rescan (host, cabi::paramRescanValues);
            return taken;
        }

        //==============================================================================
        // The framework's event loop on the host's main thread
        void fdCallbacksChanged() override
        {
            // Off the message thread the host's registrations cannot be touched, so the change is
            // noted and applied by the next onFd or onTimer.
            if (juce::MessageManager::existsAndIsCurrentThread())
                refreshFds();
            else
                fdsChanged = true;
        }

        // Compares the framework's descriptors with those registered with the host: gone ones are
        // unregistered, new ones are registered for reading. A refused registration is not
        // recorded, so it is tried again next refresh.
        void refreshFds()
        {
            // Cleared first, so a change reported while this runs is picked up on the next call.
            fdsChanged = false;
            if (hostFd == nullptr)
                return;

            const auto current = juce::LinuxEventLoopInternal::getRegisteredFds();

            for (auto it = registeredFds.begin(); it != registeredFds.end();)
            {
                if (std::find (current.begin(), current.end(), *it) == current.end())
                {
                    hostFd->unregisterFd (host, *it);
                    it = registeredFds.erase (it);
                }
                else
                {
                    ++it;
                }
            }

            for (auto fd : current)
                if (std::find (registeredFds.begin(), registeredFds.end(), fd) == registeredFds.end()
                    && hostFd->registerFd (host, fd, cabi::fdRead))
                    registeredFds.push_back (fd);
        }

        void onFd (int fd)
        {
            // Runs the framework's callback for the descriptor that became ready; the host's flags
            // are not looked at.
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
            if (fdsChanged)
                refreshFds();
        }

        void onTimer()
        {
            announceHostChanges();

            // Anything the fd callbacks have not reached yet (or all of it, for a host without
            // fd support); bounded so a busy queue cannot hold the host's main thread.
            for (int i = 0; i < 64 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
            if (fdsChanged)
                refreshFds();
        }

        //==============================================================================
        // gui
        static bool isApiSupported (const char* api, bool isFloating)
        {
            // Only an editor embedded in an X11 window is offered; floating windows are refused.
            return api != nullptr && std::strcmp (api, cabi::ids::windowApiX11) == 0 && ! isFloating;
        }

        bool guiCreate (const char* api, bool isFloating)
        {
            // An editor is made only when the host offers the timer extension, there is none yet,
            // and the processor has one.
            if (! isApiSupported (api, isFloating) || processor == nullptr || editor != nullptr
                || hostTimer == nullptr || ! processor->hasEditor())
                return false;

            editor.reset (processor->createEditorIfNeeded());
            if (editor == nullptr)
                return false;

            // Opaque: the editor paints its whole area.
            editor->setOpaque (true);
            // The listener lets self-made resizes be passed on to the host.
            editor->addComponentListener (this);
            return true;
        }

        void guiDestroy()
        {
            if (editor == nullptr)
                return;

            // The listener is removed first, so hiding and deleting raise no resize request.
            // editorBeingDeleted runs before the reset, while the editor still exists.
            editor->removeComponentListener (this);
            editor->setVisible (false);
            processor->editorBeingDeleted (editor.get());
            editor.reset();
            flushDisplay();
        }

        // Window changes sit in the framework's X output buffer until something flushes it;
        // the host may not give it a reason to soon.
        static void flushDisplay()
        {
            // Does nothing when no X display was ever opened; none is created just to flush.
            if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
                if (auto* display = windowSystem->getDisplay())
                {
                    juce::XWindowSystemUtilities::ScopedXLock xLock;
                    juce::X11Symbols::getInstance()->xFlush (display);
                }
        }

        // Uses the primary display's scale for every size conversion, or 1.0 when there is no
        // display.
        static double displayScale()
        {
            if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
                return display->scale;
            return 1.0;
        }

        // The host deals in physical pixels and the editor in logical ones. For example, at scale
        // 1.5, logical 400 is 600 physical, and 600 becomes 400 again.
        static uint32_t toPhysical (int logical) { return (uint32_t) juce::roundToInt (logical * displayScale()); }
        static int toLogical (uint32_t physical) { return juce::roundToInt (physical / displayScale()); }

        bool guiGetSize (uint32_t* width, uint32_t* height) const
        {
            if (editor == nullptr || width == nullptr || height == nullptr)
                return false;
            *width = toPhysical (editor->getWidth());
            *height = toPhysical (editor->getHeight());
            return true;
        }

        bool guiCanResize() const { return editor != nullptr && editor->isResizable(); }

        // Both directions are reported the same, since the editor has a single resizable setting.
        bool guiGetResizeHints (cabi::GuiResizeHints* hints) const
        {
            if (editor == nullptr || hints == nullptr)
                return false;

            const bool resizable = editor->isResizable();
            *hints = {};
            hints->canResizeHorizontally = resizable;
            hints->canResizeVertically = resizable;

            if (auto* constrainer = editor->getConstrainer(); resizable && constrainer != nullptr
                                                               && constrainer->getFixedAspectRatio() > 0.0)
            {
                hints->preserveAspectRatio = true;
                // The ratio becomes integers over 10000. For example, 1.5 gives 15000:10000.
                hints->aspectRatioWidth = (uint32_t) juce::roundToInt (constrainer->getFixedAspectRatio() * 10000.0);
                hints->aspectRatioHeight = 10000;
            }
            return true;
        }

        // The constrainer may change the asked size; the top-left corner stays fixed while the
        // bottom and right edges move.
        juce::Rectangle<int> constrained (uint32_t width, uint32_t height) const
        {
            auto bounds = editor->getBounds().withSize (toLogical (width), toLogical (height));
            if (auto* constrainer = editor->getConstrainer())
                constrainer->checkBounds (bounds, editor->getBounds(), {}, false, false, true, true);
            return bounds;
        }

        // Returns the nearest size the editor would accept, in physical pixels, without resizing
        // anything.
        bool guiAdjustSize (uint32_t* width, uint32_t* height) const
        {
            if (! guiCanResize() || width == nullptr || height == nullptr)
                return false;
            const auto bounds = constrained (*width, *height);
            *width = toPhysical (bounds.getWidth());
            *height = toPhysical (bounds.getHeight());
            return true;
        }

        bool guiSetSize (uint32_t width, uint32_t height)
        {
            if (editor == nullptr)
                return false;

            // A non-resizable editor takes the asked size unconstrained.
            const auto bounds = guiCanResize() ? constrained (width, height)
                                               : editor->getBounds().withSize (toLogical (width), toLogical (height));
            // While set, componentMovedOrResized does not send this resize back to the host.
            const juce::ScopedValueSetter<bool> hostResizing (resizingForHost, true);
            editor->setSize (bounds.getWidth(), bounds.getHeight());
            flushDisplay();
            // True only if the result matches exactly. For example, at scale 1.5 a width of 601
            // becomes logical 401, then 602 physical, so it returns false.
            return toPhysical (editor->getWidth()) == width && toPhysical (editor->getHeight()) == height;
        }

        bool guiSetParent (const cabi::Window* window)
        {
            // A zero X11 window id is refused along with any other API.
            if (editor == nullptr || window == nullptr || window->api == nullptr
                || std::strcmp (window->api, cabi::ids::windowApiX11) != 0 || window->x11 == 0)
                return false;

            editor->setTopLeftPosition (0, 0);
            // The host's X window becomes the native parent, with the editor placed at its
            // top-left corner.
            editor->addToDesktop (0, reinterpret_cast<void*> (window->x11));
            flushDisplay();
            return editor->isOnDesktop();
        }

        bool guiShow()
        {
            if (editor == nullptr)
                return false;
            editor->setVisible (true);
            flushDisplay();
            return true;
        }

        bool guiHide()
        {
            if (editor == nullptr)
                return false;
            editor->setVisible (false);
            flushDisplay();
            return true;
        }

        // The editor resized itself (its corner or its own layout): ask the host to follow.
        void componentMovedOrResized (juce::Component& c, bool, bool wasResized) override
        {
            // Only a resize the editor made itself is sent to the host, in physical pixels.
            if (wasResized && ! resizingForHost && &c == editor.get() && hostGui != nullptr && hostGui->requestResize != nullptr)
                hostGui->requestResize (host, toPhysical (c.getWidth()), toPhysical (c.getHeight()));
        }

        //==============================================================================
        struct Extensions;

        // Owned by the host, which keeps it valid until destroy.
        const cabi::Host* host;
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
        std::unique_ptr<juce::AudioProcessor> processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        std::vector<juce::AudioProcessorParameter*> parameters;
        std::vector<cabi::Id> parameterIds;
        // One flag per parameter index, set on the audio thread and cleared on the main thread.
        std::vector<std::atomic<bool>> unannounced; // host values set but not yet announced
        std::atomic<bool> callbackRequested { false };

        const cabi::HostParams* hostParams = nullptr;
        const cabi::HostGui* hostGui = nullptr;
        const cabi::HostTimerSupport* hostTimer = nullptr;
        const cabi::HostPosixFdSupport* hostFd = nullptr;
        // Stays invalid when the host has no timer or refused it, which routes announcements
        // through requestCallback.
        cabi::Id timerId = cabi::invalidId;
        // The descriptors the host accepted, so each is unregistered exactly once.
        std::vector<int> registeredFds;
        // Atomic, because fdCallbacksChanged may set it off the main thread.
        std::atomic<bool> fdsChanged { false };

        TransportPlayHead playHead;
        juce::MidiBuffer midi;
        EditorEventQueue editorEvents;
        // Kept after activate for the tail extension's conversion to samples.
        double sampleRate = 44100.0;
        // Atomic, because process reads it on the audio thread while the main thread activates and
        // deactivates.
        std::atomic<bool> active { false };
        std::atomic<bool> processing { false };
        // True only while guiSetSize resizes the editor.
        bool resizingForHost = false;
    };

    //==============================================================================
    struct Instance::Extensions
    {
        // Static inline: one table for every instance, each function finding its instance through
        // the Plugin it is given.
        static inline const cabi::PluginState state {
            [] (const cabi::Plugin* p, const cabi::OutputStream* s) { return self (p).save (s); },
            [] (const cabi::Plugin* p, const cabi::InputStream* s) { return self (p).load (s); }
        };

        // Any mode other than offline sets realtime processing. Only the two known modes report
        // success; for example, mode 2 sets realtime and returns false.
        static inline const cabi::PluginRender render {
            [] (const cabi::Plugin*) { return false; },
            [] (const cabi::Plugin* p, int32_t mode)
            {
                if (auto* proc = self (p).processor.get())
                    proc->setNonRealtime (mode == cabi::renderOffline);
                return mode == cabi::renderOffline || mode == cabi::renderRealtime;
            }
        };

        // Track changes are accepted and ignored.
        static inline const cabi::PluginTrackInfo trackInfo { [] (const cabi::Plugin*) {} };

        static inline const cabi::PluginLatency latency {
            [] (const cabi::Plugin* p)
            {
                auto* proc = self (p).processor.get();
                // A negative latency from the processor is reported as 0.
                return proc != nullptr ? (uint32_t) std::max (0, proc->getLatencySamples()) : 0u;
            }
        };

        static inline const cabi::PluginTail tail {
            [] (const cabi::Plugin* p)
            {
                auto& i = self (p);
                if (i.processor == nullptr)
                    return 0u;
                // The tail length in seconds becomes samples. For example, 2 s at 48000 Hz gives
                // 96000.
                const double samples = i.processor->getTailLengthSeconds() * i.sampleRate;
                // Infinite, NaN or too large reports INT32_MAX; negative reports 0.
                if (! std::isfinite (samples) || samples >= (double) INT32_MAX)
                    return (uint32_t) INT32_MAX;
                return (uint32_t) std::max (0.0, std::ceil (samples));
            }
        };

        // One stereo port each way, both with id 0, each naming the other as its in-place pair.
        // The name comes from the processor's first bus, or else a plain Input or Output.
        static inline const cabi::PluginAudioPorts audioPorts {
            [] (const cabi::Plugin*, bool) { return 1u; },
            [] (const cabi::Plugin* p, uint32_t index, bool isInput, cabi::AudioPortInfo* info)
            {
                auto* proc = self (p).processor.get();
                if (index != 0 || info == nullptr)
                    return false;
                *info = {};
                info->id = 0;
                const auto* bus = proc != nullptr ? proc->getBus (isInput, 0) : nullptr;
                copyText (info->name, sizeof (info->name), bus != nullptr ? bus->getName() : juce::String (isInput ? "Input" : "Output"));
                info->flags = cabi::audioPortIsMain;
                info->channelCount = 2;
                info->portType = cabi::ids::portStereo;
                info->inPlacePair = 0;
                return true;
            }
        };

        // Forwards to the instance. The count is the number of parameters gathered in init.
        static inline const cabi::PluginParams params {
            [] (const cabi::Plugin* p) { return (uint32_t) self (p).parameters.size(); },
            [] (const cabi::Plugin* p, uint32_t index, cabi::ParamInfo* info) { return self (p).getParamInfo (index, info); },
            [] (const cabi::Plugin* p, cabi::Id id, double* value) { return self (p).getParamValue (id, value); },
            [] (const cabi::Plugin* p, cabi::Id id, double value, char* out, uint32_t capacity)
            { return self (p).valueToText (id, value, out, capacity); },
            [] (const cabi::Plugin* p, cabi::Id id, const char* text, double* value) { return self (p).textToValue (id, text, value); },
            [] (const cabi::Plugin* p, const cabi::InputEvents* in, const cabi::OutputEvents* out) { self (p).flush (in, out); }
        };

        // The wrapper reports no note ports and no note names.
        static inline const cabi::PluginNotePorts notePorts {
            [] (const cabi::Plugin*, bool) { return 0u; },
            [] (const cabi::Plugin*, uint32_t, bool, cabi::NotePortInfo*) { return false; }
        };

        static inline const cabi::PluginNoteName noteName {
            [] (const cabi::Plugin*) { return 0u; },
            [] (const cabi::Plugin*, uint32_t, cabi::NoteName*) { return false; }
        };

        static inline const cabi::PluginTimerSupport timerSupport {
            [] (const cabi::Plugin* p, cabi::Id id) { if (id == self (p).timerId) self (p).onTimer(); }
        };

        // The host's ready flags are ignored; the framework's callback for the descriptor decides
        // what to read.
        static inline const cabi::PluginPosixFdSupport posixFdSupport {
            [] (const cabi::Plugin* p, int fd, uint32_t) { self (p).onFd (fd); }
        };

        // setScale is refused; sizes are converted with the primary display's own scale instead.
        // setTransient is refused, and the suggested title is ignored.
        static inline const cabi::PluginGui gui {
            [] (const cabi::Plugin*, const char* api, bool floating) { return isApiSupported (api, floating); },
            [] (const cabi::Plugin*, const char** api, bool* floating)
            {
                if (api == nullptr || floating == nullptr)
                    return false;
                *api = cabi::ids::windowApiX11;
                *floating = false;
                return true;
            },
            [] (const cabi::Plugin* p, const char* api, bool floating) { return self (p).guiCreate (api, floating); },
            [] (const cabi::Plugin* p) { self (p).guiDestroy(); },
            [] (const cabi::Plugin*, double) { return false; },
            [] (const cabi::Plugin* p, uint32_t* w, uint32_t* h) { return self (p).guiGetSize (w, h); },
            [] (const cabi::Plugin* p) { return self (p).guiCanResize(); },
            [] (const cabi::Plugin* p, cabi::GuiResizeHints* hints) { return self (p).guiGetResizeHints (hints); },
            [] (const cabi::Plugin* p, uint32_t* w, uint32_t* h) { return self (p).guiAdjustSize (w, h); },
            [] (const cabi::Plugin* p, uint32_t w, uint32_t h) { return self (p).guiSetSize (w, h); },
            [] (const cabi::Plugin* p, const cabi::Window* window) { return self (p).guiSetParent (window); },
            [] (const cabi::Plugin*, const cabi::Window*) { return false; },
            [] (const cabi::Plugin*, const char*) {},
            [] (const cabi::Plugin* p) { return self (p).guiShow(); },
            [] (const cabi::Plugin* p) { return self (p).guiHide(); }
        };
    };

    const void* Instance::extension (const char* id)
    {
        if (id == nullptr)
            return nullptr;

        // Matched by exact string. Both track-info spellings return the same table, and an unknown
        // or null id gives null.
        const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };
        using E = Extensions;

        if (is (cabi::ids::state))                                       return &E::state;
        if (is (cabi::ids::render))                                      return &E::render;
        if (is (cabi::ids::trackInfo) || is (cabi::ids::trackInfoDraft)) return &E::trackInfo;
        if (is (cabi::ids::latency))                                     return &E::latency;
        if (is (cabi::ids::audioPorts))                                  return &E::audioPorts;
        if (is (cabi::ids::params))                                      return &E::params;
        if (is (cabi::ids::notePorts))                                   return &E::notePorts;
        if (is (cabi::ids::noteName))                                    return &E::noteName;
        if (is (cabi::ids::timerSupport))                                return &E::timerSupport;
        if (is (cabi::ids::posixFdSupport))                              return &E::posixFdSupport;
        if (is (cabi::ids::gui))                                         return &E::gui;
        if (is (cabi::ids::tail))                                        return &E::tail;
        return nullptr;
    }

    //==============================================================================
    const cabi::PluginFactory factory {
        [] (const cabi::PluginFactory*) { return 1u; },
        [] (const cabi::PluginFactory*, uint32_t index) { return index == 0 ? &descriptor : nullptr; },
        [] (const cabi::PluginFactory*, const cabi::Host* host, const char* id) -> const cabi::Plugin*
        {
            // Refused when the id differs from the descriptor's or the host's major version is
            // below 1.
            if (host == nullptr || id == nullptr || std::strcmp (id, descriptor.id) != 0 || host->version.major < 1)
                return nullptr;
            return &(new Instance (host))->plugin;
        }
    };

    // Nothing is set up per library; each Instance does its own setup in init.
    bool entryInit (const char*) { return true; }
    void entryDeinit() {}

    const void* entryGetFactory (const char* id)
    {
        return id != nullptr && std::strcmp (id, cabi::ids::pluginFactory) == 0 ? &factory : nullptr;
    }
} // namespace

// The text is trimmed and a trailing label removed. A ranged parameter is then read with
// NumberText's normalisedValue. An unranged parameter reads its own whole numbers, and a discrete
// parameter matches its own step names. Anything else gives nullopt. For example, "-6dB" with
// label "dB" is read as "-6".
std::optional<double> valueForText (const juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    // The label valueToText appends may come back with the number, with or without its space.
    // White space is ASCII's alone, as the state's: the framework's trimming follows the locale.
    using quelm::NumberText;
    auto trimmed = NumberText::trimmed (text);
    // The label match is case-sensitive; what remains is trimmed again, so the space between
    // number and label may be present or not.
    if (const auto label = NumberText::trimmed (parameter.getLabel()); label.isNotEmpty() && trimmed.endsWith (label))
        trimmed = NumberText::trimmed (trimmed.dropLastCharacters (label.length()));

    // The framework's own reader takes nonsense as 0 and overflows on a long exponent. A ranged
    // parameter takes a number as the state's squeeze does.
    const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter);
    // When the ranged read fails, the text may still be one of a discrete parameter's step names
    // below.
    if (ranged != nullptr)
        if (const auto value = NumberText::normalisedValue (trimmed.toStdString(), ranged->getNormalisableRange()))
            return (double) *value;

    const auto number = NumberText::read (trimmed);
    if (ranged == nullptr && number.whole && ! std::isnan (number.value))
    {
        // A parameter without a range reads its own numbers, unless the reader must not see them.
        if (number.hugeExponent)
            return std::nullopt;
        const auto value = parameter.getValueForText (trimmed);
        // The parameter's own reader may give NaN, which becomes nullopt; otherwise the value is
        // clamped to 0..1.
        return std::isnan (value) ? std::nullopt : std::optional<double> (juce::jlimit (0.0f, 1.0f, value));
    }

    // A discrete parameter's own words (a choice's names, on and off) name its steps.
    if (! number.whole && parameter.isDiscrete() && parameter.getAllValueStrings().contains (trimmed))
        return (double) juce::jlimit (0.0f, 1.0f, parameter.getValueForText (trimmed));

    return std::nullopt;
}

// A null plugin gives null rather than being dereferenced.
juce::AudioProcessor* processorOf (const cabi::Plugin* plugin)
{
    return plugin != nullptr ? Instance::processorOf (*plugin) : nullptr;
}
} // namespace quelm::clapwrap

// The entry the host looks up by name in the loaded library. Default visibility keeps the symbol
// exported even when the rest of the library is built hidden.
extern "C" __attribute__ ((visibility ("default"))) const cabi::PluginEntry clap_entry {
    cabi::currentVersion,
    [] (const char* path) { return quelm::clapwrap::entryInit (path); },
    [] { quelm::clapwrap::entryDeinit(); },
    [] (const char* id) { return quelm::clapwrap::entryGetFactory (id); }
};
