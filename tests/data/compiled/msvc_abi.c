/* msvc_abi.dll: bodies that make the Microsoft compiler call its runtime
 * helpers (stack probes, 64-bit division, cookie checks, Control Flow Guard
 * checks, SEH frames), in every calling convention. Built with clang-cl for
 * i686-pc-windows-msvc without a C runtime (the helpers come from
 * msvc_runtime.S); msvc_abi_other.dll is the second DLL it calls. */
#include "msvc_abi_cases.h"

void* _alloca(unsigned size);
#pragma intrinsic(_alloca)

/* The second DLL's callees: one stdcall and one cdecl with one argument, the same pair with three,
   and OtherFail, declared noreturn so that a call to it ends a branch. */
int __stdcall OtherStd1(int a);
int __stdcall OtherStd3(int a, int b, int c);
int __cdecl OtherCdecl1(int a);
int __cdecl OtherCdecl3(int a, int b, int c);
__declspec(noreturn) void __stdcall OtherFail(int code);

/* The convention part of a case's name picks the keyword, so "Fast" and "This" stand for
   __fastcall and __thiscall. */
#define CC_Std __stdcall
#define CC_Cdecl __cdecl
#define CC_Fast __fastcall
#define CC_This __thiscall

/* Each count n names a parameter list and a sum that uses every parameter. SUM_3 is (a1 + a2 * 3 +
   a3). */
#define PARAMS_1 int a1
#define PARAMS_2 int a1, int a2
#define PARAMS_3 int a1, int a2, int a3
#define PARAMS_4 int a1, int a2, int a3, int a4
#define PARAMS_5 int a1, int a2, int a3, int a4, int a5
#define SUM_1 (a1)
#define SUM_2 (a1 + a2)
#define SUM_3 (a1 + a2 * 3 + a3)
#define SUM_4 (a1 + a2 * 3 + a3 - a4)
#define SUM_5 (a1 + a2 * 3 + a3 - a4 + (a5 << 2))
#define ARGS_1 a1
#define ARGS_3 a1, a2, a3

/* The stdcall and cdecl callees of the second DLL that a tail call can jump to. */
#define TAIL_Std(n) return OtherStd##n(ARGS_##n);
/* The fastcall and thiscall versions add 1 to the result, so the call cannot end in a plain jump
   to the callee. */
#define TAIL_Cdecl(n) return OtherCdecl##n(ARGS_##n);
#define TAIL_Fast(n) return OtherStd##n(ARGS_##n) + 1;
#define TAIL_This(n) return OtherCdecl##n(ARGS_##n) + 1;

#define BODY_Sum(cc, n) return SUM_##n;
/* A 20000-byte frame, more than a page. The masks keep both indexes below 8192, inside the buffer. */
#define BODY_Big(cc, n)                \
  volatile char buffer[20000];         \
  buffer[a1 & 8191] = (char)SUM_##n;   \
  buffer[(a1 >> 4) & 8191] = (char)a1; \
  return buffer[(SUM_##n) & 8191];
/* 1500 ints make a 6000-byte frame. The masks keep indexes within the first 1024 ints. */
#define BODY_Mid(cc, n)       \
  volatile int words[1500];   \
  words[a1 & 1023] = SUM_##n; \
  return words[(a1 >> 2) & 1023];
/* The allocation size depends on a1, so the frame size is only known at run time. It is at least
   16 bytes, which covers the indexes masked with 15. */
#define BODY_Alloca(cc, n)                                     \
  volatile char* p = (volatile char*)_alloca((a1 & 255) + 16); \
  p[a1 & 15] = (char)SUM_##n;                                  \
  return p[(a1 >> 4) & 15] + OtherStd1(a1);
/* 64-bit signed and unsigned division and remainder. Every divisor has a low bit forced on, so
   none can be zero. */
#define BODY_Div(cc, n)                                                                             \
  long long big = (long long)a1 * 1000003 + SUM_##n;                                                \
  unsigned long long ubig = (unsigned long long)(unsigned)a1 << 21;                                 \
  long long divisor = ((long long)SUM_##n << 17) | 1;                                               \
  return (int)(big / divisor) + (int)(big % divisor) + (int)(ubig / (unsigned long long)(a1 | 1)) + \
         (int)(ubig % (unsigned long long)(SUM_##n | 3));
#define BODY_Call(cc, n) return OtherStd1(a1) + OtherCdecl1(SUM_##n) + 1;
#define BODY_Tail(cc, n) TAIL_##cc(n)
#define BODY_NoRet(cc, n)    \
  if (a1 < 0) OtherFail(a1); \
  return SUM_##n;
#define BODY_Switch(cc, n)        \
  switch ((unsigned)a1 & 7) {     \
    case 0:                       \
      return SUM_##n;             \
    case 1:                       \
      return a1 * 7;              \
    case 2:                       \
      return OtherStd1(a1);       \
    case 3:                       \
      return a1 ^ 0x55;           \
    case 4:                       \
      return OtherCdecl1(a1 + 1); \
    case 5:                       \
      return a1 - 77;             \
    case 6:                       \
      return (SUM_##n) * 3;       \
    default:                      \
      return -1;                  \
  }
/* When a1 is 3 the division by zero lands in the __except block, and the result becomes -1. */
#define BODY_Try(cc, n)                \
  volatile int r = 0;                  \
  __try {                              \
    r = OtherStd1(SUM_##n) / (a1 - 3); \
  } __except (1) {                     \
    r = -1;                            \
  }                                    \
  return r;
/* A 64-byte array whose address escapes to OtherCdecl1. The loop writes at most 63 bytes. */
#define BODY_Gs(cc, n)                               \
  char text[64];                                     \
  int i;                                             \
  for (i = 0; i < (a1 & 63); ++i) text[i] = (char)i; \
  OtherCdecl1((int)(unsigned)(unsigned long)text);   \
  return text[a1 & 31] + SUM_##n;
/* The volatile pointer forces an indirect call. */
#define BODY_Ptr(cc, n)                             \
  int(__stdcall* volatile callee)(int) = OtherStd1; \
  return callee(a1) + SUM_##n;

/* DEFINE(Std, Sum, 3) expands to int __stdcall StdSum3(int a1, int a2, int a3) { return (a1 + a2 *
   3 + a3); }. */
#define DEFINE(cc, body, n) \
  int CC_##cc cc##body##n(PARAMS_##n) { BODY_##body(cc, n) }

/* Each convention, body and count that the case list names becomes one function through DEFINE. */
MSVC_ABI_CASES(DEFINE)
