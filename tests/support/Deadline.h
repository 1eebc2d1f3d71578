#pragma once

// A scope that must end in time. A fault that hangs inside one call (a loop that never ends, a
// message that posts itself again for ever within one dispatch) cannot be bounded by the test
// around that call; this ends the test program with the test's name instead, in seconds rather
// than at the runner's time limit.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport
{

class Deadline
{
public:
    Deadline (std::chrono::seconds limit, std::string what)
        : watcher ([this, limit, what = std::move (what), test = currentTest()]
          {
              std::unique_lock<std::mutex> lock (mutex);

              if (! ended.wait_for (lock, limit, [this] { return done; }))
              {
                  std::fprintf (stderr, "[  FAILED  ] %s: %s did not end within %d s\n", test.c_str(), what.c_str(),
                                (int) limit.count());
                  std::fflush (stderr);
                  std::_Exit (1);
              }
          })
    {
    }

    ~Deadline()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }

        ended.notify_one();
        watcher.join();
    }

    Deadline (const Deadline&) = delete;
    Deadline& operator= (const Deadline&) = delete;

private:
    static std::string currentTest()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return info != nullptr ? std::string (info->test_suite_name()) + "." + info->name() : std::string ("a test");
    }

    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watcher;   // last: it starts once the rest exists
};

} // namespace testsupport
