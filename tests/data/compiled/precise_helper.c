/* The DLL that precise.dll imports from. */

#define API __declspec(dllexport)
#define KEEP __attribute__((noinline, used))

API KEEP int __stdcall Helper5(int a, int b, int c, int d, int e) { return a * 3 + b - c * d + (e ^ 0x5151); }
API KEEP int __cdecl HelperCdecl(int a, int b, int c) { return a - b * c + 0x5252; }
