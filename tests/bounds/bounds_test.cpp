// Bounds that hold whatever a file's headers claim, checked on hostile files
// of 64 MiB (hostile_files.h) listed by kestrivo-dump with the quick estimate
// and with the precise analysis (--precise, also in JSON rows), and with a case's own option
// (--demangle for the file of C++ names):
// - the peak memory stays below the file's size plus 64 MiB;
// - the work stays linear in the file: the counts kestrivo-dump keeps
//   (--work-counts: names and bytes read, section headers gone through,
//   windows and instructions decoded, answers made, instructions walked) stay
//   within bounds that a slip back to work per export over all sections, to a
//   name read twice or to an answer worked out again for every repeat of a
//   name breaks many times over;
// - the processor time stays below a multiple of a calibration measured in
//   this process, so that a machine that is slow or busy with other work
//   slows both alike. Absolute times are the benchmark's (bench/run.sh).
// The files are built here, written to a temporary folder and removed
// afterwards. The test is an executable of its own that runs alone.
//
// Set KESTRIVO_HOSTILE_DIR to keep the files there for measuring by hand.
// Time and memory are checked only in builds without sanitizers; sanitizer
// builds still run every case for crashes and check the counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hostile_files.h"
#include "work_bounds.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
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
  double cpuSeconds = 0;  // user + system
  long peakKiB = 0;       // the child's peak resident set
  bool counted = false;   // kestrivo-dump printed its work counts, which are these
  uint64_t rows = 0;
  WorkCounts work;
};

// Reads kestrivo-dump's "work:" line of "name=count" pairs from `text` into `m`.
void ReadWorkCounts(const std::string& text, Measured& m) {
  const size_t line = text.find("work:");
  if (line == std::string::npos) return;
  const std::map<std::string, uint64_t*> fields = {{"rows", &m.rows},
                                                   {"texts-read", &m.work.textsRead},
                                                   {"text-bytes-read", &m.work.textBytesRead},
                                                   {"sections-looked-at", &m.work.sectionsLookedAt},
                                                   {"lookup-names-read", &m.work.lookupNamesRead},
                                                   {"windows-searched", &m.work.windowsSearched},
                                                   {"instructions-decoded", &m.work.instructionsDecoded},
                                                   {"capstone-calls", &m.work.capstoneCalls},
                                                   {"answers-made", &m.work.answersMade},
                                                   {"functions-walked", &m.work.functionsWalked},
                                                   {"instructions-walked", &m.work.instructionsWalked},
                                                   {"names-undecorated", &m.work.namesUndecorated},
                                                   {"undecorated-bytes", &m.work.undecoratedBytes}};
  size_t found = 0;
  std::istringstream pairs(text.substr(line + 5, text.find('\n', line) - line - 5));
  for (std::string pair; pairs >> pair;) {
    const size_t equals = pair.find('=');
    const auto field = fields.find(pair.substr(0, equals));
    if (equals == std::string::npos || field == fields.end()) continue;
    *field->second = std::stoull(pair.substr(equals + 1));
    ++found;
  }
  m.counted = found == fields.size();
}

// Lists `file` with kestrivo-dump, with `options` (none: the quick estimate), its rows thrown
// away, its work counts read from standard error; stopped by the kernel after
// `cpuLimitSeconds` of processor time, so that a case that runs away does not
// hold up the suite.
Measured RunDump(const std::string& file, const std::vector<const char*>& options, int cpuLimitSeconds) {
  Measured m;
  const std::string errors = file + ".stderr";
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    const rlimit cpu{static_cast<rlim_t>(cpuLimitSeconds), static_cast<rlim_t>(cpuLimitSeconds + 1)};
    setrlimit(RLIMIT_CPU, &cpu);
    std::vector<const char*> argv = {KESTRIVO_DUMP, "--work-counts"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file.c_str());
    argv.push_back(nullptr);
    execv(KESTRIVO_DUMP, const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  m.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.peakKiB = usage.ru_maxrss;
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  ReadWorkCounts(text.str(), m);
  std::filesystem::remove(errors);
  return m;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The calibration: the processor time this machine, as loaded as it is now,
// takes to read one byte at each of size / 4 scattered places of `bytes` (a
// file of the size the cases have, already in memory), as the hardest case's
// listing reads its names. The fastest of three tries.
double CalibrationSeconds(const Bytes& bytes) {
  double fastest = 1e9;
  const uint64_t count = bytes.size() / 4;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const double start = ThreadCpuSeconds();
    uint64_t sum = 0;
    for (uint64_t i = 0; i < count; ++i) sum += bytes[(i * 2654435761u) % count * 4];
    const double taken = ThreadCpuSeconds() - start;
    static volatile uint64_t kept;
    kept = sum;  // the loop's result is used
    fastest = std::min(fastest, taken);
  }
  return fastest;
}
#endif

// A listing takes at most this many calibrations of processor time. The
// hardest case (names-everywhere) took 12 to 15 on a machine busy with other
// builds; a scan of all 65,535 sections per export took 154, an index of them
// made per export was stopped at 236.
constexpr double kCalibrations = 50;
// A run is stopped after this many calibrations: it has run away.
constexpr double kRunawayCalibrations = 250;

TEST(Bounds, A64MiBFileListsWithLinearWorkAndBoundedMemory) {
#ifndef KESTRIVO_CAN_MEASURE
  GTEST_SKIP() << "measures a child process with wait4 (Linux)";
#else
  const char* keep = std::getenv("KESTRIVO_HOSTILE_DIR");
  const std::filesystem::path folder =
      keep ? std::filesystem::path(keep)
           : std::filesystem::temp_directory_path() / ("kestrivo-bounds-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  double calibration = 0;
  for (const BoundsCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.what);
    const std::string path = (folder / (std::string(c.name) + ".dll")).string();
    {
      const Bytes bytes = c.make();
      ASSERT_EQ(bytes.size(), kFileSize);
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      // Measured again for every case, beside it: load on the machine changes.
      calibration = CalibrationSeconds(bytes);
    }
    const int cpuLimit = static_cast<int>(std::ceil(std::max(kRunawayCalibrations * calibration, 5.0)));
    // The quick estimate, as kestrivo-dump lists by default, then the precise
    // analysis, in JSON rows too (which also tell the convention of its
    // answer), then the case's own option (--demangle for the C++ names).
    std::vector<std::vector<const char*> > runs = {{}, {"--precise"}, {"--json", "--precise"}};
    if (c.option) runs.push_back({c.option});
    for (const std::vector<const char*>& options : runs) {
      std::string label = options.empty() ? "quick" : "";
      for (const char* option : options) label += (label.empty() ? "" : " ") + std::string(option);
      SCOPED_TRACE(label);
      Measured m = RunDump(path, options, cpuLimit);
#ifndef KESTRIVO_SANITIZED
      // A passing spell of load elsewhere (on a virtual machine, its host's
      // too) may hold one run up: a run over the bound is tried again, up to
      // twice, and the fastest counts. A case that really is slow stays slow.
      for (int again = 0; again < 2 && m.status == 0 && m.cpuSeconds >= kCalibrations * calibration; ++again) {
        const Measured retry = RunDump(path, options, cpuLimit);
        if (retry.status != 0 || retry.cpuSeconds < m.cpuSeconds) m = retry;
      }
#endif
      std::printf("  %-20s %-16s cpu %5.2f s = %5.1f calibrations of %.3f s  peak %6.1f MiB  rows %s\n", c.name,
                  label.c_str(), m.cpuSeconds, m.cpuSeconds / calibration, calibration, m.peakKiB / 1024.0,
                  m.counted ? std::to_string(m.rows).c_str() : "-");
      EXPECT_EQ(m.status, 0) << (m.status == 128 + SIGXCPU ? "stopped after its processor time ran out" : "");
      if (m.status != 0) continue;  // it printed no counts
      ASSERT_TRUE(m.counted) << "kestrivo-dump --work-counts printed no work line";
      // The names-everywhere file repeats names: its 16.8 million rows lead
      // to the first 65,536 entries, which keep their answers.
      const bool repeats = std::string(c.name) == "names-everywhere";
      ExpectLinearWork(m.work, m.rows, kFileSize, repeats ? 2 * uint64_t{kMaxResolvedNames} : m.rows);
#ifndef KESTRIVO_SANITIZED
      EXPECT_LT(m.cpuSeconds, kCalibrations * calibration);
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
