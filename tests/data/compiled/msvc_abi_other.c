/* msvc_abi_other.dll: the second DLL msvc_abi.dll calls. */
int __stdcall OtherStd1(int a) { return a * 3 + 1; }
int __stdcall OtherStd3(int a, int b, int c) { return a + b * 5 + c; }
int __cdecl OtherCdecl1(int a) { return a - 9; }
int __cdecl OtherCdecl3(int a, int b, int c) { return a ^ b ^ c; }
/* Never returns: the process is ended at once. */
__declspec(noreturn) void __stdcall OtherFail(int code) {
  (void)code;
  __fastfail(7);
}
