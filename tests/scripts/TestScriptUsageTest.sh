#!/usr/bin/env bash
# scripts/test asked for its usage, or given an option it does not know,
# explains its options and does nothing else: a copy of it runs beside a
# setup-deps that only notes that it was called.
set -euo pipefail
root=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir "$tree/scripts"
cp "$root/scripts/test" "$tree/scripts/test"
printf '#!/usr/bin/env bash\ntouch "%s/installed"\nexit 1\n' "$tree" > "$tree/scripts/setup-deps"

# option | exit status | where the usage goes
cases=(
  "--help|0|out"
  "-h|0|out"
  "--fuzz --help|0|out"
  "--bogus|2|err"
)
for c in "${cases[@]}"; do
  IFS='|' read -r options status stream <<< "$c"
  set +e
  # shellcheck disable=SC2086 # the options are words
  bash "$tree/scripts/test" $options > "$tree/out" 2> "$tree/err"
  got=$?
  set -e
  [ "$got" = "$status" ] || fail "$options: exit status $got, not $status"
  [ ! -e "$tree/installed" ] || fail "$options: packages were installed first"
  usage=$(cat "$tree/$stream")
  grep -q '^usage: scripts/test ' <<< "$usage" || fail "$options: no usage line in std$stream: $usage"
  for option in --sanitize --tsan --fuzz --help; do
    grep -qE "^ +(-h, )?$option +[a-z]" <<< "$usage" || fail "$options: $option is not explained: $usage"
  done
done
grep -q -- '--bogus' "$tree/err" || fail "the unknown option is not named"
echo PASS
