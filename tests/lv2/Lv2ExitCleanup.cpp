// A host that keeps its plug-in until the process exits and cleans it up from its own exit-time
// code, set up before it loaded the plug-in's library: an atexit handler, or the destructor of a
// static object. The library's own statics are destroyed before either runs, so its cleanup must
// not need them. Passes when the program exits 0; a crash or a sanitizer report fails it.
// Usage: quelm_lv2_exit_cleanup atexit|static

#include "Lv2Host.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
    // Constructed before main, so destroyed after everything the library registers.
    struct KeptUntilExit
    {
        ~KeptUntilExit() { release(); }

        void release()
        {
            instance.reset(); // the plug-in's cleanup, then the library is closed
            host.reset();

            // A host goes on a while after that: nothing the library left running may need it.
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        }

        std::unique_ptr<lv2test::Host> host;
        std::unique_ptr<lv2test::Instance> instance;
    } kept;
}

int main (int argc, char** argv)
{
    if (argc != 2 || (std::strcmp (argv[1], "atexit") != 0 && std::strcmp (argv[1], "static") != 0))
        return 2;

    if (std::strcmp (argv[1], "atexit") == 0 && std::atexit ([] { kept.release(); }) != 0)
        return 1;

    kept.host = std::make_unique<lv2test::Host> (QUELM_TEST_LV2_BUNDLE);
    kept.instance = kept.host->instantiate (48000.0, 256);
    if (kept.instance == nullptr)
        return 1;

    std::vector<float> in (256, 0.25f), outL (256), outR (256);
    kept.instance->process (in.data(), in.data(), outL.data(), outR.data(), in.size());
    return 0;
}
