#!/usr/bin/env bash
# Runs one fuzz target for a few seconds over its committed seeds, the way
# `make test` does: a crash, a sanitizer report, a leak or an input that
# takes longer than 10 s fails the run, and the input that did it is kept
# in <workdir>/artifacts/.
#   runtarget.sh <target binary> <seed folder> <workdir> <seconds> [extra libFuzzer flags]
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=$4
shift 4
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$work/corpus" "$work/artifacts"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
# Each process gets a private HOME from the target itself; TMPDIR holds it.
# tmpfs where there is one: the targets write a file or two per input.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

# The words a reader looks for, so mutations reach past its first checks.
dict=()
name="$(basename "$seeds")"
[ -f "$here/dict/$name.dict" ] && dict=(-dict="$here/dict/$name.dict")

# New inputs go to the work corpus; the seed folder is only read. The
# program's own messages are silenced (close_fd_mask); the sanitizers' and
# libFuzzer's reports still show.
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -close_fd_mask=3 \
    -artifact_prefix="$work/artifacts/" "${dict[@]}" "$@" "$work/corpus" "$seeds"
