#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
#   scripts/run-tests.sh              the normal build (build/)
#   scripts/run-tests.sh --sanitize   the address+undefined sanitizer build (build-asan/)
# Both first check formatting (clang-format on every tracked C++ source) and build. While the
# suite runs, the normal run runs clang-tidy over every source of src/ and tools/ (.clang-tidy
# holds the checks and makes every finding an error), and both build the libFuzzer targets with
# clang in build-fuzz/; each fuzz target then runs as a gate: the committed corpus replayed, then
# a fixed seed for a fixed number of runs (fuzz/run-gate.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/install-deps.sh"

build=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags=(-DCMAKE_BUILD_TYPE=Debug -DVENTRA_SANITIZE=ON -DVENTRA_BUILD_BENCH=OFF)
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

# Formatting: every tracked C++ source as .clang-format says; a clone without git checks its tree.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
else
  find src tools tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run -Werror
fi

cmake -S . -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build"

# The suite mostly waits on serial lines and sockets, so the CPU-bound rest runs beside it at the
# lowest priority: static analysis (after the build, which generates the headers that moc and uic
# make) and the fuzz targets' build (their own build dir and compiler, so the build above stays as
# it is). The sanitizer run compiles the same sources and leaves the analysis to the normal run.
fuzz=build-fuzz
background() {
  local status=0
  if [ "$build" = build ]; then
    local sources root
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
      mapfile -t sources < <(git ls-files -- 'src/*.cpp' 'tools/*.cpp')
    else
      mapfile -t sources < <(find src tools -name '*.cpp' | sort)
    fi
    # run-clang-tidy takes each argument as a pattern over compile_commands.json: escape and anchor
    root=$(printf '%s' "$PWD" | sed 's/[][\\.*^$()+?{}|]/\\&/g')
    if ! run-clang-tidy -p "$build" -j "$(nproc)" -quiet "${sources[@]/#/^$root/}" >"$build/clang-tidy.log" 2>&1; then
      echo tidy >"$build/background.failed"
      status=1
    fi
  fi
  { cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DVENTRA_FUZZ=ON &&
    cmake --build "$fuzz" --target fuzz_all; } >"$fuzz.log" 2>&1 || { echo fuzz >>"$build/background.failed"; status=1; }
  return $status
}
rm -f "$build/background.failed"
# its own process group, so that an early end (Ctrl-C, a failed step) takes all of it along
export build fuzz
setsid nice -n 19 bash -c "$(declare -f background); background" &
background_pid=$!
trap 'kill -TERM -- "-$background_pid" 2>/dev/null || true' EXIT

# Tests never touch the user's real device folder or base folder.
export VENTRAIDE_DEVICES="$(mktemp -d)/devices" QT_QPA_PLATFORM=offscreen
tests=0
(cd "$build" && ctest -j "$(( $(nproc) * 2 ))" --output-on-failure --timeout 600) || tests=$?

wait "$background_pid" || true
trap - EXIT
if grep -qx tidy "$build/background.failed" 2>/dev/null; then
  # it always colours its output
  sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -E '(warning|error): ' | sort -u
  echo "clang-tidy found the problems above (whole output: $build/clang-tidy.log)" >&2
  exit 1
fi
if grep -qx fuzz "$build/background.failed" 2>/dev/null; then
  tail -n 40 "$fuzz.log"
  echo "the fuzz targets did not build (whole output: $fuzz.log)" >&2
  exit 1
fi
[ "$tests" -eq 0 ] || exit "$tests"

# Fuzzing gates: the committed corpus replayed, then a fixed seed for a fixed number of runs.
(cd "$fuzz" && ctest -j "$(nproc)" --output-on-failure)
