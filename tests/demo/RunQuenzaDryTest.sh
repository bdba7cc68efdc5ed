#!/usr/bin/env bash
# The run command in its dry mode: the demo server is seeded and answers,
# option.ini of the demo home points at it, the server is stopped afterwards;
# a second run takes over the saved state and the user's other options; a
# run while another one runs with the same home leaves it alone; a real
# server's address is written without starting a stand-in; the second
# window's command of a run of another build folder starts that folder's
# program.
set -euo pipefail
root=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$root/scripts/run-quenza" --no-build --no-start --home "$home" --demo-ports auto "$@"; }
option_ini="$home/data/Pelko/Sondric/option.ini"

first=$(run) || fail "first run: $?"
echo "$first"
grep -q 'demo organisation seeded' <<< "$first" || fail "no seeding"
ports=$(sed -n 's/.*demo server on 127.0.0.1: REST \([0-9]*\), push \([0-9]*\),.*/\1 \2/p' <<< "$first")
read -r rest push <<< "$ports"
[ "$(cat "$option_ini")" = "$(printf 'LoginGatewayHost=127.0.0.1\nTalkRestPort=%s\nTalkNotiPort=%s' "$rest" "$push")" ] \
  || fail "option.ini: $(cat "$option_ini")"
code=$(sed -n 's/.*code (인증번호) *: \([0-9]\{5\}\)$/\1/p' <<< "$first")
[ -n "$code" ] || fail "no login code printed"
[ "$(stat -c %a "$home/server/demo-login.json")" = 600 ] || fail "the demo login is readable by others"
! pgrep -f -- "--data-dir $home/server" > /dev/null || fail "the demo server still runs"
# Qt takes the documents folder (exports, downloads, emoticons) from user-dirs.dirs only.
grep -qx "XDG_DOCUMENTS_DIR=\"$home/documents\"" "$home/config/user-dirs.dirs" \
  || fail "user-dirs.dirs: $(cat "$home/config/user-dirs.dirs" 2>&1)"

echo "NoticeEnable=0" >> "$option_ini"
second=$(run 2>&1) || fail "second run: $?"
! grep -q 'demo organisation seeded' <<< "$second" || fail "seeded again over the saved state"
# On other ports the groupware's chart is announced again with them.
! grep -qE 'could not follow|Traceback' <<< "$second" || fail "the chart did not follow the ports: $second"
grep -q "code (인증번호) *: $code\$" <<< "$second" || fail "another login code"
grep -qx 'NoticeEnable=0' "$option_ini" || fail "the user's option was lost"
! pgrep -f -- "--data-dir $home/server" > /dev/null || fail "the demo server still runs"

# Another run of this home holds its lock: the next one says so and starts no server.
# (The holder becomes the sleep itself, so killing it frees the lock and ctest's output pipe.)
(exec 9> "$home/server/run.lock"; flock 9; exec sleep 600) > /dev/null 2>&1 &
holder=$!
trap 'kill $holder 2> /dev/null || true; rm -rf "$home"' EXIT
while flock -n "$home/server/run.lock" true; do sleep 0.1; done
busy=$(run 2>&1) || fail "a run beside a running one: $?"
echo "$busy"
grep -q 'already runs' <<< "$busy" || fail "the running demonstration was not named"
! grep -qE 'Traceback|demo server' <<< "$busy" || fail "a second demo server was started"
kill $holder

real=$(run --server gw.example.com:8088) || fail "--server run: $?"
! grep -q 'demo server' <<< "$real" || fail "a stand-in started for a real server"
grep -qx 'LoginGatewayHost=gw.example.com' "$option_ini" && grep -qx 'TalkRestPort=8088' "$option_ini" \
  && grep -qx 'TalkNotiPort=7018' "$option_ini" || fail "option.ini: $(cat "$option_ini")"

# A run of another build folder prints a second window's command that starts
# that folder's Quenza (a stand-in here, which notes that it ran) when run as
# printed. Without the folder the command would start the tests' own build:
# that is told before it runs.
programs="$home/programs"
mkdir -p "$programs/bin"
printf '#!/usr/bin/env bash\necho "$0" > "%s/second-window"\n' "$home" > "$programs/bin/Quenza"
chmod +x "$programs/bin/Quenza"
own=$(run --build-dir "$programs") || fail "--build-dir run: $?"
second=$(sed -n '/A second window as another user:/{n;s/^ *//;p}' <<< "$own")
grep -qF -- " --build-dir $programs " <<< "$second" || fail "the second window's command: $second"
(eval "${second/%--home DIR/--home $home/second}") > /dev/null || fail "as printed it failed: $second"
[ "$(cat "$home/second-window" 2> /dev/null)" = "$programs/bin/Quenza" ] \
  || fail "the second window's command did not start $programs/bin/Quenza: $second"
echo PASS
