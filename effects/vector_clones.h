#pragma once

// The effects' frame loops are built for the wider vector units too, and the variant is chosen
// at start by the processor's features. Every lane does the same IEEE operations as the plain
// build (contraction stays off), so every variant gives the same bits. Sanitizer builds take the
// plain build: the variant is chosen before a sanitizer's run-time is up. LIVEFX_NO_VECTOR_CLONES
// (the LIVEFX_VECTOR_CLONES=OFF build) builds one variant, for the compiler's target, which is
// how scripts/test-vector-variants.sh runs the tests on each. Windows builds take the plain build
// too: the choice at start needs the loader's ifunc, which Windows does not have.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(_WIN32) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__) &&                     \
    !defined(LIVEFX_NO_VECTOR_CLONES)
#define LIVEFX_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
// The loops that use fused multiply-add: a variant for x86-64-v3 (AVX2 with FMA) instead of
// plain AVX2. Their callers take them only where FusedMultiplyAddInHardware() holds, since in
// the default variant a fused multiply-add is a library call.
#define LIVEFX_FUSED_CLONES __attribute__((target_clones("avx512f", "arch=x86-64-v3", "default")))
// Reads the processor's features as found at start: no lock, no wait.
inline bool FusedMultiplyAddInHardware() {
  return __builtin_cpu_supports("avx512f") || __builtin_cpu_supports("x86-64-v3");
}
#else
#define LIVEFX_VECTOR_CLONES
#define LIVEFX_FUSED_CLONES
inline bool FusedMultiplyAddInHardware() {
#if defined(__FMA__)
  return true;
#else
  return false;
#endif
}
#endif
