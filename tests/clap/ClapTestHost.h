/*
 * A minimal CLAP host for tests: Library loads the plug-in file and finds its factory, Host fills
 * the host-side function tables and records what the plug-in asks of it, and Instance creates one
 * plug-in and drives activate, process and destroy. EventList, ChunkedWriter and ChunkedReader
 * supply the event lists and byte streams that the plug-in calls back into. Each C table carries a
 * pointer to the C++ object that owns it (ctx or hostData), and the captureless lambdas use it to
 * find their object, so these objects must stay where they were built. Host counters are updated
 * from inside plug-in calls and read afterwards by the tests. A Library must outlive every
 * Instance made from it, and a Host must outlive the Instance that holds a reference to it.
 */
#pragma once

// A small CLAP host for tests, on our own ABI declarations: it loads a built .clap file with
// dlopen, offers the host extensions the plug-in asks for, and runs a main-thread loop of timers
// and file descriptors the way a real host's reactor does.

#include "ClapAbi.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testhost
{

/** One loaded plug-in file: entry initialised on load, deinitialised and closed on destruction. */
class Library
{
public:
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than in the
    // middle of a test; RTLD_LOCAL keeps the plug-in's symbols out of the global namespace. A
    // failed load throws with the dlerror text.
    explicit Library (const std::string& path)
    {
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            throw std::runtime_error (dlerror());

        // Throws unless clap_entry is exported and its init accepts the file path.
        entry = static_cast<const cabi::PluginEntry*> (dlsym (handle, "clap_entry"));
        if (entry == nullptr || ! entry->init (path.c_str()))
            throw std::runtime_error ("no usable clap_entry");

        // The factory can be null; the entry test asserts that it is not.
        factory = static_cast<const cabi::PluginFactory*> (entry->getFactory (cabi::ids::pluginFactory));
    }

    // deinit runs before dlclose because the entry's code lives in the library being closed.
    ~Library()
    {
        entry->deinit();
        dlclose (handle);
    }

    // Plain dlsym on the loaded handle, giving null for any name the file does not export.
    void* symbol (const char* name) const { return dlsym (handle, name); }

    void* handle = nullptr;
    const cabi::PluginEntry* entry = nullptr;
    const cabi::PluginFactory* factory = nullptr;
};

//==============================================================================
/** Events of one type-erased list, kept as raw bytes so any event type fits. */
class EventList
{
public:
    // Captureless lambdas convert to the C function pointers, so each one gets its list back
    // through ctx. A copied or moved EventList would keep ctx pointing at the original.
    EventList()
    {
        in.ctx = this;
        in.size = [] (const cabi::InputEvents* l) { return (uint32_t) self (l->ctx).events.size(); };
        in.get = [] (const cabi::InputEvents* l, uint32_t i)
        {
            auto& list = self (l->ctx).events;
            // An index past the end gives null instead of reading out of range.
            return i < list.size() ? reinterpret_cast<const cabi::EventHeader*> (list[i].data()) : nullptr;
        };
        out.ctx = this;
        // Every pushed event is accepted and copied, so the list never reports that it is full.
        out.tryPush = [] (const cabi::OutputEvents* l, const cabi::EventHeader* e)
        {
            self (l->ctx).push (e);
            return true;
        };
    }

    // Copies exactly e->size bytes, so the header's size must cover the whole event struct, not
    // just the header.
    void push (const cabi::EventHeader* e)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*> (e);
        events.emplace_back (bytes, bytes + e->size);
    }

    void addParamValue (cabi::Id id, double value, uint32_t time)
    {
        cabi::EventParamValue e {};
        // The header is size, frame offset within the block, core event space, event type, and no
        // flags.
        e.header = { sizeof (e), time, cabi::coreEventSpace, cabi::eventParamValue, 0 };
        e.paramId = id;
        // With -1 for note id, port, channel and key, the value applies to the parameter as a
        // whole rather than to one note.
        e.noteId = -1;
        e.portIndex = e.channel = e.key = -1;
        e.value = value;
        push (&e.header);
    }

    // Reinterprets the stored bytes as a header; the caller checks the type before reading the
    // rest.
    const cabi::EventHeader& at (size_t i) const { return *reinterpret_cast<const cabi::EventHeader*> (events[i].data()); }
    size_t size() const { return events.size(); }
    void clear() { events.clear(); }

    cabi::InputEvents in {};
    cabi::OutputEvents out {};

private:
    static EventList& self (void* ctx) { return *static_cast<EventList*> (ctx); }
    std::vector<std::vector<uint8_t>> events;
};

//==============================================================================
/** The host side of one plug-in instance. */
class Host
{
public:
    // hostData points back at this Host, so the plug-in's callbacks find their Host through it and
    // a Host must not be moved once given out.
    Host()
    {
        host.version = cabi::currentVersion;
        host.hostData = this;
        host.name = "Quelm test host";
        host.vendor = "Marrowby";
        host.url = "";
        host.versionText = "1";
        // Answers only four extensions. Timers and fd support are withheld when offerEventLoop is
        // false, which lets a test stand in for a host with no event loop.
        host.getExtension = [] (const cabi::Host* h, const char* id) -> const void*
        {
            auto& s = self (h);
            if (std::strcmp (id, cabi::ids::params) == 0)         return &s.params;
            if (std::strcmp (id, cabi::ids::gui) == 0)            return &s.gui;
            if (std::strcmp (id, cabi::ids::timerSupport) == 0)   return s.offerEventLoop ? &s.timers : nullptr;
            if (std::strcmp (id, cabi::ids::posixFdSupport) == 0) return s.offerEventLoop ? &s.fds : nullptr;
            return nullptr;
        };
        // Restart, process and callback requests are accepted and do nothing.
        host.requestRestart = [] (const cabi::Host*) {};
        host.requestProcess = [] (const cabi::Host*) {};
        host.requestCallback = [] (const cabi::Host*) {};

        // Counts every rescan regardless of its flags; tests check that loading state triggers at
        // least one.
        params.rescan = [] (const cabi::Host* h, uint32_t) { ++self (h).rescans; };
        params.clear = [] (const cabi::Host*, cabi::Id, uint32_t) {};
        // Counts every flush request, and separately those made from a thread other than the one
        // that built the Host.
        params.requestFlush = [] (const cabi::Host* h)
        {
            auto& s = self (h);
            ++s.flushRequests;
            if (std::this_thread::get_id() != s.mainThread)
                ++s.flushRequestsOffMainThread;
        };

        gui.resizeHintsChanged = [] (const cabi::Host*) {};
        // Records each requested size in order and always accepts it.
        gui.requestResize = [] (const cabi::Host* h, uint32_t width, uint32_t height)
        {
            self (h).requestedSizes.emplace_back (width, height);
            return true;
        };
        gui.requestShow = [] (const cabi::Host*) { return true; };
        gui.requestHide = [] (const cabi::Host*) { return true; };
        gui.closed = [] (const cabi::Host*, bool) {};

        // Ids start at 1 and only ever increase, so an unregistered id is never handed out again.
        timers.registerTimer = [] (const cabi::Host* h, uint32_t period, cabi::Id* id)
        {
            auto& s = self (h);
            *id = s.nextTimerId++;
            s.timerPeriods[*id] = period;
            return true;
        };
        // Returns true only when the id was registered.
        timers.unregisterTimer = [] (const cabi::Host* h, cabi::Id id) { return self (h).timerPeriods.erase (id) == 1; };

        // emplace does not overwrite, so registering an fd that is already registered returns
        // false.
        fds.registerFd = [] (const cabi::Host* h, int fd, uint32_t flags) { return self (h).fdFlags.emplace (fd, flags).second; };
        fds.modifyFd = [] (const cabi::Host* h, int fd, uint32_t flags)
        {
            auto& s = self (h);
            if (s.fdFlags.count (fd) == 0)
                return false;
            s.fdFlags[fd] = flags;
            return true;
        };
        fds.unregisterFd = [] (const cabi::Host* h, int fd) { return self (h).fdFlags.erase (fd) == 1; };
    }

    /** Runs the main-thread loop for a while: ready file descriptors, then due timers. */
    void pump (const cabi::Plugin* plugin, std::chrono::milliseconds duration)
    {
        // Each pass polls the registered fds for up to 5 ms, reports the ready ones, and then
        // fires every timer once if a 16 ms tick is due.
        const auto* fdExt = static_cast<const cabi::PluginPosixFdSupport*> (plugin->getExtension (plugin, cabi::ids::posixFdSupport));
        const auto* timerExt = static_cast<const cabi::PluginTimerSupport*> (plugin->getExtension (plugin, cabi::ids::timerSupport));
        const auto end = std::chrono::steady_clock::now() + duration;
        auto nextTick = std::chrono::steady_clock::now();

        while (std::chrono::steady_clock::now() < end)
        {
            std::vector<pollfd> polled;
            for (auto [fd, flags] : fdFlags)
                polled.push_back ({ fd, (short) ((flags & cabi::fdRead) ? POLLIN : 0), 0 });

            // The 5 ms timeout keeps the loop checking timers; with no fds registered, poll simply
            // sleeps for that long.
            poll (polled.data(), polled.size(), 5);

            for (auto& p : polled)
                if ((p.revents & (POLLIN | POLLERR | POLLHUP)) != 0 && fdFlags.count (p.fd) != 0)
                {
                    ++fdCallbacks;
                    // A ready-to-read fd is reported as read; POLLERR or POLLHUP alone is reported
                    // as an error.
                    fdExt->onFd (plugin, p.fd, (p.revents & POLLIN) ? cabi::fdRead : cabi::fdError);
                }

            if (std::chrono::steady_clock::now() >= nextTick)
            {
                // Iterates over a copy, so an onTimer that registers or unregisters timers cannot
                // invalidate the loop.
                const auto ids = timerPeriods;
                for (auto [id, period] : ids)
                {
                    ++timerCallbacks;
                    timerExt->onTimer (plugin, id);
                }
                // Each timer fires on every 16 ms tick whatever its registered period. Because
                // nextTick advances from its own last value rather than from now, a loop that
                // falls behind fires on several passes in a row.
                nextTick += std::chrono::milliseconds (16);
            }
        }
    }

    cabi::Host host {};
    cabi::HostParams params {};
    cabi::HostGui gui {};
    cabi::HostTimerSupport timers {};
    cabi::HostPosixFdSupport fds {};

    bool offerEventLoop = true;
    // The thread that constructed the Host; flush requests from any other thread are counted as
    // off the main thread.
    std::thread::id mainThread = std::this_thread::get_id();
    int rescans = 0;
    int flushRequests = 0;
    int flushRequestsOffMainThread = 0;
    int fdCallbacks = 0;
    int timerCallbacks = 0;
    std::vector<std::pair<uint32_t, uint32_t>> requestedSizes;
    cabi::Id nextTimerId = 1;
    std::map<cabi::Id, uint32_t> timerPeriods;
    std::map<int, uint32_t> fdFlags;

private:
    static Host& self (const cabi::Host* h) { return *static_cast<Host*> (h->hostData); }
};

//==============================================================================
/** A created and initialised instance with typed access to its extensions. */
class Instance
{
public:
    Instance (const Library& lib, Host& h) : Instance (lib.factory, h) {}

    Instance (const cabi::PluginFactory* factory, Host& h) : host (h)
    {
        // Always creates the factory's first descriptor. If creation or init fails it throws, so
        // the destructor never runs on a null plugin.
        plugin = factory->createPlugin (factory, &h.host, factory->getPluginDescriptor (factory, 0)->id);
        if (plugin == nullptr || ! plugin->init (plugin))
            throw std::runtime_error ("plug-in did not initialise");
    }

    // Undoes whatever activate reached, in reverse order, before destroy.
    ~Instance()
    {
        if (processing)
            plugin->stopProcessing (plugin);
        if (active)
            plugin->deactivate (plugin);
        plugin->destroy (plugin);
    }

    // Null when the plug-in does not offer the id. params(), state() and gui() dereference the
    // result unchecked, so they require those extensions.
    template <typename T>
    const T* ext (const char* id) const { return static_cast<const T*> (plugin->getExtension (plugin, id)); }

    const cabi::PluginParams& params() const { return *ext<cabi::PluginParams> (cabi::ids::params); }
    const cabi::PluginState& state() const { return *ext<cabi::PluginState> (cabi::ids::state); }
    const cabi::PluginGui& gui() const { return *ext<cabi::PluginGui> (cabi::ids::gui); }

    // info is zero-initialised, so a failed getInfo yields id 0.
    cabi::Id paramId (uint32_t index = 0) const
    {
        cabi::ParamInfo info {};
        params().getInfo (plugin, index, &info);
        return info.id;
    }

    double paramValue (uint32_t index = 0) const
    {
        // -1 lies outside the parameter's 0..1 range, so a failed getValue is visible in any
        // comparison.
        double value = -1.0;
        params().getValue (plugin, paramId (index), &value);
        return value;
    }

    // Activates with a minimum of 1 frame. Processing starts only after a successful activation,
    // and true means both succeeded.
    bool activate (double rate, uint32_t maxFrames)
    {
        active = plugin->activate (plugin, rate, 1, maxFrames);
        processing = active && plugin->startProcessing (plugin);
        return processing;
    }

    void deactivate()
    {
        plugin->stopProcessing (plugin);
        plugin->deactivate (plugin);
        processing = active = false;
    }

    /** Processes one block of stereo audio, out of place, with optional transport and events. */
    int32_t process (const std::vector<float>& left, const std::vector<float>& right,
                     std::vector<float>& outLeft, std::vector<float>& outRight,
                     const cabi::EventTransport* transport = nullptr, EventList* inEvents = nullptr,
                     EventList* outEvents = nullptr)
    {
        const auto n = (uint32_t) left.size();
        // Copies the input, so the plug-in gets writable buffers that belong neither to the caller
        // nor to the outputs; processing is out of place.
        std::vector<float> inL (left), inR (right);
        outLeft.assign (n, 0.0f);
        outRight.assign (n, 0.0f);

        float* inPtrs[2] { inL.data(), inR.data() };
        float* outPtrs[2] { outLeft.data(), outRight.data() };
        // Fields are the 32-bit channel pointers, no 64-bit data, 2 channels, zero latency and no
        // constant-channel mask.
        cabi::AudioBuffer in { inPtrs, nullptr, 2, 0, 0 };
        cabi::AudioBuffer out { outPtrs, nullptr, 2, 0, 0 };

        // Empty lists stand in when the caller passes none, so the plug-in always gets valid
        // tables; its output events are discarded unless outEvents is given.
        EventList noEvents, ignoredOut;
        cabi::Process p {};
        p.steadyTime = steadyTime;
        p.framesCount = n;
        p.transport = transport;
        p.audioInputs = &in;
        p.audioOutputs = &out;
        p.audioInputsCount = 1;
        p.audioOutputsCount = 1;
        p.inEvents = inEvents != nullptr ? &inEvents->in : &noEvents.in;
        p.outEvents = outEvents != nullptr ? &outEvents->out : &ignoredOut.out;
        // Advances by the block's length, so consecutive calls form one contiguous timeline
        // starting at 0.
        steadyTime += n;
        return plugin->process (plugin, &p);
    }

    const cabi::Plugin* plugin = nullptr;
    Host& host;
    bool active = false;
    bool processing = false;
    int64_t steadyTime = 0;
};

//==============================================================================
/** Streams that move at most `chunk` bytes per call, as some hosts do. */
struct ChunkedWriter
{
    // Each write stores at most chunk bytes and reports how many it took. When failing is set,
    // every call returns -1 and stores nothing, but is still counted.
    explicit ChunkedWriter (uint64_t chunkSize) : chunk (chunkSize)
    {
        stream.ctx = this;
        stream.write = [] (const cabi::OutputStream* s, const void* buffer, uint64_t size) -> int64_t
        {
            auto& w = *static_cast<ChunkedWriter*> (s->ctx);
            ++w.calls;
            if (w.failing)
                return -1;
            const auto n = std::min (size, w.chunk);
            const auto* bytes = static_cast<const uint8_t*> (buffer);
            w.data.insert (w.data.end(), bytes, bytes + n);
            return (int64_t) n;
        };
    }

    cabi::OutputStream stream {};
    uint64_t chunk;
    bool failing = false;
    int calls = 0;
    std::vector<uint8_t> data;
};

// Each read returns the smallest of the request, chunk and what remains, and 0 at the end. For
// example, 10 bytes in chunks of 3 come back as 3, 3, 3, 1, then 0.
struct ChunkedReader
{
    ChunkedReader (std::vector<uint8_t> bytes, uint64_t chunkSize) : data (std::move (bytes)), chunk (chunkSize)
    {
        stream.ctx = this;
        stream.read = [] (const cabi::InputStream* s, void* buffer, uint64_t size) -> int64_t
        {
            auto& r = *static_cast<ChunkedReader*> (s->ctx);
            const auto n = std::min ({ size, r.chunk, (uint64_t) (r.data.size() - r.position) });
            if (n > 0)
                std::memcpy (buffer, r.data.data() + r.position, n);
            r.position += n;
            return (int64_t) n;
        };
    }

    cabi::InputStream stream {};
    std::vector<uint8_t> data;
    uint64_t chunk;
    size_t position = 0;
};

/** A playing (or stopped) transport at a position in seconds. */
inline cabi::EventTransport transportAt (double seconds, bool playing)
{
    // Tempo is fixed at 120 and the event sits at frame 0. The position is converted to the ABI's
    // fixed-point seconds and rounded to the nearest unit.
    cabi::EventTransport t {};
    t.header = { sizeof (t), 0, cabi::coreEventSpace, cabi::eventTransport, 0 };
    t.flags = cabi::transportHasSecondsTimeline | cabi::transportHasTempo | (playing ? cabi::transportIsPlaying : 0u);
    t.songPosSeconds = (int64_t) std::llround (seconds * (double) cabi::timeFactor);
    t.tempo = 120.0;
    return t;
}

} // namespace testhost
