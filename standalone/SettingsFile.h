#pragma once

#include "SettingsText.h"

#include <juce_events/juce_events.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelm
{
/** The standalone program's settings file, behind the PropertySet that the framework's standalone
    window reads and writes (its window position, audio set-up and the processor's state).

    The file is the framework's PropertiesFile XML, so files of earlier builds load as before and
    ours load in the framework's. What differs is how it is reached and written: the path is
    resolved as the kernel resolves it, only a regular file is read, the text is read strictly
    (never by the framework's reader) and a save replaces the file whole or not at all. The
    PropertySet holds the program's own settings; the others a file holds are kept here and
    written back into every save.

    A file that is there but cannot be used (not a regular file, unreadable, too large, not a
    settings file, or holding a state the processor refuses) is reported once on standard error,
    and the program runs on defaults without ever writing over it. A save writes only a text the
    next start takes: where settings the program does not know would make it too large, they are
    left out, and that is said once. */
class SettingsFile final : public juce::PropertySet,
                           private juce::Timer
{
public:
    /** Reads the settings at the path as named (links in it are followed when reading and saving,
        and stay links). As with the framework's PropertiesFile, a change is saved after the delay
        given, at once when it is 0, or only when asked when it is negative; and whatever is left
        unsaved when this is destroyed. */
    explicit SettingsFile (const juce::File& path, int millisecondsBeforeSaving = 3000);
    ~SettingsFile() override;

    /** False when the file was there but could not be used: it is then never written. */
    bool isUsable() const noexcept { return usable; }

    /** Saves if something changed since the last save; true when nothing is left unsaved. */
    bool saveIfNeeded();

    /** The values of a settings file's text when the program can use them as they are: the text
        read as settings, a state the processor takes (asked of a processor of its own, before the
        program's is made), and its own settings small enough that a save with the largest state
        the program may make still fits, so that a save never has to leave them out. */
    static std::optional<SettingsText::Values> usableValues (std::string_view text, juce::String* whyNot = nullptr);

private:
    void propertyChanged() override;
    void timerCallback() override;
    bool save();

    const juce::String shownPath;
    std::string target;
    SettingsText::Values asRead; // the file's settings, the ones the program does not know among them
    const int millisecondsBeforeSaving;
    bool usable = true;
    bool needsWriting = false;
    bool toldSaveFailed = false;
    bool toldNotFlushed = false;
    bool toldLeftOut = false;

    JUCE_DECLARE_NON_COPYABLE (SettingsFile)
};
} // namespace quelm
