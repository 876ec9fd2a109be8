/* A DLL exported without decorations (-Wl,--kill-at), as DLLs that ship
   without an import library usually are. The engine tests write its .def
   from the bytes each function pops, make an import library from it with
   dlltool -k, link roundtrip_caller.c against that library and run the caller
   under 32-bit Wine. Each function's result tells whether it got its
   arguments. */

#define API __declspec(dllexport)

struct Triple {
  int a, b, c;
};

API int __stdcall Args0(void) { return 100; }
API int __stdcall Args1(int a) { return a + 1; }
API int __stdcall Args2(int a, int b) { return a * b; }
API int __stdcall Args3(int a, int b, int c) { return a - b + c; }
API int __stdcall Args7(int a, int b, int c, int d, int e, int f, int g) { return a + b * c - d + e * f - g; }
API int __stdcall Args12(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k, int l) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 10 * j + 11 * k + 12 * l;
}
API double __stdcall TakesDouble(double x, int y) { return x * y; }
API long long __stdcall TakesInt64(long long x, int y) { return x * y + 7; }
API int __stdcall TakesTriple(struct Triple t) { return t.a * 100 + t.b * 10 + t.c; }
/* A name that is a word of the .def syntax: written quoted. */
API int __stdcall NAME(int a, int b) { return a << b; }
/* The caller cleans the stack: a plain name. */
API int __cdecl CdeclSum(int a, int b, int c) { return a + b + c; }
API int Counter = 42;
