/*
 * Declares, as plain C structs, enums and tables of function pointers, what a plug-in library and
 * its host pass to each other across the shared-library boundary. The host reaches the plug-in
 * through PluginEntry, then PluginFactory, then Plugin, and the plug-in calls back through Host.
 * Optional features are further tables that either side asks the other for by string through
 * getExtension; a null answer means the other side lacks that feature. Events travel as an
 * EventHeader followed by a payload, and the header's size and type tell a reader which struct to
 * cast to. The static_asserts at the end pin sizes and offsets, so changing a field's type or
 * order fails to compile instead of misreading memory the host shares.
 */
#pragma once

// Our own declarations of the part of the CLAP 1.2 binary interface that Quelm's wrapper and its
// test host use. Layouts, field order and identifier strings follow the published ABI exactly
// (hosts load this file), so nothing here may be reordered. On Linux the ABI uses the default C
// calling convention.

#include <cstddef>
#include <cstdint>

namespace cabi
{
// Gives the function-pointer types declared inside C language linkage. The structs are
// standard-layout aggregates, so their layout follows the C rules the asserts below check.
extern "C"
{

// The wrapper's factory rejects a host whose major is below 1 and does not look at minor or
// revision.
struct Version
{
    uint32_t major, minor, revision;
};

// Stamped into both the plug-in descriptor and the exported entry.
inline constexpr Version currentVersion { 1, 2, 1 };

using Id = uint32_t;
// Sentinel for "no id": parameter hashes that land on it are moved to 0, and an unregistered timer
// keeps it.
inline constexpr Id invalidId = 0xffffffffu;

// Fixed capacities, in bytes, of the char arrays below. Text is copied into them truncated, with
// room kept for the terminating null.
inline constexpr std::size_t nameSize = 256;
inline constexpr std::size_t pathSize = 1024;

// Fixed-point beats and seconds: value * 2^31.
inline constexpr int64_t timeFactor = int64_t (1) << 31;

struct Host;
struct Plugin;

//==============================================================================
struct EventHeader
{
    // Byte size of the whole event, header included. A reader checks it against the payload
    // struct's size before casting, as the wrapper's handleEvent does.
    uint32_t size;
    uint32_t time;     // sample offset within the block
    // Events from any other space are skipped by the wrapper, whatever their type.
    uint16_t spaceId;  // 0 is the core event space
    uint16_t type;
    // Holds EventFlags bits. The wrapper writes 0 for the events it sends.
    uint32_t flags;
};

inline constexpr uint16_t coreEventSpace = 0;

// The values must equal the ABI's numbers, because header.type is compared against them directly.
enum EventType : uint16_t
{
    eventParamValue = 5,
    eventParamMod = 6,
    eventParamGestureBegin = 7,
    eventParamGestureEnd = 8,
    eventTransport = 9,
};

enum EventFlags : uint32_t
{
    eventIsLive = 1u << 0,
    eventDontRecord = 1u << 1,
};

// A parameter change. The wrapper sends and reads value as a normalised 0..1 number.
struct EventParamValue
{
    EventHeader header;
    Id paramId;
    // The wrapper puts the parameter's own pointer here. On input it accepts either null or that
    // same pointer.
    void* cookie;
    int32_t noteId;
    // The wrapper sets all three to -1, as it does noteId, for a change that applies to the whole
    // parameter.
    int16_t portIndex, channel, key;
    double value;
};

// Only a header and an id, so sizeof is 20: every member is 4-byte aligned and there is no tail
// padding.
struct EventParamGesture
{
    EventHeader header;
    Id paramId;
};

// Each bit says whether the matching EventTransport fields hold data. The wrapper's play head
// reads a field only when its bit is set.
enum TransportFlags : uint32_t
{
    transportHasTempo = 1u << 0,
    transportHasBeatsTimeline = 1u << 1,
    transportHasSecondsTimeline = 1u << 2,
    transportHasTimeSignature = 1u << 3,
    transportIsPlaying = 1u << 4,
    transportIsRecording = 1u << 5,
    transportIsLoopActive = 1u << 6,
    transportIsWithinPreRoll = 1u << 7,
};

// Positions in beats and seconds are fixed point; divide by timeFactor to get them as numbers. For
// example, 3221225472 is 1.5.
struct EventTransport
{
    EventHeader header;
    // TransportFlags, separate from header.flags.
    uint32_t flags;
    int64_t songPosBeats;
    int64_t songPosSeconds;
    // Beats per minute. The play head uses it to advance the beat position within the block.
    double tempo;
    double tempoInc;
    int64_t loopStartBeats, loopEndBeats;
    int64_t loopStartSeconds, loopEndSeconds;
    // The start of the current bar, in fixed-point beats.
    int64_t barStart;
    int32_t barNumber;
    uint16_t tsigNum, tsigDenom;
};

// Read-only view of the host's events: indices 0 to size-1. get may return null, and the wrapper
// then skips that index.
struct InputEvents
{
    void* ctx;
    uint32_t (*size) (const InputEvents*);
    const EventHeader* (*get) (const InputEvents*, uint32_t index);
};

// tryPush hands one event to the host and returns whether it was taken.
struct OutputEvents
{
    void* ctx;
    bool (*tryPush) (const OutputEvents*, const EventHeader*);
};

//==============================================================================
struct AudioBuffer
{
    // One pointer per channel for 32-bit samples and one for 64-bit samples. The wrapper uses only
    // data32.
    float** data32;
    double** data64;
    uint32_t channelCount;
    uint32_t latency;
    uint64_t constantMask;
};

// The wrapper returns only processError or processContinue.
enum ProcessStatus : int32_t
{
    processError = 0,
    processContinue = 1,
    processContinueIfNotQuiet = 2,
    processTail = 3,
    processSleep = 4,
};

// One block handed to process. transport may be null, and the wrapper then reports no position.
struct Process
{
    int64_t steadyTime;
    uint32_t framesCount;
    const EventTransport* transport;
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    uint32_t audioInputsCount;
    uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

//==============================================================================
struct Host
{
    // The host's side. hostData belongs to the host, and the plug-in passes the Host pointer back
    // into every callback.
    Version version;
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* versionText;
    // Returns null for an id the host does not know. The pointer itself may also be null, which
    // the wrapper checks before calling.
    const void* (*getExtension) (const Host*, const char* id);
    void (*requestRestart) (const Host*);
    void (*requestProcess) (const Host*);
    // Asks the host to call Plugin::onMainThread later on its main thread.
    void (*requestCallback) (const Host*);
};

struct PluginDescriptor
{
    Version version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* versionText;
    const char* description;
    // features must end with a null pointer so the host knows where to stop reading.
    const char* const* features; // null-terminated
};

// The plug-in's side. pluginData is the plug-in's own pointer: the wrapper stores its Instance
// there, and every function recovers the Instance from it.
struct Plugin
{
    const PluginDescriptor* desc;
    void* pluginData;
    bool (*init) (const Plugin*);
    void (*destroy) (const Plugin*);
    bool (*activate) (const Plugin*, double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void (*deactivate) (const Plugin*);
    bool (*startProcessing) (const Plugin*);
    void (*stopProcessing) (const Plugin*);
    void (*reset) (const Plugin*);
    // Returns a ProcessStatus value as a plain int32_t.
    int32_t (*process) (const Plugin*, const Process*);
    const void* (*getExtension) (const Plugin*, const char* id);
    void (*onMainThread) (const Plugin*);
};

// Lists the descriptors and makes a Plugin for one of them by its id string.
struct PluginFactory
{
    uint32_t (*getPluginCount) (const PluginFactory*);
    const PluginDescriptor* (*getPluginDescriptor) (const PluginFactory*, uint32_t index);
    const Plugin* (*createPlugin) (const PluginFactory*, const Host*, const char* pluginId);
};

// The struct the library exports. A host calls init, then getFactory with the factory id, and
// calls deinit before unloading.
struct PluginEntry
{
    Version version;
    bool (*init) (const char* pluginPath);
    void (*deinit)();
    const void* (*getFactory) (const char* factoryId);
};

//==============================================================================
struct InputStream
{
    void* ctx;
    // A read may return fewer bytes than asked, so callers loop until it returns 0.
    int64_t (*read) (const InputStream*, void* buffer, uint64_t size); // 0 at the end, -1 on error
};

struct OutputStream
{
    void* ctx;
    // A write may take fewer bytes than offered, so callers loop over the remainder.
    int64_t (*write) (const OutputStream*, const void* buffer, uint64_t size); // -1 on error
};

struct PluginState
{
    bool (*save) (const Plugin*, const OutputStream*);
    bool (*load) (const Plugin*, const InputStream*);
};

// The wrapper maps renderOffline to non-realtime processing and renderRealtime to realtime
// processing.
enum RenderMode : int32_t
{
    renderRealtime = 0,
    renderOffline = 1,
};

struct PluginRender
{
    bool (*hasHardRealtimeRequirement) (const Plugin*);
    bool (*set) (const Plugin*, int32_t mode);
};

struct Color
{
    // The alpha channel comes first, as the ABI orders it.
    uint8_t alpha, red, green, blue;
};

struct TrackInfo
{
    uint64_t flags;
    char name[nameSize];
    Color color;
    int32_t audioChannelCount;
    const char* audioPortType;
};

struct PluginTrackInfo
{
    void (*changed) (const Plugin*);
};

struct PluginLatency
{
    // Latency, in samples, that the plug-in adds.
    uint32_t (*get) (const Plugin*);
};

struct PluginTail
{
    // Tail length in samples. The wrapper caps it at INT32_MAX.
    uint32_t (*get) (const Plugin*);
};

// Only audioPortIsMain is set by the wrapper.
enum AudioPortFlags : uint32_t
{
    audioPortIsMain = 1u << 0,
    audioPortSupports64Bits = 1u << 1,
    audioPortPrefers64Bits = 1u << 2,
    audioPortRequiresCommonSampleSize = 1u << 3,
};

struct AudioPortInfo
{
    Id id;
    char name[nameSize];
    uint32_t flags;
    uint32_t channelCount;
    const char* portType;
    // The id of the port on the other side that may share this port's buffers. The wrapper gives 0
    // on both sides and processes in place.
    Id inPlacePair;
};

struct PluginAudioPorts
{
    uint32_t (*count) (const Plugin*, bool isInput);
    bool (*get) (const Plugin*, uint32_t index, bool isInput, AudioPortInfo* info);
};

// The bit positions are not contiguous; each must equal the ABI's bit.
enum ParamInfoFlags : uint32_t
{
    paramIsStepped = 1u << 0,
    paramIsHidden = 1u << 2,
    paramIsReadonly = 1u << 3,
    paramIsBypass = 1u << 4,
    paramIsAutomatable = 1u << 5,
    paramIsModulatable = 1u << 10,
    paramRequiresProcess = 1u << 15,
};

// Sizes 1320 bytes: name starts at 16 because the pointer cookie, at 8, follows id and flags.
struct ParamInfo
{
    Id id;
    uint32_t flags;
    void* cookie;
    char name[nameSize];
    char module[pathSize];
    double minValue;
    double maxValue;
    double defaultValue;
};

struct PluginParams
{
    uint32_t (*count) (const Plugin*);
    bool (*getInfo) (const Plugin*, uint32_t index, ParamInfo* info);
    bool (*getValue) (const Plugin*, Id paramId, double* value);
    bool (*valueToText) (const Plugin*, Id paramId, double value, char* out, uint32_t capacity);
    bool (*textToValue) (const Plugin*, Id paramId, const char* text, double* value);
    // Lets a host pass parameter events in and receive the plug-in's own events out while no
    // process call is running.
    void (*flush) (const Plugin*, const InputEvents* in, const OutputEvents* out);
};

enum ParamRescanFlags : uint32_t
{
    paramRescanValues = 1u << 0,
    paramRescanText = 1u << 1,
    paramRescanInfo = 1u << 2,
    paramRescanAll = 1u << 3,
};

struct HostParams
{
    // Takes ParamRescanFlags. The wrapper sends paramRescanValues after it loads a state.
    void (*rescan) (const Host*, uint32_t flags);
    void (*clear) (const Host*, Id paramId, uint32_t flags);
    // Asks the host to call the plug-in's flush.
    void (*requestFlush) (const Host*);
};

struct NotePortInfo
{
    Id id;
    uint32_t supportedDialects;
    uint32_t preferredDialect;
    char name[nameSize];
};

// The wrapper reports no note ports.
struct PluginNotePorts
{
    uint32_t (*count) (const Plugin*, bool isInput);
    bool (*get) (const Plugin*, uint32_t index, bool isInput, NotePortInfo* info);
};

struct NoteName
{
    char name[nameSize];
    int16_t port, key, channel;
};

struct PluginNoteName
{
    uint32_t (*count) (const Plugin*);
    bool (*get) (const Plugin*, uint32_t index, NoteName* name);
};

struct PluginTimerSupport
{
    // Receives the id that registerTimer wrote out.
    void (*onTimer) (const Plugin*, Id timerId);
};

struct HostTimerSupport
{
    // periodMs is the interval between timer calls. On success the new id is written to timerId.
    bool (*registerTimer) (const Host*, uint32_t periodMs, Id* timerId);
    bool (*unregisterTimer) (const Host*, Id timerId);
};

enum PosixFdFlags : uint32_t
{
    // The wrapper registers its descriptors for reading only.
    fdRead = 1u << 0,
    fdWrite = 1u << 1,
    fdError = 1u << 2,
};

struct PluginPosixFdSupport
{
    void (*onFd) (const Plugin*, int fd, uint32_t flags);
};

struct HostPosixFdSupport
{
    bool (*registerFd) (const Host*, int fd, uint32_t flags);
    bool (*modifyFd) (const Host*, int fd, uint32_t flags);
    bool (*unregisterFd) (const Host*, int fd);
};

// api names which union member is valid. For X11 it is the window id, an unsigned long, so the
// struct is one pointer plus an 8-byte union, 16 bytes in all.
struct Window
{
    const char* api;
    union
    {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

// The aspect ratio is given as two integers, width to height. The three bools pad to 4 bytes, so
// the struct is 12 bytes.
struct GuiResizeHints
{
    bool canResizeHorizontally;
    bool canResizeVertically;
    bool preserveAspectRatio;
    uint32_t aspectRatioWidth;
    uint32_t aspectRatioHeight;
};

struct PluginGui
{
    // isFloating asks whether the editor would be a separate top-level window rather than embedded
    // in a host window.
    bool (*isApiSupported) (const Plugin*, const char* api, bool isFloating);
    bool (*getPreferredApi) (const Plugin*, const char** api, bool* isFloating);
    bool (*create) (const Plugin*, const char* api, bool isFloating);
    void (*destroy) (const Plugin*);
    bool (*setScale) (const Plugin*, double scale);
    bool (*getSize) (const Plugin*, uint32_t* width, uint32_t* height);
    bool (*canResize) (const Plugin*);
    bool (*getResizeHints) (const Plugin*, GuiResizeHints* hints);
    bool (*adjustSize) (const Plugin*, uint32_t* width, uint32_t* height);
    bool (*setSize) (const Plugin*, uint32_t width, uint32_t height);
    bool (*setParent) (const Plugin*, const Window* window);
    bool (*setTransient) (const Plugin*, const Window* window);
    void (*suggestTitle) (const Plugin*, const char* title);
    bool (*show) (const Plugin*);
    bool (*hide) (const Plugin*);
};

// The plug-in's calls to the host about its editor window. The wrapper uses only requestResize.
struct HostGui
{
    void (*resizeHintsChanged) (const Host*);
    bool (*requestResize) (const Host*, uint32_t width, uint32_t height);
    bool (*requestShow) (const Host*);
    bool (*requestHide) (const Host*);
    void (*closed) (const Host*, bool wasDestroyed);
};

} // extern "C"

//==============================================================================
// Identifier strings.
namespace ids
{
    // Compared with strcmp, so each must match the ABI's spelling exactly. Two spellings of
    // track-info are kept, and both lead to the same table.
    inline constexpr const char* pluginFactory = "clap.plugin-factory";
    inline constexpr const char* state = "clap.state";
    inline constexpr const char* render = "clap.render";
    inline constexpr const char* trackInfo = "clap.track-info/1";
    inline constexpr const char* trackInfoDraft = "clap.track-info.draft/1";
    inline constexpr const char* latency = "clap.latency";
    inline constexpr const char* audioPorts = "clap.audio-ports";
    inline constexpr const char* params = "clap.params";
    inline constexpr const char* notePorts = "clap.note-ports";
    inline constexpr const char* noteName = "clap.note-name";
    inline constexpr const char* timerSupport = "clap.timer-support";
    inline constexpr const char* posixFdSupport = "clap.posix-fd-support";
    inline constexpr const char* gui = "clap.gui";
    inline constexpr const char* tail = "clap.tail";

    // The same text serves two roles: an audio port's type and a descriptor feature.
    inline constexpr const char* portStereo = "stereo";
    inline constexpr const char* windowApiX11 = "x11";
    inline constexpr const char* featureAudioEffect = "audio-effect";
    inline constexpr const char* featureStereo = "stereo";
}

//==============================================================================
// Layouts of the x86-64 System V ABI, as the published headers produce them.
static_assert (sizeof (Version) == 12);
static_assert (sizeof (EventHeader) == 16);
// paramId is 4 bytes at 16, so cookie is padded up to the next 8-byte boundary, 24.
static_assert (offsetof (EventParamValue, paramId) == 16 && offsetof (EventParamValue, cookie) == 24);
// noteId is at 32, and the three int16 fields are at 36, 38 and 40, so value is aligned up to 48.
static_assert (offsetof (EventParamValue, noteId) == 32 && offsetof (EventParamValue, value) == 48);
static_assert (sizeof (EventParamValue) == 56);
static_assert (sizeof (EventParamGesture) == 20);
static_assert (offsetof (EventTransport, flags) == 16 && offsetof (EventTransport, songPosBeats) == 24);
// The layout runs songPosBeats 24, songPosSeconds 32, tempo 40, tempoInc 48, the four loop fields
// 56 to 80, barStart 88, then barNumber 96 and the two uint16 fields at 100 and 102.
static_assert (offsetof (EventTransport, songPosSeconds) == 32 && offsetof (EventTransport, barNumber) == 96);
static_assert (sizeof (EventTransport) == 104);
static_assert (sizeof (AudioBuffer) == 32);
// steadyTime is at 0 and framesCount at 8, then padding, so the pointers start at 16. The two
// counts sit at 40 and 44, and inEvents lands at 48.
static_assert (sizeof (Process) == 64 && offsetof (Process, inEvents) == 48);
// The 12-byte version pads to 16, five data pointers follow, and getExtension is the sixth
// pointer, at 56.
static_assert (sizeof (Host) == 88 && offsetof (Host, getExtension) == 56);
static_assert (sizeof (PluginDescriptor) == 88 && offsetof (PluginDescriptor, id) == 16);
// desc and pluginData are followed by function pointers: process is the eighth, at 72, and 12
// pointers make 96 bytes.
static_assert (sizeof (Plugin) == 96 && offsetof (Plugin, process) == 72);
static_assert (sizeof (PluginEntry) == 40 && offsetof (PluginEntry, init) == 16);
static_assert (sizeof (TrackInfo) == 280);
// The 4-byte id is followed by the 256-byte name, flags at 260, channelCount at 264, portType
// aligned to 272, and inPlacePair at 280, padded out to 288.
static_assert (sizeof (AudioPortInfo) == 288 && offsetof (AudioPortInfo, portType) == 272);
// id 4, flags 4, cookie 8, name 256 and module 1024 bring the doubles to 1296, and three of them
// end at 1320.
static_assert (sizeof (ParamInfo) == 1320 && offsetof (ParamInfo, name) == 16 && offsetof (ParamInfo, minValue) == 1296);
static_assert (sizeof (NotePortInfo) == 268);
// 256 bytes of name plus three int16, with 2-byte alignment, so there is no padding.
static_assert (sizeof (NoteName) == 262);
static_assert (sizeof (Window) == 16);
static_assert (sizeof (GuiResizeHints) == 12);
static_assert (sizeof (PluginGui) == 15 * sizeof (void*));
} // namespace cabi
