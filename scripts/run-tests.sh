#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
#   scripts/run-tests.sh              the normal build (build/)
#   scripts/run-tests.sh --sanitize   the address+undefined sanitizer build (build-asan/)
# Both first check formatting (clang-format on every tracked C++ source); the normal run then
# runs clang-tidy over every source of src/ and tools/ (.clang-tidy holds the checks and makes
# every finding an error).
# Both then build the libFuzzer targets with clang in build-fuzz/ and run each as a gate: the
# committed corpus replayed, then a fixed seed for a fixed number of runs (fuzz/run-gate.sh).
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

# Static analysis after the build, which generates the headers (moc, uic) the sources include.
# The sanitizer run compiles the same sources and leaves this to the normal run.
if [ "$build" = build ]; then
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t sources < <(git ls-files -- 'src/*.cpp' 'tools/*.cpp')
  else
    mapfile -t sources < <(find src tools -name '*.cpp' | sort)
  fi
  # run-clang-tidy takes each argument as a pattern over compile_commands.json: escape and anchor
  root=$(printf '%s' "$PWD" | sed 's/[][\\.*^$()+?{}|]/\\&/g')
  run-clang-tidy -p "$build" -j "$(nproc)" -quiet \
    "${sources[@]/#/^$root/}" >"$build/clang-tidy.log" 2>&1 || {
    # it always colours its output
    sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -E '(warning|error): ' | sort -u
    echo "clang-tidy found the problems above (whole output: $build/clang-tidy.log)" >&2
    exit 1
  }
fi
# Tests never touch the user's real device folder or base folder.
export VENTRAIDE_DEVICES="$(mktemp -d)/devices" QT_QPA_PLATFORM=offscreen
(cd "$build" && ctest -j "$(nproc)" --output-on-failure --timeout 600)

# Fuzzing: its own build dir and compiler, so the build above stays as it is.
fuzz=build-fuzz
cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DVENTRA_FUZZ=ON
cmake --build "$fuzz" --target fuzz_all
(cd "$fuzz" && ctest -j "$(nproc)" --output-on-failure)
