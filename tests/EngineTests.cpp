#include "processor/Engine.h"
#include <gtest/gtest.h>

TEST (Law, SilentAtZeroSqueeze)
{
    for (double j : { -60.0, -36.0, -18.0, -6.0, 6.0 })
        EXPECT_EQ (quelm::Engine::law (0.0, j), 0.0);
}
