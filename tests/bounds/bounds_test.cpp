// Bounds that hold whatever a file's headers claim: a file of 64 MiB is listed
// by kestrivo-dump in under 2 seconds of processor time, with a peak memory
// below the file's size plus 64 MiB; so it is with the precise analysis
// (kestrivo-dump --precise) and with a case's own option (--demangle for the
// file of C++ names). The cases (hostile_files.h) are built
// here, written to a temporary folder and removed afterwards. The test is an
// executable of its own that runs alone, not beside other tests.
//
// Each run is stopped after 20 s of CPU. Set KESTRIVO_HOSTILE_DIR to keep the
// files there for measuring by hand.
// Time and memory are checked only in builds without sanitizers; sanitizer
// builds still run every case for crashes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hostile_files.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#define KESTRIVO_CAN_MEASURE 1
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KESTRIVO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define KESTRIVO_SANITIZED 1
#endif
#endif

namespace kestrivo::test {
namespace {

using namespace hostile;

#ifdef KESTRIVO_CAN_MEASURE
struct Measured {
  int status = -1;
  double seconds = 0;     // wall clock
  double cpuSeconds = 0;  // user + system
  long peakKiB = 0;       // the child's peak resident set
};

// Lists `file` with kestrivo-dump, with `option` (or none: the quick estimate).
Measured RunDump(const std::string& file, const char* option = nullptr) {
  Measured m;
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    // A case that runs away is stopped by the kernel rather than holding up the suite.
    const rlimit cpu{20, 21};
    setrlimit(RLIMIT_CPU, &cpu);
    if (option)
      execl(KESTRIVO_DUMP, KESTRIVO_DUMP, option, file.c_str(), static_cast<char*>(nullptr));
    else
      execl(KESTRIVO_DUMP, KESTRIVO_DUMP, file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  m.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.peakKiB = usage.ru_maxrss;
  return m;
}

// The listing's own cost: the processor time it took, which other work on a
// shared machine inflates far less than the wall clock. A run over the bound
// is repeated up to nine times, two seconds apart, and the fastest counts, so
// that a passing spell of load elsewhere (on a virtual machine, its host's
// too, which here slowed the same binary by a fifth for minutes at a time)
// does not fail the test; a case that really is too slow stays too slow every
// time.
Measured FastestRun(const std::string& file, double boundSeconds, const char* option) {
  Measured best = RunDump(file, option);
#ifdef KESTRIVO_SANITIZED
  (void)boundSeconds;  // not timed: one run shows whether it crashes
#else
  for (int again = 0; again < 9 && best.status == 0 && best.cpuSeconds >= boundSeconds; ++again) {
    sleep(2);
    const Measured m = RunDump(file, option);
    if (m.status != 0 || m.cpuSeconds < best.cpuSeconds) best = m;
  }
#endif
  return best;
}
#endif

constexpr double kBoundSeconds = 2.0;

TEST(Bounds, A64MiBFileListsInUnderTwoSecondsWithBoundedMemory) {
#ifndef KESTRIVO_CAN_MEASURE
  GTEST_SKIP() << "measures a child process with wait4 (Linux)";
#else
  const char* keep = std::getenv("KESTRIVO_HOSTILE_DIR");
  const std::filesystem::path folder =
      keep ? std::filesystem::path(keep)
           : std::filesystem::temp_directory_path() / ("kestrivo-bounds-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  for (const BoundsCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.what);
    const std::string path = (folder / (std::string(c.name) + ".dll")).string();
    {
      const Bytes bytes = c.make();
      ASSERT_EQ(bytes.size(), kFileSize);
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // The quick estimate, as kestrivo-dump lists by default, then the precise
    // analysis, then the case's own option.
    std::vector<const char*> options = {nullptr, "--precise"};
    if (c.option) options.push_back(c.option);
    for (const char* option : options) {
      SCOPED_TRACE(option ? option : "quick");
      const Measured m = FastestRun(path, kBoundSeconds, option);
      std::printf("  %-20s %-10s cpu %5.2f s  wall %5.2f s  peak %7.1f MiB\n", c.name, option ? option : "quick",
                  m.cpuSeconds, m.seconds, m.peakKiB / 1024.0);
      EXPECT_EQ(m.status, 0);
#ifndef KESTRIVO_SANITIZED
      EXPECT_LT(m.cpuSeconds, kBoundSeconds);
      EXPECT_LT(m.peakKiB, (kFileSize + (64u << 20)) / 1024);
#endif
    }
    if (!keep) std::filesystem::remove(path);
  }
  if (!keep) std::filesystem::remove_all(folder);
#endif
}

}  // namespace
}  // namespace kestrivo::test
