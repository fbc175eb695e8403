/* Functions with hand-written prologues for the hooking tests. The same file is built into the
   test executable (names prefixed exe_) and into a shared library (names prefixed lib_), so that
   each prologue is hooked both in the main program and in a library loaded beside it. Every
   function returns its own value, so a call shows which code answered it. Data and helpers are
   local symbols: RIP-relative references and direct calls stay inside the module. */

#define CAT2(a, b) a##b
#define CAT(a, b) CAT2(a, b)
#define NAME(n) CAT(TARGET_PREFIX, n)

/* The first integer argument's register and the object format's symbol directives differ between
   the System V and the Windows x64 conventions; the code itself is the same. */
#ifdef _WIN32
#define ARG0 ecx
#define FUNCTION(n) .globl NAME(n); .def NAME(n); .scl 2; .type 32; .endef; .p2align 4, 0xcc; NAME(n):
#define END(n)
#define READONLY_SECTION .section .rdata, "dr"
#else
#define ARG0 edi
#define FUNCTION(n) .globl NAME(n); .type NAME(n), @function; .p2align 4, 0xcc; NAME(n):
#define END(n) .size NAME(n), . - NAME(n)
#define READONLY_SECTION .section .rodata
#endif

  .intel_syntax noprefix
  .text

/* int rip_lea(int): lea rax, [rip+x] is the whole patch (7 bytes). Returns 0x1111. */
FUNCTION(rip_lea)
  lea rax, [rip + lea_value]
  mov eax, dword ptr [rax]
  ret
END(rip_lea)

/* int rip_mov(int x): mov eax, [rip+x] (6 bytes). Returns 0x2222 + x. */
FUNCTION(rip_mov)
  mov eax, dword ptr [rip + mov_value]
  add eax, ARG0
  ret
END(rip_mov)

/* int rip_cmp(int): cmp dword ptr [rip+x], imm8 - the displacement counts from the end of the
   immediate. Returns 0x2A2A when it reads the right value. */
FUNCTION(rip_cmp)
  cmp dword ptr [rip + cmp_value], 7
  jne 1f
  mov eax, 0x2A2A
  ret
1:
  mov eax, 0xBAD
  ret
END(rip_cmp)

/* int short_jcc(int x): a short je inside the first five bytes, to a label past the patch.
   Returns 0x3334 for x == 0, else 0x3333. */
FUNCTION(short_jcc)
  test ARG0, ARG0
  je 1f
  mov eax, 0x3333
  ret
1:
  mov eax, 0x3334
  ret
END(short_jcc)

/* int push_sub(int x): the classic frame prologue. Returns 0x4444 + x. */
FUNCTION(push_sub)
  push rbp
  mov rbp, rsp
  sub rsp, 0x20
  mov dword ptr [rbp - 4], ARG0
  mov eax, dword ptr [rbp - 4]
  add eax, 0x4444
  leave
  ret
END(push_sub)

/* int endbr(int): endbr64 then push. Returns 0x5555. */
FUNCTION(endbr)
  endbr64
  push rbx
  mov ebx, 0x5555
  mov eax, ebx
  pop rbx
  ret
END(endbr)

/* int call_inside(int): a call inside the patch; the trampoline must return into itself and go
   on. Returns 0x6666. */
FUNCTION(call_inside)
  push rbx
  call call_helper
  pop rbx
  add eax, 1
  ret
END(call_inside)

  .p2align 4, 0xcc
call_helper:
  mov eax, 0x6665
  ret

/* int tiny(int): shorter than the patch, followed by int3 padding. Returns 0x77. */
FUNCTION(tiny)
  push 0x77
  pop rax
  ret
END(tiny)

/* int jump_back(int x): a loop whose branch goes back to the first byte; cannot be hooked.
   Returns 0. */
FUNCTION(jump_back)
1:
  dec ARG0
  jnz 1b
  xor eax, eax
  ret
END(jump_back)

/* long blocking_read(int fd, void* buffer, long count): the read system call issued from inside
   the patch, so that a thread blocked in it sits on a replaced instruction. */
FUNCTION(blocking_read)
  xor eax, eax
  nop
  syscall
  ret
END(blocking_read)

/* int stress_target(int): five one-byte instructions in the patch, so that threads calling it in
   a loop are often stopped between them. Returns 0x7777. */
FUNCTION(stress_target)
  push rbx
  push rbp
  nop
  nop
  nop
  mov eax, 0x7777
  pop rbp
  pop rbx
  ret
END(stress_target)

  .p2align 4, 0xcc
  READONLY_SECTION
  .p2align 2
lea_value: .long 0x1111
mov_value: .long 0x2222
cmp_value: .long 7

#ifndef _WIN32
  .section .note.GNU-stack, "", @progbits
#endif
