#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quelm
{
/** The standalone program's settings file, behind the PropertySet that the framework's standalone
    window reads and writes (its window position, audio set-up and the processor's state).

    The file is the framework's PropertiesFile XML, so files of earlier builds load as before and
    ours load in the framework's. What differs is how it is reached and written: the path is
    resolved as the kernel resolves it, only a regular file is read, the text is read strictly
    (never by the framework's reader) and a save replaces the file whole or not at all.

    A file that is there but cannot be used (not a regular file, unreadable, too large, not a
    settings file, or holding a state the processor refuses) is reported once on standard error,
    and the program runs on defaults without ever writing over it. */
class SettingsFile final : public juce::PropertySet,
                           private juce::Timer
{
public:
    /** The steps of a save that the file system can fail, replaceable in tests. */
    struct SaveSteps
    {
        std::function<ssize_t (int fd, const void* data, size_t size)> write;
        std::function<int (int fd)> fsync;
        std::function<int (const char* from, const char* to)> rename;

        static SaveSteps real();
    };

    /** Reads the settings at the path as named (links in it are followed when reading and saving,
        and stay links). As with the framework's PropertiesFile, a change is saved after the delay
        given, at once when it is 0, or only when asked when it is negative; and whatever is left
        unsaved when this is destroyed. */
    explicit SettingsFile (const juce::File& path, int millisecondsBeforeSaving = 3000,
                           SaveSteps steps = SaveSteps::real());
    ~SettingsFile() override;

    /** False when the file was there but could not be used: it is then never written. */
    bool isUsable() const noexcept { return usable; }

    /** Saves if something changed since the last save; true when nothing is left unsaved. */
    bool saveIfNeeded();

    /** The settings as text: the framework's PropertiesFile XML. */
    struct Text
    {
        /** The values a settings text holds, or nothing when the program cannot use it as it is. */
        static std::optional<juce::StringPairArray> read (std::string_view utf8, juce::String* whyNot = nullptr);

        /** The text the framework's PropertiesFile would write for these values. */
        static std::string write (const juce::StringPairArray& values);
    };

    /** Replaces the file at target (a path with no links in it) with the bytes, whole or not at
        all: the bytes go to a new file in the same folder, which is flushed to the disk and then
        renamed over the target. On failure the target is left as it was and no new file remains. */
    static bool replaceWhole (const std::string& target, std::string_view bytes, juce::String& whyNot,
                              const SaveSteps& steps = SaveSteps::real());

private:
    void propertyChanged() override;
    void timerCallback() override;
    bool save();

    const juce::String shownPath;
    std::string target;
    const int millisecondsBeforeSaving;
    const SaveSteps steps;
    bool usable = true;
    bool needsWriting = false;
    bool toldSaveFailed = false;

    JUCE_DECLARE_NON_COPYABLE (SettingsFile)
};
} // namespace quelm
