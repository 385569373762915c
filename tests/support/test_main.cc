// test_main.cc: the main of every test program: gtest's, with the switch
// that runs the engine sessions on the test server when asked to.
#include <gtest/gtest.h>

#include "server_switch.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zt::testing::enterServerSwitch();
  return RUN_ALL_TESTS();
}
