#!/usr/bin/env bash
# Runs the effects' tests (CTest label effects) on each vector variant of their frame loops
# that this processor can run. The live build picks one variant at start (AVX-512, AVX2 with or
# without FMA, or the plain x86-64 one); here each is a build of its own with the variant chosen
# at compile time, in build-variant-NAME/.
#   bash scripts/test-vector-variants.sh
set -euo pipefail
cd "$(dirname "$0")/.."
flags=$(grep -m1 '^flags' /proc/cpuinfo || true)
variants=("sse2:")
[[ " $flags " == *" avx2 "* ]] && variants+=("avx2:-mavx2")
# AVX2 with fused multiply-add: the reverb's fused written value and fused tiny form
[[ " $flags " == *" avx2 "* && " $flags " == *" fma "* ]] && variants+=("x86-64-v3:-march=x86-64-v3")
[[ " $flags " == *" avx512f "* ]] && variants+=("avx512f:-mavx512f")
for variant in "${variants[@]}"; do
  name=${variant%%:*}
  dir="build-variant-$name"
  echo "== $name" >&2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DLIVEFX_WERROR=ON -DLIVEFX_BUILD_BENCH=OFF \
    -DLIVEFX_VECTOR_CLONES=OFF -DCMAKE_CXX_FLAGS="${variant#*:}" >/dev/null
  # The tests labelled effects (tests/CMakeLists.txt), and their programs alone.
  cmake --build "$dir" -j"$(nproc)" --target livefx_tests_effects
  ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure -L '^effects$' </dev/null
done
echo "effects tests passed on: ${variants[*]%%:*}" >&2
