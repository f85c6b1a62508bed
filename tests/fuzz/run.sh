#!/usr/bin/env bash
# Builds the fuzz targets (the IMAP codec's, the message summary's and the message body's) with clang-14 (libFuzzer, ASan, UBSan) and
# runs each one for the given number of seconds (default 60) on a working copy of its corpus. An input that breaks
# a target is kept in regressions/<target>/, where the unit test replays it, and the script fails.
#   tests/fuzz/run.sh [seconds]        build folder: $PELORY_FUZZ_BUILD or a temp folder
set -euo pipefail
secs=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
build=${PELORY_FUZZ_BUILD:-$(mktemp -d "${TMPDIR:-/tmp}/pelory-fuzz.XXXXXX")}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" >/dev/null

# Longer corpus inputs are cut to max_len: a few responses exercise as much as many, far faster.
declare -A max_len=([response]=12288 [chunking]=6144 [roundtrip]=4096 [summary]=8192 [body]=16384)
declare -A dict=([response]=imap.dict [chunking]=imap.dict [roundtrip]=imap.dict [summary]=headers.dict [body]=headers.dict)
failed=0
for target in response chunking roundtrip summary body; do
  work="$build/work/$target"
  rm -rf "$work/artifacts"  # only what this run finds
  mkdir -p "$work/corpus" "$work/artifacts"
  cp -n "$here/corpus/$target/"* "$work/corpus/" 2>/dev/null || true
  echo "== fuzz_$target for ${secs}s"
  if ! "$build/fuzz_$target" "$work/corpus" -dict="$here/${dict[$target]}" -max_total_time="$secs" \
        -max_len="${max_len[$target]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/" 2>"$work/log"; then
    failed=1
  fi
  grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)|ERROR|check_$target" "$work/log" || true
  for a in "$work/artifacts/"*; do
    [ -e "$a" ] || continue
    mkdir -p "$here/regressions/$target"
    cp "$a" "$here/regressions/$target/$(basename "$a")"
    echo "kept $(basename "$a") in regressions/$target/"
    failed=1
  done
done
exit $failed
