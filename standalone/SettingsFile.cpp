#include "SettingsFile.h"

#include "FileOnDisk.h"

#include "processor/PluginProcessor.h"
#include "processor/StateGuard.h"

#include <ctime>
#include <iostream>

namespace quelm
{
namespace
{
    juce::String fromUtf8 (const std::string& text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }

    /** The length of the largest state's memory-block text, as the framework's holder writes it:
        the byte count, a dot, and six bits a character. */
    size_t largestStateTextLength()
    {
        constexpr auto bytes = (int64_t) stateguard::maxStateBytes;
        return (size_t) juce::String (bytes).length() + 1 + (size_t) ((bytes * 8 + 5) / 6);
    }

    /** True when the program's processor takes the saved state (the framework's standalone holder
        decodes the text and hands the bytes to the processor). */
    bool processorTakesState (const juce::String& text)
    {
        if (text.isEmpty())
            return true; // no state: the program starts on the default one

        // The framework's decoder sizes its buffer from the byte count alone: check it first.
        if (! stateguard::isSafeMemoryBlockText (text))
            return false;

        juce::MemoryBlock bytes;
        if (! bytes.fromBase64Encoding (text))
            return false;
        if (bytes.getSize() == 0)
            return true; // nothing the holder would load

        QuelmProcessor probe;
        return probe.loadState (bytes.getData(), (int) bytes.getSize());
    }

    /** The settings as a save writes them: those read from the file in the file's order, each
        with its value now (one of the program's own that was removed since is left out, one it
        does not know keeps the value read), then those set since in the order they were set. */
    SettingsText::Values inSavingOrder (const juce::StringPairArray& properties, const SettingsText::Values& asRead)
    {
        const auto& keys = properties.getAllKeys();
        std::vector<bool> written ((size_t) keys.size());
        SettingsText::Values values;
        values.pairs.reserve (asRead.pairs.size() + (size_t) keys.size());
        for (const auto& [key, value] : asRead.pairs)
        {
            if (const int i = keys.indexOf (fromUtf8 (key)); i >= 0)
            {
                values.pairs.emplace_back (key, properties.getAllValues()[i].toStdString());
                written[(size_t) i] = true;
            }
            else if (! SettingsText::isOwnSetting (key))
            {
                values.pairs.emplace_back (key, value);
            }
        }

        for (int i = 0; i < keys.size(); ++i)
            if (! written[(size_t) i])
                values.pairs.emplace_back (keys[i].toStdString(), properties.getAllValues()[i].toStdString());
        return values;
    }
} // namespace

std::optional<SettingsText::Values> SettingsFile::usableValues (std::string_view text, juce::String* whyNot)
{
    const auto refuse = [whyNot] (const juce::String& why) -> std::optional<SettingsText::Values>
    {
        if (whyNot != nullptr)
            *whyNot = why;
        return std::nullopt;
    };

    auto values = SettingsText::read (text, whyNot);
    if (! values)
        return std::nullopt;

    const auto* state = values->find (SettingsText::stateKey);
    if (! processorTakesState (state != nullptr ? fromUtf8 (*state) : juce::String()))
        return refuse ("its saved state cannot be loaded");

    // A save leaves out settings the program does not know where they make it too large: its own
    // must fit by themselves, as they are and with the largest state the program may save.
    // (A state's text is written as it is: an empty one and its length make the largest's size.)
    auto own = SettingsText::ownSettingsOf (*values);
    const bool fitAsTheyAre = SettingsText::write (own, SettingsText::maxBytes).has_value();
    own.set (SettingsText::stateKey, {});
    if (! fitAsTheyAre || ! SettingsText::write (own, SettingsText::maxBytes - largestStateTextLength()))
        return refuse ("the program's own settings in it would save larger than " + juce::String ((int) (SettingsText::maxBytes >> 20)) + " MiB");

    return values;
}

SettingsFile::SettingsFile (const juce::File& path, int delay)
    : shownPath (path.getFullPathName()), millisecondsBeforeSaving (delay)
{
    using Found = FileOnDisk::Found;
    auto found = FileOnDisk::find (shownPath.toStdString(), SettingsText::maxBytes);
    juce::String problem (found.problem);

    if (found.kind == Found::Kind::file)
    {
        if (auto values = usableValues (found.bytes, &problem))
        {
            // The framework's window reads and writes the program's own settings alone; the
            // others stay here, in the file's order, and go into every save as they were read.
            for (const auto& [key, value] : values->pairs)
                if (SettingsText::isOwnSetting (key))
                    getAllProperties().set (fromUtf8 (key), fromUtf8 (value));
            asRead = std::move (*values);
        }
        else
            found.kind = Found::Kind::unusable;
    }

    if (found.kind == Found::Kind::unusable)
    {
        usable = false;
        std::cerr << "Quelm: cannot use the settings file " << shownPath << " (" << problem
                  << "); starting on defaults and leaving the file as it is" << std::endl;
        return;
    }
    target = found.target;

    // Saves a crash cut short; a younger one may be another running instance's.
    FileOnDisk::removeLeftoverSaves (target, std::time (nullptr), 10 * 60);
}

SettingsFile::~SettingsFile()
{
    stopTimer();
    saveIfNeeded();
}

bool SettingsFile::saveIfNeeded()
{
    const juce::ScopedLock sl (getLock());
    return ! needsWriting || save();
}

bool SettingsFile::save()
{
    const juce::ScopedLock sl (getLock());
    stopTimer();

    if (! usable)
        return false;

    // Only a text the next start takes is written: settings the program does not know are left
    // out where they make it too large, and a value set while running that the file cannot carry
    // (a control character, say) keeps the old file instead.
    juce::String problem;
    const auto saving = SettingsText::forSaving (inSavingOrder (getAllProperties(), asRead), &problem);
    if (saving)
    {
        const auto replaced = FileOnDisk::replaceWhole (target, std::string_view (saving->text));
        problem = replaced.problem;
        if (replaced.outcome != FileOnDisk::Replaced::Outcome::leftAsItWas)
        {
            // Saved; said once, as every later save would fail the same way.
            if (replaced.outcome == FileOnDisk::Replaced::Outcome::replacedNotFlushed && ! toldNotFlushed)
            {
                toldNotFlushed = true;
                std::cerr << "Quelm: saved the settings file " << shownPath << ", but it may not survive a power loss ("
                          << problem << ")" << std::endl;
            }
            if (saving->leftOut > 0 && ! toldLeftOut)
            {
                toldLeftOut = true;
                std::cerr << "Quelm: saved the settings file " << shownPath << " without the " << saving->leftOut
                          << " settings Quelm does not know, as with them the next start could not read it" << std::endl;
            }
            needsWriting = false;
            return true;
        }
    }

    if (! toldSaveFailed)
    {
        toldSaveFailed = true;
        std::cerr << "Quelm: cannot save the settings file " << shownPath << " (" << problem
                  << "); it is left as it was" << std::endl;
    }
    return false;
}

void SettingsFile::propertyChanged()
{
    // As the framework's PropertiesFile: a delay, at once, or (below zero) only when asked.
    needsWriting = true;
    if (millisecondsBeforeSaving > 0)
        startTimer (millisecondsBeforeSaving);
    else if (millisecondsBeforeSaving == 0)
        saveIfNeeded();
}

void SettingsFile::timerCallback()
{
    saveIfNeeded();
}
} // namespace quelm
