# The runtime helpers that code built with the Microsoft ABI (clang-cl,
# --target=i686-pc-windows-msvc) calls, for DLLs linked without any C
# runtime: each written here from its calling contract (what it takes in
# which registers and stack words, what it leaves there). Also a few
# hand-written exports that use them as that compiler's code does.
# Assembled with `clang --target=i686-pc-windows-msvc -c`.

        .intel_syntax noprefix

# `push offset symbol`, in the 5-byte form the assembler does not choose itself.
        .macro push_address symbol
        .byte 0x68
        .long \symbol
        .endm

        .data
        .globl ___security_cookie
___security_cookie:
        .long 0xBB40E64E

        .section .rdata,"dr"
        # Control Flow Guard's check: starts as a function that checks nothing.
        .globl ___guard_check_icall_fptr
___guard_check_icall_fptr:
        .long __guard_check_icall_nop
        # An empty scope table for the SEH frames of the exports below.
scope_table:
        .long -2, 0, -40, 0, -2, 0, 0

        .text

__guard_check_icall_nop:
        ret

# __chkstk (_alloca_probe): EAX = bytes to allocate. Touches each page from
# the top down, returns with ESP lowered by EAX; every register but EAX kept.
        .globl __chkstk
        .globl __alloca_probe
__chkstk:
__alloca_probe:
        push ecx
        push edx
        lea ecx, [esp + 12]             # ESP the caller has once we return
        sub ecx, eax                    # ... lowered by the request
        mov edx, esp
1:      sub edx, 4096
        cmp edx, ecx
        jb 2f
        test dword ptr [edx], eax       # touch the page
        jmp 1b
2:      mov eax, esp
        mov esp, ecx
        mov edx, [eax]
        mov ecx, [eax + 4]
        push dword ptr [eax + 8]        # the return address, on the new top
        ret

# _alloca_probe_16 / _alloca_probe_8: as __chkstk, the request grown so that
# the caller's new ESP is aligned to 16 (8) bytes (`mask`: the alignment - 1).
        .macro aligned_probe mask
        push ecx
        lea ecx, [esp + 8]
        sub ecx, eax
        and ecx, \mask
        add eax, ecx
        pop ecx
        jmp __chkstk
        .endm

        .globl __alloca_probe_16
__alloca_probe_16:
        aligned_probe 15
        .globl __alloca_probe_8
__alloca_probe_8:
        aligned_probe 7

# Unsigned 64-bit division: [esp+4] dividend (low, high), [esp+12] divisor.
# Quotient in EDX:EAX, remainder in EBX:ECX (high in EBX); pops 16 bytes.
        .globl __aulldvrm
__aulldvrm:
        push esi
        push edi
        push ebp
        mov eax, [esp + 16]
        mov edx, [esp + 20]
        xor esi, esi                    # remainder, low
        xor edi, edi                    # remainder, high
        mov ebp, 64
1:      shl eax, 1                      # the dividend's top bit into the remainder
        rcl edx, 1
        rcl esi, 1
        rcl edi, 1
        jc 2f
        cmp edi, [esp + 28]
        jb 3f
        ja 2f
        cmp esi, [esp + 24]
        jb 3f
2:      sub esi, [esp + 24]
        sbb edi, [esp + 28]
        or eax, 1                       # a quotient bit where the shift made room
3:      dec ebp
        jnz 1b
        mov ecx, esi
        mov ebx, edi
        pop ebp
        pop edi
        pop esi
        ret 16

# __aulldiv and __aullrem: the arguments passed on to __aulldvrm, EBX kept;
# `remainder` 1: the remainder taken into EDX:EAX.
        .macro unsigned_divide remainder
        push ebx
        push dword ptr [esp + 20]
        push dword ptr [esp + 20]
        push dword ptr [esp + 20]
        push dword ptr [esp + 20]
        call __aulldvrm
        .if \remainder
        mov eax, ecx
        mov edx, ebx
        .endif
        pop ebx
        ret 16
        .endm

        .globl __aulldiv
__aulldiv:
        unsigned_divide 0
        .globl __aullrem
__aullrem:
        unsigned_divide 1

# Signed division and remainder through the unsigned one: the quotient is
# negative when the signs differ, the remainder has the dividend's sign.
# ESI bit 0: negate the result.
signed_divide:                          # EDX:EAX dividend, EBX:ECX divisor, ESI 0 (quotient) or 1 (remainder)
        push edi
        xor edi, edi
        test edx, edx
        jns 1f
        neg eax
        adc edx, 0
        neg edx
        xor edi, 1
1:      test ebx, ebx
        jns 2f
        neg ecx
        adc ebx, 0
        neg ebx
        test esi, esi
        jnz 2f
        xor edi, 1
2:      push ebx
        push ecx
        push edx
        push eax
        call __aulldvrm
        test esi, esi
        jz 3f
        mov eax, ecx
        mov edx, ebx
3:      test edi, edi
        jz 4f
        neg eax
        adc edx, 0
        neg edx
4:      pop edi
        ret

# __alldiv and __allrem: `remainder` 0 for the quotient, 1 for the remainder.
        .macro signed_entry remainder
        push ebx
        push esi
        mov eax, [esp + 12]
        mov edx, [esp + 16]
        mov ecx, [esp + 20]
        mov ebx, [esp + 24]
        mov esi, \remainder
        call signed_divide
        pop esi
        pop ebx
        ret 16
        .endm

        .globl __alldiv
__alldiv:
        signed_entry 0
        .globl __allrem
__allrem:
        signed_entry 1

# 64-bit product (low 64 bits): [esp+4] a, [esp+12] b; pops 16 bytes.
        .globl __allmul
__allmul:
        mov eax, [esp + 4]
        imul eax, [esp + 16]            # a.low * b.high
        mov ecx, [esp + 8]
        imul ecx, [esp + 12]            # a.high * b.low
        add ecx, eax
        mov eax, [esp + 4]
        mul dword ptr [esp + 12]        # a.low * b.low
        add edx, ecx
        ret 16

# Shifts of EDX:EAX by CL, registers only.
        .globl __allshl
__allshl:
        cmp cl, 64
        jae 2f
        cmp cl, 32
        jae 1f
        shld edx, eax, cl
        shl eax, cl
        ret
1:      mov edx, eax
        xor eax, eax
        and cl, 31
        shl edx, cl
        ret
2:      xor eax, eax
        xor edx, edx
        ret

        .globl __allshr
__allshr:
        cmp cl, 64
        jae 2f
        cmp cl, 32
        jae 1f
        shrd eax, edx, cl
        sar edx, cl
        ret
1:      mov eax, edx
        sar edx, 31
        and cl, 31
        sar eax, cl
        ret
2:      sar edx, 31
        mov eax, edx
        ret

        .globl __aullshr
__aullshr:
        cmp cl, 64
        jae 2f
        cmp cl, 32
        jae 1f
        shrd eax, edx, cl
        shr edx, cl
        ret
1:      mov eax, edx
        xor edx, edx
        and cl, 31
        shr eax, cl
        ret
2:      xor eax, eax
        xor edx, edx
        ret

# ST(0) to a 64-bit integer in EDX:EAX, truncated; popped from the FPU stack.
        .globl __ftol2
__ftol2:
        push ebp
        mov ebp, esp
        sub esp, 16
        and esp, -8
        fnstcw [esp]
        mov ax, [esp]
        or ax, 0x0C00                   # round toward zero
        mov [esp + 2], ax
        fldcw [esp + 2]
        fistp qword ptr [esp + 8]
        fldcw [esp]
        mov eax, [esp + 8]
        mov edx, [esp + 12]
        leave
        ret

# ECX = the cookie a frame kept, xor its EBP; returns when it is intact.
        .globl @__security_check_cookie@4
@__security_check_cookie@4:
        cmp ecx, [___security_cookie]
        jne 1f
        ret
1:      jmp ___report_gsfailure

___report_gsfailure:
        mov ecx, 2                      # stack cookie check failure
        int 0x29

# Exception handlers of the frames: no handling here (continue the search).
        .globl __except_handler3
        .globl __except_handler4
__except_handler3:
__except_handler4:
        mov eax, 1
        ret

# __SEH_prolog4: the caller pushed the size of its locals and its scope
# table, then called. Registers an EH4 frame, saves the caller's EBP in the
# slot of the size and points EBP at it, allocates the locals below the
# frame, pushes EBX, ESI, EDI and the frame cookie, and returns on that
# lowered stack through the return address pushed again. `extra` runs once
# the cookie is pushed (the _GS variant keeps it for the caller's check).
        .macro seh_prolog4 extra:vararg
        push_address __except_handler4
        push dword ptr fs:[0]
        mov eax, [esp + 16]             # the size of the locals
        mov [esp + 16], ebp
        lea ebp, [esp + 16]             # the caller's frame
        sub esp, eax
        push ebx
        push esi
        push edi
        mov eax, [___security_cookie]
        xor [ebp - 4], eax              # the scope table, encoded
        xor eax, ebp
        push eax
        \extra
        mov [ebp - 24], esp
        push dword ptr [ebp - 8]        # the return address
        mov eax, [ebp - 4]
        mov dword ptr [ebp - 4], -2     # no try level yet
        mov [ebp - 8], eax
        lea eax, [ebp - 16]
        mov fs:[0], eax
        ret
        .endm

        .globl __SEH_prolog4
__SEH_prolog4:
        seh_prolog4
        .globl __SEH_prolog4_GS
__SEH_prolog4_GS:
        seh_prolog4 mov [ebp - 28], eax

# __SEH_epilog4 (and _EH_epilog3): unregisters the frame (its record at
# `record` from EBP), restores EDI, ESI, EBX, then ESP from EBP and the
# caller's EBP, and returns with the caller's stack as it was when the
# caller was entered.
        .macro frame_epilog record
        mov ecx, [ebp - \record]
        mov fs:[0], ecx
        pop ecx                         # the return address
        pop edi                         # the frame cookie
        pop edi
        pop esi
        pop ebx
        mov esp, ebp
        pop ebp
        push ecx
        ret
        .endm

        .globl __SEH_epilog4
__SEH_epilog4:
        frame_epilog 16

        .globl __SEH_epilog4_GS
__SEH_epilog4_GS:
        mov ecx, [ebp - 28]
        xor ecx, ebp
        call @__security_check_cookie@4
        jmp __SEH_epilog4

# _EH_prolog: EAX = the frame's handler. Registers a frame with state -1,
# saves the caller's EBP in the slot of the return address and points EBP at
# it; returns with the three words of the registration left pushed.
        .globl __EH_prolog
__EH_prolog:
        push -1
        push eax
        push dword ptr fs:[0]
        mov eax, [esp + 12]             # the return address
        mov fs:[0], esp
        mov [esp + 12], ebp
        lea ebp, [esp + 12]
        push eax
        ret

# _EH_prolog3 (and _GS, _catch): the caller pushed the size of its locals,
# EAX = the handler. The caller's EBP goes in the slot of the size, EBP
# points at it; locals, EBX, ESI, EDI and the cookie below. `extra` runs
# once the cookie is pushed.
        .macro eh_prolog3 extra:vararg
        push eax
        push dword ptr fs:[0]
        lea eax, [esp + 12]             # the slot of the size
        sub esp, [esp + 12]
        push ebx
        push esi
        push edi
        mov [eax], ebp
        mov ebp, eax
        mov eax, [___security_cookie]
        xor eax, ebp
        push eax
        \extra
        push dword ptr [ebp - 4]        # the return address
        mov dword ptr [ebp - 4], -1     # state
        lea eax, [ebp - 12]
        mov fs:[0], eax
        ret
        .endm

        .globl __EH_prolog3
__EH_prolog3:
        eh_prolog3
        .globl __EH_prolog3_GS
__EH_prolog3_GS:
        eh_prolog3 mov [ebp - 16], eax  # the cookie for the caller's check
        .globl __EH_prolog3_catch
__EH_prolog3_catch:
        eh_prolog3 mov [ebp - 16], esp  # ESP for the catch blocks

        .globl __EH_epilog3
__EH_epilog3:
        frame_epilog 12

        .globl __EH_epilog3_GS
__EH_epilog3_GS:
        mov ecx, [ebp - 16]
        xor ecx, ebp
        call @__security_check_cookie@4
        jmp __EH_epilog3

# ---- Exports written by hand, as the Microsoft compiler lays such frames out.

# stdcall (int, int, int) with the SEH frame helpers and a hot-patch prologue.
        .globl _NakedSeh3@12
_NakedSeh3@12:
        mov edi, edi
        push 16
        push_address scope_table
        call __SEH_prolog4
        mov eax, [ebp + 8]
        add eax, [ebp + 12]
        add eax, [ebp + 16]
        push eax
        call _NakedStd2@8 + 0           # a call inside the frame, ESP not known here
        call __SEH_epilog4
        ret 12

# stdcall (int, int) with the GS pair.
        .globl _NakedSehGs2@8
_NakedSehGs2@8:
        mov edi, edi
        push 32
        push_address scope_table
        call __SEH_prolog4_GS
        mov eax, [ebp + 8]
        sub eax, [ebp + 12]
        call __SEH_epilog4_GS
        ret 8

# cdecl (int, int) with the SEH pair.
        .globl _NakedSehCdecl2
_NakedSehCdecl2:
        push 8
        push_address scope_table
        call __SEH_prolog4
        mov eax, [ebp + 8]
        imul eax, [ebp + 12]
        call __SEH_epilog4
        ret

# stdcall (int, int) with _EH_prolog and an inline epilog.
        .globl _NakedEh2@8
_NakedEh2@8:
        mov eax, offset __except_handler3
        call __EH_prolog
        sub esp, 8
        mov eax, [ebp + 8]
        add eax, [ebp + 12]
        mov ecx, [ebp - 12]
        mov fs:[0], ecx
        leave
        ret 8

# stdcall (int, int, int, int) with _EH_prolog3 / _EH_epilog3.
        .globl _NakedEh3x4@16
_NakedEh3x4@16:
        push 12
        mov eax, offset __except_handler3
        call __EH_prolog3
        mov eax, [ebp + 8]
        add eax, [ebp + 20]
        call __EH_epilog3
        ret 16

        .globl _NakedEh3Gs1@4
_NakedEh3Gs1@4:
        push 20
        mov eax, offset __except_handler3
        call __EH_prolog3_GS
        mov eax, [ebp + 8]
        call __EH_epilog3_GS
        ret 4

        .globl _NakedEh3Catch3@12
_NakedEh3Catch3@12:
        push 8
        mov eax, offset __except_handler3
        call __EH_prolog3_catch
        mov eax, [ebp + 16]
        call __EH_epilog3
        ret 12

# stdcall (int, int), no frame: a constant probe.
        .globl _NakedStd2@8
_NakedStd2@8:
        mov eax, 8192
        call __chkstk
        mov eax, [esp + 8196]
        add eax, [esp + 8200]
        add esp, 8192
        ret 8

# stdcall (int, int, int): an aligned probe of a size only known at run
# time (the offset is lost, the frame brings it back).
        .globl _NakedAlloca3@12
_NakedAlloca3@12:
        mov edi, edi
        push ebp
        mov ebp, esp
        mov eax, [ebp + 8]
        call __alloca_probe_16
        mov eax, [ebp + 12]
        add eax, [ebp + 16]
        mov esp, ebp
        pop ebp
        ret 12

# cdecl (int): the 8-byte aligned probe, a constant size.
        .globl _NakedAlloca8Cdecl
_NakedAlloca8Cdecl:
        push ebp
        mov ebp, esp
        mov eax, 100
        call __alloca_probe_8
        mov eax, [ebp + 8]
        leave
        ret

# stdcall (i64, i64) through each 64-bit helper that pops its arguments.
        .globl _NakedDiv64@16
_NakedDiv64@16:
        push dword ptr [esp + 16]
        push dword ptr [esp + 16]
        push dword ptr [esp + 16]
        push dword ptr [esp + 16]
        call __alldiv
        push edx
        push eax
        push dword ptr [esp + 24]
        push dword ptr [esp + 24]
        call __allmul
        push 0
        push 7
        push edx
        push eax
        call __aullrem
        push 0
        push 3
        push edx
        push eax
        call __allrem
        push 0
        push 5
        push edx
        push eax
        call __aulldiv
        push 0
        push 9
        push edx
        push eax
        call __aulldvrm
        ret 16

# stdcall (i64, int) through the register-only helpers.
        .globl _NakedShift3@12
_NakedShift3@12:
        mov eax, [esp + 4]
        mov edx, [esp + 8]
        mov ecx, [esp + 12]
        call __allshl
        call __allshr
        call __aullshr
        mov ecx, eax
        xor ecx, ebp
        call @__security_check_cookie@4
        ret 12

# stdcall (float): the float-to-integer helper.
        .globl _NakedFtol1@4
_NakedFtol1@4:
        fld dword ptr [esp + 4]
        call __ftol2
        ret 4

# stdcall (int, int): a call checked by Control Flow Guard, then made
# through a register to a function of this module.
        .globl _NakedCfg2@8
_NakedCfg2@8:
        push esi
        mov esi, offset _NakedStd2@8
        mov ecx, esi
        call dword ptr [___guard_check_icall_fptr]
        push dword ptr [esp + 12]
        push dword ptr [esp + 12]
        call esi
        pop esi
        ret 8

# An incremental-link thunk: a jump to the function.
        .globl _NakedThunk3@12
_NakedThunk3@12:
        jmp _NakedAlloca3@12

# fastcall (int, int, int, int): ECX and EDX, then two words.
        .globl @NakedFast4@16
@NakedFast4@16:
        mov edi, edi
        lea eax, [ecx + edx]
        add eax, [esp + 4]
        add eax, [esp + 8]
        ret 8

# thiscall (this, int, int).
        .globl _NakedThis3
_NakedThis3:
        mov eax, [ecx]
        add eax, [esp + 4]
        add eax, [esp + 8]
        ret 8
