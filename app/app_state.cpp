/*
 * Keeps the shared current path and a list of exit routines that one atexit hook runs in
 * registration order.
 */
#include "app/app_state.h"

#include <cstdlib>
#include <vector>

namespace kestrivo {
namespace {

std::string g_currentPath;
std::vector<void (*)()> g_exitRoutines;

void RunExitRoutines() {
  for (void (*routine)() : g_exitRoutines) routine();
}

}  // namespace

std::string& CurrentPath() { return g_currentPath; }

void ReleaseState() { std::string().swap(g_currentPath); }

void RegisterExitRoutine(void (*routine)()) {
  for (void (*known)() : g_exitRoutines) {
    if (known == routine) return;
  }
  // The first registration installs the single hook; later ones only append.
  if (g_exitRoutines.empty()) std::atexit(RunExitRoutines);
  g_exitRoutines.push_back(routine);
}

}  // namespace kestrivo
