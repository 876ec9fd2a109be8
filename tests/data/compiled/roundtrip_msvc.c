/* A DLL built with clang-cl for the Microsoft ABI, without a C runtime (its
   helpers come from msvc_runtime.S), its exports undecorated through
   roundtrip_msvc.def as Windows' own DLLs are. The engine tests write its
   .def with kestrivo-dump, make an import library with llvm-dlltool -k, link
   roundtrip_msvc_caller.c against it with lld-link and run the caller under
   32-bit Wine. */

int __stdcall MsArgs1(int a) { return a + 1; }
int __stdcall MsArgs3(int a, int b, int c) { return a - b + c; }
int __cdecl MsCdeclSum(int a, int b, int c) { return a + b + c; }
int __fastcall MsFast2(int a, int b) { return a * 10 + b; }
int __fastcall MsFast4(int a, int b, int c, int d) { return a * 1000 + b * 100 + c * 10 + d; }
long long __fastcall MsFast64(int a, int b, long long c) { return c * a + b; }
/* A frame of 20,000 bytes: the stack probe. */
int __stdcall MsBig(int a, int b) {
  volatile char buffer[20000];
  buffer[a] = (char)b;
  buffer[19999 - a] = 1;
  return buffer[a] + buffer[19999 - a] + a;
}
/* 64-bit division: the runtime's _alldiv. */
long long __stdcall MsDiv(long long a, long long b) { return a / b; }
/* A structured exception frame. */
int __stdcall MsTry(int a, int b) {
  volatile int r = 0;
  __try {
    r = a / b;
  } __except (1) {
    r = -1;
  }
  return r;
}
