// test_seed.h: the seed of a test that draws random numbers (the crash and
// stress tests), and the random engines made from it.
//
// Each run takes a fresh seed and prints it; ZAMTABLE_TEST_SEED=<n> in the
// environment makes a run draw from seed n instead, to replay a failure:
//
//   ZAMTABLE_TEST_SEED=123456 ctest -R StressKill --output-on-failure
//
// The draws of the test and of every child process it forks follow from
// the seed; which write a kill meets still depends on the machine's timing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace zt::testing {

// The seed of this run: ZAMTABLE_TEST_SEED when it is a number, else a
// fresh one. Printed, and kept as the test's property "seed".
inline uint32_t testSeed() {
  uint32_t seed = 0;
  const char *given = std::getenv("ZAMTABLE_TEST_SEED");
  char *end = nullptr;
  if (given && *given) seed = static_cast<uint32_t>(std::strtoul(given, &end, 10));
  if (!given || !*given || *end != '\0') seed = std::random_device{}();
  std::printf("seed %u (replay: ZAMTABLE_TEST_SEED=%u)\n", seed, seed);
  std::fflush(stdout);
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return seed;
}

// A random engine for stream `stream` of the run of seed `seed`: the test
// itself draws from stream 0, each child it forks from a number of its own.
inline std::mt19937 seededRandom(uint32_t seed, uint32_t stream) {
  std::seed_seq sequence{seed, stream};
  return std::mt19937(sequence);
}

}  // namespace zt::testing
