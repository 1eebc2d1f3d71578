#include "SettingsFile.h"

#include "FileOnDisk.h"
#include "SettingsText.h"

#include <ctime>
#include <iostream>

namespace quelm
{
SettingsFile::SettingsFile (const juce::File& path, int delay)
    : shownPath (path.getFullPathName()), millisecondsBeforeSaving (delay)
{
    using Found = FileOnDisk::Found;
    auto found = FileOnDisk::find (shownPath.toStdString(), SettingsText::maxBytes);
    juce::String problem (found.problem);

    if (found.kind == Found::Kind::file)
    {
        if (auto values = SettingsText::read (found.bytes, &problem))
            getAllProperties() = *values;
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
    const auto saving = SettingsText::forSaving (getAllProperties(), &problem);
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
