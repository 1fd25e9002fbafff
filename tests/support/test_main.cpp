// Entry of every test program: sets up the framework as the service does, then runs the tests.
#include <gtest/gtest.h>

#include "framework/application.h"

int main(int argc, char** argv) {
    InitApplication();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
