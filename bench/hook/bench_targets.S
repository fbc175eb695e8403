/* A small function with an ordinary frame prologue, to be called directly and through a hook. */
  .intel_syntax noprefix
  .text
  .globl bench_hook_target
  .type bench_hook_target, @function
  .p2align 4, 0xcc
bench_hook_target:
  push rbp
  mov rbp, rsp
  lea eax, [rdi + 1]
  pop rbp
  ret
  .size bench_hook_target, . - bench_hook_target

  .section .note.GNU-stack, "", @progbits
