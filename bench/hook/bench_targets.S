/* A small function with an ordinary frame prologue, to be called directly and through a hook. */
  .intel_syntax noprefix
  .text
  .globl bench_hook_target
#ifdef _WIN32
  .def bench_hook_target; .scl 2; .type 32; .endef
#else
  .type bench_hook_target, @function
#endif
  .p2align 4, 0xcc
bench_hook_target:
  push rbp
  mov rbp, rsp
#ifdef _WIN32
  lea eax, [rcx + 1] /* the first argument's register in the Windows x64 convention */
#else
  lea eax, [rdi + 1]
#endif
  pop rbp
  ret
#ifndef _WIN32
  .size bench_hook_target, . - bench_hook_target

  .section .note.GNU-stack, "", @progbits
#endif
