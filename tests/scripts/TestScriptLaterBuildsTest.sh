#!/usr/bin/env bash
# The later builds of scripts/test (the sanitizer build here) where the
# scheduler refuses the idle class: they run in the normal class and the run
# passes. A copy of the script runs with stand-ins for the tools it calls:
# cmake and ctest note their calls, chrt refuses, and the normal tests end
#  - "finished": once the later build has ended and bash has reaped it. From
#    then on its number may be another process group's: no kill names it;
#  - "cut": while the later build still runs. Its group is ended, nothing of
#    it is left, and the build is made again in the normal class.
# In both, something else on the machine empties the temporary folder while
# the normal tests run: the later builds' output is still shown, and the
# script's own files go with it.
set -euo pipefail
root=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

run_case() { # finished|cut
  local mode=$1
  tree=$(mktemp -d)
  mkdir "$tree/scripts" "$tree/bin"
  cp "$root/scripts/test" "$tree/scripts/test"
  printf '#!/usr/bin/env bash\nexit 0\n' > "$tree/scripts/setup-deps"
  stub() { printf '#!/usr/bin/env bash\n%s\n' "$2" > "$tree/bin/$1"; chmod +x "$tree/bin/$1"; }
  stub git 'exit 0'
  stub clang-format 'exit 0'
  stub chrt 'exit 1'
  # A build notes its folder. The later build notes the session it runs in
  # (its number is the later builds' job's); in the "cut" case its first
  # start runs until it is ended, or fails after a while.
  stub cmake 'tree='"$tree"'
  [ "$1" = --build ] || exit 0
  dir=$(basename "$2")
  echo "built in $dir"
  if [ "$dir" = build-address ] && [ ! -e "$tree/later-session" ]; then
    cut -d" " -f6 /proc/$$/stat > "$tree/later-session"
    if [ '"$mode"' = cut ]; then sleep 30; exit 1; fi
  fi
  touch "$tree/built-$dir"'
  # The normal tests end once the later build has ended and been reaped
  # ("finished"), or once it has started ("cut"); or give up after a while.
  # Meanwhile something else on the machine empties the temporary folder.
  stub ctest 'tree='"$tree"'
  dir=$(basename "$2")
  if [ "$dir" = build ]; then
    find "$TMPDIR" -mindepth 1 -delete
    for _ in $(seq 200); do [ -s "$tree/later-session" ] && break; sleep 0.1; done
    if [ '"$mode"' = finished ]; then
      for _ in $(seq 200); do [ -e "$tree/built-build-address" ] && break; sleep 0.1; done
      for _ in $(seq 200); do [ -e /proc/$(cat "$tree/later-session") ] || break; sleep 0.1; done
      [ -e /proc/$(cat "$tree/later-session") ] || touch "$tree/reaped"
    fi
  fi
  touch "$tree/tested-$dir"'

  set +e
  mkdir "$tree/tmp"
  TMPDIR="$tree/tmp" PATH="$tree/bin:$PATH" bash -x "$tree/scripts/test" --sanitize > "$tree/out" 2> "$tree/err"
  status=$?
  set -e
  [ "$status" = 0 ] || fail "$mode: exit status $status: $(grep -v '^+' "$tree/err" | tail -n 5)"
  ! grep -q 'build failed' "$tree/err" || fail "$mode: the refused idle class was taken for a failed build"
  for f in built-build-address tested-build tested-build-address; do
    [ -e "$tree/$f" ] || fail "$mode: $f missing: the sanitizer build or its tests did not run"
  done
  grep -qx "built in build-address" "$tree/out" || fail "$mode: the later build's output was not shown"
  # The script's own files went with it.
  left=$(find "$tree/build" "$tree/tmp" -type f) || true
  [ -z "$left" ] || fail "$mode: files of the script were left: $left"
  local session
  session=$(cat "$tree/later-session")
  # The trace of the job's start names its number: the session's.
  grep -qx "+ later_pid=$session" "$tree/err" || fail "$mode: the later builds ran in session $session"
  if [ "$mode" = finished ]; then
    [ -e "$tree/reaped" ] || fail "finished: the later build was not reaped before the normal tests ended"
    ! grep -E "^\++ kill .*(^|[ -])$session( |\$)" "$tree/err" \
      || fail "finished: a reaped job's number $session was asked or signalled"
  else
    # Live processes of its session (one that has just died may wait to be reaped).
    left=$(ps -o stat=,pid=,args= -s "$session" | awk '$1 !~ /^Z/') || true
    [ -z "$left" ] || fail "cut: the cut build still runs: $left"
    grep -qE "^\++ kill -- -$session\$" "$tree/err" || fail "cut: the running build's group was not ended"
  fi
  rm -rf "$tree"
}

trap 'rm -rf "${tree:-}"' EXIT
run_case finished
run_case cut
echo PASS
