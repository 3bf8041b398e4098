# What both package tests share; sourced, with $build set to the build directory.
#   fail MESSAGE             ends the test with MESSAGE on standard error
#   make_package GENERATOR   runs CPack for GENERATOR into $scratch, a directory in the build
#                            that goes when the test ends, and sets $package to the file made
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch=$(mktemp -d "$build/package-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

make_package() {
  local generator=$1 name=$2
  local log="$scratch/cpack.log"
  cpack --config "$build/CPackConfig.cmake" -G "$generator" -B "$scratch" >"$log" 2>&1 ||
    { cat "$log" >&2; fail "cpack -G $generator"; }
  package="$scratch/$name"
  [ -f "$package" ] || fail "cpack made no $name: $(ls "$scratch")"
}
