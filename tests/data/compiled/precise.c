/* Exports whose stack-argument sizes the precise analysis must find in the
   code itself: compiled by the engine tests at -O0, -O2 and -Os and linked
   with --kill-at, so no name carries an @N. Each body differs so that the
   optimiser cannot fold two functions into one. Calls into
   precise_helper.dll go through the import table. */

#define API __declspec(dllexport)
#define KEEP __attribute__((noinline, used))

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code) __attribute__((noreturn));
__declspec(dllimport) int __stdcall Helper5(int a, int b, int c, int d, int e);
__declspec(dllimport) int __cdecl HelperCdecl(int a, int b, int c);

struct Triple {
  int a, b, c;
};
struct Six {
  int v[6];
};

static volatile int sink;

/* stdcall: 1 to 12 int slots. */
API KEEP int __stdcall Ints1(int a) { return a * 0x11 + sink; }
API KEEP int __stdcall Ints2(int a, int b) { return a * b + 0x22; }
API KEEP int __stdcall Ints3(int a, int b, int c) { return (a - b) * c ^ 0x33; }
API KEEP int __stdcall Ints4(int a, int b, int c, int d) { return a + b * c - d + 0x44; }
API KEEP int __stdcall Ints5(int a, int b, int c, int d, int e) { return a ^ b ^ c ^ d ^ (e * 0x55); }
API KEEP int __stdcall Ints6(int a, int b, int c, int d, int e, int f) { return a * f + b * e + c * d + 0x66; }
API KEEP int __stdcall Ints7(int a, int b, int c, int d, int e, int f, int g) { return (a | b) + c - d * e + f - g; }
API KEEP int __stdcall Ints8(int a, int b, int c, int d, int e, int f, int g, int h) {
  return a - b + c - d + e - f + g - (h ^ 0x88);
}
API KEEP int __stdcall Ints9(int a, int b, int c, int d, int e, int f, int g, int h, int i) {
  return a * 9 + b * 8 + c * 7 + d * 6 + e * 5 + f * 4 + g * 3 + h * 2 + i;
}
API KEEP int __stdcall Ints10(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j) {
  return (a + b + c + d + e) * (f + g + h + i + j) + 0x1010;
}
API KEEP int __stdcall Ints11(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k) {
  return a ^ (b + c) ^ (d + e) ^ (f + g) ^ (h + i) ^ (j + k) ^ 0x1111;
}
API KEEP int __stdcall Ints12(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k, int l) {
  return a + b - c + d - e + f - g + h - i + j - k + (l ^ 0x1212);
}

/* stdcall with doubles (two slots each) and structs by value. */
API KEEP double __stdcall OneDouble(double x) { return x * 2.5 + 1.0; }
API KEEP double __stdcall TwoDoubles(double x, double y) { return x * y - 3.0; }
API KEEP double __stdcall IntDoubleInt(int a, double x, int b) { return a * x + b; }
API KEEP int __stdcall TakesTriple(struct Triple t) { return t.a * 5 + t.b - t.c; }
API KEEP int __stdcall TakesSixAndInt(struct Six s, int k) { return s.v[0] + s.v[5] * k + s.v[3]; }
/* The caller passes a hidden pointer to the result, popped with the int. */
API KEEP struct Triple __stdcall MakesTriple(int a) {
  struct Triple t = {a, a * 2, a * 3 + 0x4444};
  return t;
}

/* The caller cleans the stack. */
API KEEP int __cdecl CdeclSum(int a, int b, int c) { return a + b * 9 + c * 0x55; }
API KEEP int __cdecl CdeclVarargs(int n, ...) {
  __builtin_va_list list;
  __builtin_va_start(list, n);
  int total = 0;
  for (int k = 0; k < n; ++k) total += __builtin_va_arg(list, int);
  __builtin_va_end(list);
  return total;
}

/* Two ints travel in ECX and EDX. */
API KEEP int __fastcall FastTwo(int a, int b) { return a * b + 0x6666; }
API KEEP int __fastcall FastFour(int a, int b, int c, int d) { return a * b + c * d + 0x6767; }

/* Into the second DLL through the import table. */
API KEEP int __stdcall Relay5(int a, int b, int c, int d, int e) { return Helper5(a, b, c, d, e); }
API KEEP int __stdcall CallsHelperTwice(int a, int b) { return Helper5(a, b, a, b, 1) + Helper5(b, a, b, a, 2); }
API KEEP int __stdcall RelayCdecl(int a, int b, int c, int d) { return HelperCdecl(a, b, c) * d; }
/* A thunk that is nothing but the jump through the import slot. */
__asm__(
    ".globl _ThunkHelper5\n_ThunkHelper5:\n  jmp *__imp__Helper5@20\n"
    ".section .drectve\n.ascii \" -export:ThunkHelper5\"\n.text\n");

/* A thunk into an API set contract (api-ms-win-core-synch-l1-2-0.dll!SleepEx). */
__asm__(
    ".globl _ThunkSleepEx\n_ThunkSleepEx:\n  jmp *__imp__SleepEx@8\n"
    ".section .drectve\n.ascii \" -export:ThunkSleepEx\"\n.text\n");

/* Tail jumps to functions that are not exported. */
KEEP int __stdcall LocalThree(int a, int b, int c) { return a * 3 - b * 5 + c * 7 + sink; }
API KEEP int __stdcall TailToLocal(int a, int b, int c) { return LocalThree(a, b, c + 1); }
__asm__(
    ".globl _TailJumpThree\n_TailJumpThree:\n  jmp _LocalThree@12\n"
    ".section .drectve\n.ascii \" -export:TailJumpThree\"\n.text\n");

/* Several returns. */
API KEEP int __stdcall ManyReturns(int a, int b, int c, int d) {
  if (a < 0) return b;
  if (a == 0) return c * 3;
  if (a > 100) return d ^ a;
  for (int k = 0; k < b; ++k) sink += k;
  return a + b + c + d;
}

/* A switch dense enough for a jump table. */
API KEEP int __stdcall Switch3(int k, int a, int b) {
  switch (k) {
    case 0:
      return a + 1;
    case 1:
      return b * 7;
    case 2:
      return a ^ b;
    case 3:
      return a - b;
    case 4:
      sink += a;
      return 9;
    case 5:
      return b << 3;
    case 6:
      return a * b;
    case 7:
      return -a;
    case 8:
      return Helper5(a, b, k, a, b);
    case 9:
      return sink + b;
    default:
      return 0;
  }
}

/* ExitProcess on one path: the code after that call is not this function's. */
API KEEP int __stdcall ExitsOnNegative(int a, int b) {
  if (a < 0) ExitProcess((unsigned)b);
  return a * b + 0x77;
}
static KEEP __attribute__((noreturn)) void Fail(int code) { ExitProcess((unsigned)code + 1); }
API KEEP int __stdcall FailsOnZero(int a, int b, int c) {
  if (a == 0) Fail(b);
  return b / a + c;
}
/* No return at all: what it reads of its arguments is what it would pop. */
API KEEP void __stdcall NeverReturns(int code, int extra) { ExitProcess((unsigned)(code + extra)); }

/* Data exports. */
API int DataTable[4] = {1, 2, 3, 4};
API const char DataText[] = "not code";
