/* The __sync functions GCC calls from MIPS16e code, which has no ll and sc.
   GCC's libgcc has them, but the toolchain has no libgcc of its own (Debian's
   is built for an FPU), and compiler-rt's builtins lack them. MIPS32 code,
   each the atomic operation done in line, sequentially consistent as the
   __sync builtins are, lock_test_and_set an acquire and lock_release a
   release. */
#define OP(type, size, name, op)                                     \
  type sync_fetch_and_##name##_##size(                               \
      type *p, type v) __asm__("__sync_fetch_and_" #name "_" #size); \
  type sync_fetch_and_##name##_##size(type *p, type v) {             \
    return __atomic_fetch_##op(p, v, __ATOMIC_SEQ_CST);              \
  }                                                                  \
  type sync_##name##_and_fetch_##size(                               \
      type *p, type v) __asm__("__sync_" #name "_and_fetch_" #size); \
  type sync_##name##_and_fetch_##size(type *p, type v) {             \
    return __atomic_##op##_fetch(p, v, __ATOMIC_SEQ_CST);            \
  }
#define ALL(type, size)                                                                  \
  OP(type, size, add, add)                                                               \
  OP(type, size, sub, sub)                                                               \
  OP(type, size, or, or)                                                                 \
  OP(type, size, and, and)                                                               \
  OP(type, size, xor, xor)                                                               \
  OP(type, size, nand, nand)                                                             \
  type sync_val_compare_and_swap_##size(                                                 \
      type *p, type o, type n) __asm__("__sync_val_compare_and_swap_" #size);            \
  type sync_val_compare_and_swap_##size(type *p, type o, type n) {                       \
    __atomic_compare_exchange_n(p, &o, n, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);        \
    return o;                                                                            \
  }                                                                                      \
  _Bool sync_bool_compare_and_swap_##size(                                               \
      type *p, type o, type n) __asm__("__sync_bool_compare_and_swap_" #size);           \
  _Bool sync_bool_compare_and_swap_##size(type *p, type o, type n) {                     \
    return __atomic_compare_exchange_n(p, &o, n, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
  }                                                                                      \
  type sync_lock_test_and_set_##size(type *p,                                            \
                                     type v) __asm__("__sync_lock_test_and_set_" #size); \
  type sync_lock_test_and_set_##size(type *p, type v) {                                  \
    return __atomic_exchange_n(p, v, __ATOMIC_ACQUIRE);                                  \
  }                                                                                      \
  void sync_lock_release_##size(type *p) __asm__("__sync_lock_release_" #size);          \
  void sync_lock_release_##size(type *p) { __atomic_store_n(p, 0, __ATOMIC_RELEASE); }
ALL(unsigned char, 1)
ALL(unsigned short, 2)
ALL(unsigned int, 4)
void sync_synchronize(void) __asm__("__sync_synchronize");
void sync_synchronize(void) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
