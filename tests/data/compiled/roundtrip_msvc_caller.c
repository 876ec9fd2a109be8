/* Calls every function of roundtrip_msvc.dll through its prototype, linked
   against the import library made from the .def kestrivo-dump writes. No C
   runtime: the exit status has one bit set per function that returned a wrong
   value (a wrong count of bytes popped shows as a wrong value or a crash). */

#define IMPORT __declspec(dllimport)

IMPORT int __stdcall MsArgs1(int a);
IMPORT int __stdcall MsArgs3(int a, int b, int c);
IMPORT int __cdecl MsCdeclSum(int a, int b, int c);
IMPORT int __fastcall MsFast2(int a, int b);
IMPORT int __fastcall MsFast4(int a, int b, int c, int d);
IMPORT long long __fastcall MsFast64(int a, int b, long long c);
IMPORT int __stdcall MsBig(int a, int b);
IMPORT long long __stdcall MsDiv(long long a, long long b);
IMPORT int __stdcall MsTry(int a, int b);

int __cdecl Main(void) {
  int wrong = 0;
  /* In a loop: a wrong stack adjustment would show in the next round. */
  for (volatile int round = 0; round < 3; ++round) {
    wrong |= (MsArgs1(41) != 42) << 0;
    wrong |= (MsArgs3(10, 3, 5) != 12) << 1;
    wrong |= (MsCdeclSum(1, 2, 3) != 6) << 2;
    wrong |= (MsFast2(4, 2) != 42) << 3;
    wrong |= (MsFast4(1, 2, 3, 4) != 1234) << 4;
    wrong |= (MsFast64(3, 1, 0x100000000LL) != 0x300000001LL) << 5;
    wrong |= (MsBig(7, 5) != 13) << 6;
    wrong |= (MsDiv(-0x300000000LL, 3) != -0x100000000LL) << 7;
    wrong |= (MsTry(84, 2) != 42) << 8;
  }
  return wrong;
}
