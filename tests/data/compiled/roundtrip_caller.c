/* Calls every function of roundtrip.dll through its prototype, linked against
   the import library made from a generated .def, and prints one line per
   wrong result. The exit status is the number of wrong results. */

#include <stdio.h>

#define IMPORT __declspec(dllimport)

struct Triple {
  int a, b, c;
};

IMPORT int __stdcall Args0(void);
IMPORT int __stdcall Args1(int a);
IMPORT int __stdcall Args2(int a, int b);
IMPORT int __stdcall Args3(int a, int b, int c);
IMPORT int __stdcall Args7(int a, int b, int c, int d, int e, int f, int g);
IMPORT int __stdcall Args12(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k, int l);
IMPORT double __stdcall TakesDouble(double x, int y);
IMPORT long long __stdcall TakesInt64(long long x, int y);
IMPORT int __stdcall TakesTriple(struct Triple t);
IMPORT int __stdcall NAME(int a, int b);
IMPORT int __cdecl CdeclSum(int a, int b, int c);
IMPORT extern int Counter;

static int failures;

static void Check(const char* what, long long got, long long expected) {
  if (got != expected) {
    printf("%s: got %lld, expected %lld\n", what, got, expected);
    ++failures;
  }
}

int main(void) {
  struct Triple t = {1, 2, 3};
  /* Calls in a loop: a wrong stack adjustment would show as a crash or a wrong value. */
  for (int round = 0; round < 3; ++round) {
    Check("Args0", Args0(), 100);
    Check("Args1", Args1(41), 42);
    Check("Args2", Args2(6, 7), 42);
    Check("Args3", Args3(10, 3, 5), 12);
    Check("Args7", Args7(1, 2, 3, 4, 5, 6, 7), 26);
    Check("Args12", Args12(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), 78);
    Check("TakesDouble", (long long)TakesDouble(2.5, 4), 10);
    Check("TakesInt64", TakesInt64(0x100000000LL, 3), 0x300000007LL);
    Check("TakesTriple", TakesTriple(t), 123);
    Check("NAME", NAME(3, 4), 48);
    Check("CdeclSum", CdeclSum(1, 2, 3), 6);
    Check("Counter", Counter, 42);
  }
  printf("roundtrip: %d wrong\n", failures);
  return failures;
}
