#include "processor/PluginProcessor.h"
#include <gtest/gtest.h>

TEST (Processor, Name)
{
    QuelmProcessor p;
    EXPECT_EQ (p.getName(), "Quelm");
}
