// The standalone program's application: the framework's own standalone window and audio set-up,
// our own settings file (SettingsFile.h), and a quit on SIGTERM, SIGINT or SIGHUP that saves like
// closing the window does (a logout, a session manager's stop or a kill would otherwise lose the
// last changes).

#include "FileOnDisk.h"
#include "SettingsFile.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <fcntl.h>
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
        // First: from here until the message loop runs, a quit signal ends the program at once
        // (nothing is loaded that a save could keep), whatever the loading below is doing.
        quitSignals = std::make_unique<QuitSignals>();

        // Past a file-size limit (ulimit -f) a write then fails with EFBIG, and the save says so
        // and leaves the old file, rather than the signal's default action ending the program
        // mid-save. A handler that does nothing, not SIG_IGN: a program started from here (the
        // browser of the About link) gets the default action back, where an ignored signal would
        // stay ignored. One ignored as this program was started stays so.
        struct sigaction fileSizeLimit {};
        if (::sigaction (SIGXFSZ, nullptr, &fileSizeLimit) == 0 && fileSizeLimit.sa_handler != SIG_IGN)
        {
            fileSizeLimit.sa_handler = [] (int) {};
            sigemptyset (&fileSizeLimit.sa_mask);
            fileSizeLimit.sa_flags = SA_RESTART;
            ::sigaction (SIGXFSZ, &fileSizeLimit, nullptr);
        }

        settings = std::make_unique<quelm::SettingsFile> (settingsPath());
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings.get(), false, juce::String(), nullptr,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts>());

        // The window shows from the loop's first message, once a quit signal is answered by the
        // loop: a signal sent as soon as the window appears then saves and quits.
        juce::MessageManager::callAsync ([this]
        {
            quitSignals->loopRuns();
            if (mainWindow != nullptr)
                mainWindow->setVisible (true);
        });
    }

    void shutdown() override
    {
        // Closing the window may wait on the audio device; a third quit signal meanwhile ends the
        // program (see QuitSignals).
        mainWindow = nullptr;
        if (settings != nullptr)
            settings->saveIfNeeded();
        settings = nullptr;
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
    /** Where the framework's PropertiesFile kept the settings: ~/.config/Quelm.settings. */
    juce::File settingsPath()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        return options.getDefaultFile();
    }

    /** The quit signals. Before the message loop runs, one ends the program at once. After, the
        first asks the message loop to save and quit (the handler writes a byte to a pipe the loop
        watches), a second while that goes on is absorbed, and a third ends the program at once,
        removing the new file of a save it cuts short: a save or a device shutdown that hangs
        needs no SIGKILL. A signal the program was started with ignored (nohup, a shell's
        background job) stays ignored. The handlers ask for the calls they interrupt to be
        restarted, which covers reads, writes and opens; a call that waits with a timeout (poll,
        epoll_wait, select, nanosleep) is never restarted and fails with EINTR on whichever thread
        took the signal: the framework's message loop then polls again, and a Thread::sleep ends
        early. */
    class QuitSignals
    {
    public:
        QuitSignals()
        {
            int fds[2];
            if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) == 0)
            {
                readEnd = fds[0];
                writeEnd.store (fds[1]);
                juce::LinuxEventLoop::registerFdCallback (readEnd, [] (int fd)
                {
                    char bytes[16];
                    while (::read (fd, bytes, sizeof (bytes)) > 0) {}
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
            }

            // Installed even without a pipe: the signals must still end the program at once.
            struct sigaction action {};
            action.sa_handler = onSignal;
            sigemptyset (&action.sa_mask);
            for (auto sig : signals)
                sigaddset (&action.sa_mask, sig);
            action.sa_flags = SA_RESTART;
            for (size_t i = 0; i < std::size (signals); ++i)
                handled[i] = ! startedIgnored[i] ? ::sigaction (signals[i], &action, nullptr) == 0
                                                 : (std::signal (signals[i], SIG_IGN), false);
        }

        ~QuitSignals()
        {
            for (size_t i = 0; i < std::size (signals); ++i)
                if (handled[i])
                    std::signal (signals[i], SIG_DFL);
            if (readEnd >= 0)
            {
                juce::LinuxEventLoop::unregisterFdCallback (readEnd);
                ::close (readEnd);
                ::close (writeEnd.exchange (-1));
            }
        }

        /** From now on the message loop answers the first quit signal. */
        void loopRuns()     { loopRunning.store (writeEnd.load() >= 0); }

    private:
        static void onSignal (int sig)
        {
            const int savedErrno = errno;
            const int count = received.fetch_add (1) + 1;

            if (! loopRunning.load() || count >= 3)
            {
                quelm::FileOnDisk::removeSaveInProgress();

                // The default action, which ends the program once this handler returns (the
                // signal is blocked until then).
                struct sigaction fallback {};
                fallback.sa_handler = SIG_DFL;
                sigemptyset (&fallback.sa_mask);
                ::sigaction (sig, &fallback, nullptr);
                ::raise (sig);
            }
            else if (count == 1)
            {
                const char byte = 1;
                [[maybe_unused]] const auto written = ::write (writeEnd.load(), &byte, 1);
            }
            errno = savedErrno;
        }

        static constexpr int signals[] { SIGTERM, SIGINT, SIGHUP };

        // As the program was started: read before main, as the framework's message manager
        // replaces SIGINT's action with a handler of its own.
        static inline const std::array<bool, std::size (signals)> startedIgnored = []
        {
            std::array<bool, std::size (signals)> ignored {};
            for (size_t i = 0; i < std::size (signals); ++i)
            {
                struct sigaction inherited {};
                ignored[i] = ::sigaction (signals[i], nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN;
            }
            return ignored;
        }();

        // Touched by the handlers, which may run on any thread: lock-free atomics only.
        static inline std::atomic<int> writeEnd { -1 };
        static inline std::atomic<int> received { 0 };
        static inline std::atomic<bool> loopRunning { false };
        static_assert (std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

        int readEnd = -1;
        bool handled[std::size (signals)] {};
    };

    std::unique_ptr<QuitSignals> quitSignals;
    std::unique_ptr<quelm::SettingsFile> settings;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (StandaloneApp)
