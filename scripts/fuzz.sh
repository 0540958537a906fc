#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and fuzzes one target or all of them.
#   scripts/fuzz.sh                   every target, 60 s each
#   scripts/fuzz.sh fuzz_zip 600      one target for ten minutes
# Each target starts from its seeds (fuzz/corpus/<target>/) and keeps what it finds in
# build-fuzz/fuzz/corpus/<target>/; a crash leaves its input in build-fuzz/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
target=${1:-all}
seconds=${2:-60}
build="$root/build-fuzz"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVENTRA_FUZZ=ON >/dev/null
if [ "$target" = all ]; then
  cmake --build "$build" --target fuzz_all
  targets=$(cd "$build/fuzz" && ls -1 | grep '^fuzz_' | grep -v '\.' || true)
else
  cmake --build "$build" --target "$target"
  targets=$target
fi

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
status=0
for t in $targets; do
  [ -x "$build/fuzz/$t" ] || { echo "no such fuzz target: $t"; exit 2; }
  mkdir -p "$build/fuzz/corpus/$t" "$build/fuzz/artifacts"
  echo "== $t for ${seconds}s"
  if ! "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$build/fuzz/artifacts/$t-" -print_final_stats=1 \
      "$build/fuzz/corpus/$t" "$root/fuzz/corpus/$t"; then
    echo "!! $t found a failure: see $build/fuzz/artifacts/"
    status=1
  fi
done
exit $status
