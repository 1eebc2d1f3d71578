// The standalone program's application: the framework's own standalone window, settings file and
// audio set-up, and a quit on SIGTERM, SIGINT or SIGHUP that saves like closing the window does
// (a logout, a session manager's stop or a kill would otherwise lose the last changes). The
// settings file is opened so that nothing the user keeps there is lost or aborts the program.

#include "../processor/StateGuard.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace
{
class StandaloneApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override           { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override        { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override                 { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // Before the window shows: a signal sent as soon as it appears must already quit cleanly.
        quitSignals = std::make_unique<QuitSignals>();
        settings = openSettings();
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings.get(), false, juce::String(), nullptr,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts>());
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        if (settings != nullptr)
            settings->saveIfNeeded();
        settings = nullptr;

        // Only now: a further quit signal while the window closed and the settings were written
        // was absorbed, where the default action would have ended the program before it saved.
        quitSignals = nullptr;
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    static constexpr const char* stateKey = "filterState";

    /** The settings file, opened so that what the user keeps there survives. A symbolic link (a
        dotfiles set-up) is read and written at its target, so it stays a link; a dangling one is a
        first start whose save creates the target, as is an empty file. A file that is there but
        does not load is left as it is: the program starts on defaults and saves nothing over it. A saved state whose
        byte count the framework's decoder cannot size safely is dropped before it decodes it. */
    std::unique_ptr<juce::PropertiesFile> openSettings()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";

        const auto path = options.getDefaultFile();
        auto file = path;
        for (int hops = 0; hops < 40 && file.isSymbolicLink(); ++hops) // as many as the kernel follows
            file = file.getLinkedTarget();

        auto result = std::make_unique<juce::PropertiesFile> (file, options);

        // A link still unresolved is a loop, which the framework takes for a missing file. An
        // empty file (a save cut off by a full disk) holds nothing to keep: a first start.
        const bool empty = file.existsAsFile() && file.getSize() == 0;
        if ((! result->isValidFile() && ! empty) || file.isSymbolicLink())
        {
            std::cerr << getApplicationName() << ": cannot read " << path.getFullPathName()
                      << "; starting on defaults and not saving over it" << std::endl;
            options.doNotSave = true;
            return std::make_unique<juce::PropertiesFile> (file, options);
        }

        const auto state = result->getValue (stateKey);
        if (state.isNotEmpty() && ! quelm::stateguard::isSafeMemoryBlockText (state))
        {
            std::cerr << getApplicationName() << ": the saved state in " << path.getFullPathName()
                      << " cannot be used; starting on the default state" << std::endl;
            result->removeValue (stateKey);
        }

        return result;
    }

    /** Turns the quit signals into a quit request on the message thread: the handler only
        writes a byte to a pipe, which the message loop watches. */
    class QuitSignals
    {
    public:
        QuitSignals()
        {
            int fds[2];
            if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
                return;
            readEnd = fds[0];
            writeEnd = fds[1];

            juce::LinuxEventLoop::registerFdCallback (readEnd, [] (int fd)
            {
                char bytes[16];
                while (::read (fd, bytes, sizeof (bytes)) > 0) {}
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });

            struct sigaction action {};
            action.sa_handler = onSignal;
            sigemptyset (&action.sa_mask);
            action.sa_flags = SA_RESTART;
            for (auto sig : signals)
                ::sigaction (sig, &action, nullptr);
        }

        ~QuitSignals()
        {
            if (readEnd < 0)
                return;
            for (auto sig : signals)
                std::signal (sig, SIG_DFL);
            juce::LinuxEventLoop::unregisterFdCallback (readEnd);
            ::close (readEnd);
            ::close (writeEnd);
            writeEnd = -1;
        }

    private:
        static void onSignal (int)
        {
            const int savedErrno = errno;
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write (writeEnd, &byte, 1);
            errno = savedErrno;
        }

        static constexpr int signals[] { SIGTERM, SIGINT, SIGHUP };
        static inline volatile std::sig_atomic_t writeEnd = -1;
        int readEnd = -1;
    };

    std::unique_ptr<QuitSignals> quitSignals;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (StandaloneApp)
