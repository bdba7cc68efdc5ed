#!/usr/bin/env bash
# The later builds of scripts/test (the sanitizer build here) where the
# scheduler refuses the idle class: they run in the normal class and the run
# passes, and once they are reaped nothing signals their process group (its
# number may by then be another group's). A copy of the script runs with
# stand-ins for the tools it calls: cmake and ctest note their calls, chrt
# refuses, and the normal tests end only after the later build did.
set -euo pipefail
root=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir "$tree/scripts" "$tree/bin"
cp "$root/scripts/test" "$tree/scripts/test"
printf '#!/usr/bin/env bash\nexit 0\n' > "$tree/scripts/setup-deps"
stub() { printf '#!/usr/bin/env bash\n%s\n' "$2" > "$tree/bin/$1"; chmod +x "$tree/bin/$1"; }
stub git 'exit 0'
stub clang-format 'exit 0'
stub chrt 'exit 1'
# A build notes its folder; the normal tests wait for the later build, or give
# up after a while (the run then ends with the builds' failure).
stub cmake 'if [ "$1" = --build ]; then touch "'"$tree"'/built-$(basename "$2")"; fi'
stub ctest 'dir=$(basename "$2")
  if [ "$dir" = build ]; then
    for _ in $(seq 200); do [ -e "'"$tree"'/built-build-address" ] && break; sleep 0.1; done
  fi
  touch "'"$tree"'/tested-$dir"'

set +e
PATH="$tree/bin:$PATH" bash -x "$tree/scripts/test" --sanitize > "$tree/out" 2> "$tree/err"
status=$?
set -e
[ "$status" = 0 ] || fail "exit status $status: $(grep -v '^+' "$tree/err" | tail -n 5)"
! grep -q 'build failed' "$tree/err" || fail "the refused idle class was taken for a failed build"
for f in built-build-address tested-build tested-build-address; do
  [ -e "$tree/$f" ] || fail "$f missing: the sanitizer build or its tests did not run"
done
# The trace: after the later builds' wait, no kill of their group.
pid=$(sed -n 's/^+* wait \([0-9][0-9]*\)$/\1/p' "$tree/err" | head -n 1)
[ -n "$pid" ] || fail "the later builds were never waited for"
if sed -n "/^+* wait $pid\$/,\$p" "$tree/err" | grep -q -- "kill -- -$pid"; then
  fail "the process group $pid was signalled after it was reaped"
fi
echo PASS
