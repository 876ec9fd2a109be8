#pragma once
// An open Capstone handle for 32-bit x86 code with one reusable instruction
// record. cs_open is costly, so each thread keeps one handle per use for its
// whole life.

#include <capstone/capstone.h>

namespace kestrivo {

class CapstoneHandle {
 public:
  // `option` set to `value` after opening (the text syntax, or details).
  CapstoneHandle(cs_opt_type option, size_t value) {
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK) return;
    cs_option(handle, option, value);
    insn = cs_malloc(handle);
    ok = insn != nullptr;
  }
  ~CapstoneHandle() {
    if (insn != nullptr) cs_free(insn, 1);
    if (handle != 0) cs_close(&handle);
  }
  CapstoneHandle(const CapstoneHandle&) = delete;
  CapstoneHandle& operator=(const CapstoneHandle&) = delete;

  csh handle = 0;
  cs_insn* insn = nullptr;
  bool ok = false;
};

// The thread's handle that prints MASM text (the code window search's decoder).
inline CapstoneHandle& TextCapstone() {
  thread_local CapstoneHandle capstone(CS_OPT_SYNTAX, CS_OPT_SYNTAX_MASM);
  return capstone;
}

// The thread's handle that fills in operands and groups (the precise walk).
inline CapstoneHandle& DetailCapstone() {
  thread_local CapstoneHandle capstone(CS_OPT_DETAIL, CS_OPT_ON);
  return capstone;
}

}  // namespace kestrivo
