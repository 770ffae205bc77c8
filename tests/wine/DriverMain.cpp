// The end-to-end test program. Usage:
//   ztr_wine_tests --program=PATH --engine=PATH [GoogleTest flags]
// PATH of the built program and of the stand-in engine DLL, as host or Windows paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/wine/ProgramUnderTest.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        wine_tests::ReadBuiltFileFlag(argv[i]);
    if (wine_tests::g_builtFiles.program.empty() || wine_tests::g_builtFiles.engine.empty()) {
        std::fprintf(stderr, "usage: %s --program=PATH --engine=PATH [GoogleTest flags]\n",
                     argv[0]);
        return 2;
    }
    wine_tests::SavedAppPath registration;
    return RUN_ALL_TESTS();
}
