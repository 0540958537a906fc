#!/usr/bin/env bash
# Builds everything and runs the program's main job on the built-in default: the maker-server
# stand-in serving generated demo data (service pack and firmware), a simulated Ventra V5 on a
# pseudo-terminal, and ventraide against them. The stand-in's back office holds the demo workshop
# (tools/maker-server/demo-backoffice.json) in demo-state/backoffice/, kept between interactive
# runs; an unattended run starts again from the demo workshop, so its outcome does not depend on
# what an earlier session changed.
#
#   scripts/run-demo.sh          interactive, on the display
#   scripts/run-demo.sh --auto   unattended: the program plays scripts/demo-auto.txt (presses the
#                                update button, answers every dialog, waits for the run to end) and
#                                saves a screenshot at each stage in demo-run/screens/
#   scripts/run-demo.sh --retry  unattended, scripts/demo-retry.txt: the back office refuses the
#                                login at first, the window offers "F7 - Tentar novamente"; once
#                                this script has cleared the failure, F7 carries on and the update runs
#   --fresh-backoffice           starts the back office again from the demo workshop
# With no display the run is unattended, under Xvfb (or Qt's offscreen platform without it).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
auto=0
retry=0
for a in "$@"; do
  case "$a" in
    --auto) auto=1 ;;
    --retry) auto=1; retry=1 ;;
    --fresh-backoffice) rm -rf "$root/demo-state/backoffice" ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) echo "unknown option: $a" >&2; exit 2 ;;
  esac
done
[ -n "${DISPLAY:-}" ] || auto=1
[ "$auto" = 0 ] || rm -rf "$root/demo-state/backoffice"
"$root/scripts/install-deps.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
bin="$root/build/tools"

run="$root/demo-run"
rm -rf "$run"
mkdir -p "$run/devices" "$run/scanner-files" "$run/home" "$run/server" "$run/ftp"
chmod 700 "$run/devices"  # the program reads only a device folder nobody else may write
export VENTRAIDE_DEVICES="$run/devices" VENTRAIDE_HOME="$run/home"
port=${VENTRA_DEMO_PORT:-18080}
export VENTRAIDE_DOWNLOAD_URL="http://127.0.0.1:$port/ventraide/files/"
export VENTRAIDE_PROBE_URL="http://127.0.0.1:$port/generate_204"
export VENTRAIDE_PORTAL_URL="http://127.0.0.1:$port/portal/"
export VENTRAIDE_CEP_URL="http://127.0.0.1:$port/cep/"
# the back office on the three ports that follow
export VENTRAIDE_API_HOST="http://127.0.0.1" VENTRAIDE_API_PORT_CORE=$((port + 1))
export VENTRAIDE_API_PORT_LOGS=$((port + 2)) VENTRAIDE_API_PORT_SUPPORT=$((port + 3))
touch "$run/home/debug.txt" "$run/home/debug_serial.txt"  # both trace windows

# exe/ names this build's version for the demo serials: step 02 finds the program up to date
"$bin/ventra-demo-data" --out "$run/server/ventraide/files" >/dev/null

# Each peer reads control lines from a FIFO that this script holds open, and stops on "quit".
start_peer() {  # name, command...
  local name=$1; shift
  mkfifo "$run/$name.ctl"
  "$@" <"$run/$name.ctl" >"$run/$name.out" 2>&1 &
  eval "exec {fd_$name}>\"$run/$name.ctl\""
}
wait_line() {  # name, prefix
  for _ in $(seq 100); do
    grep -m1 "^$2" "$run/$1.out" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "$1 did not start:"; cat "$run/$1.out"; exit 1
}
cleanup() {
  exec {fd_ftp}>&- 2>/dev/null || true  # the FTP server stops at the end of its input
  echo quit >&"$fd_sim" 2>/dev/null || true
  echo quit >&"$fd_server" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
# the back office on the program's ports, seeded with the demo workshop of the simulated scanner
# (logs enabled, terms accepted), so the startup and the update's log step run through unattended
start_peer server "$bin/ventra-maker-server" --port "$port" --root "$run/server/ventraide/files" \
  --core-port "$VENTRAIDE_API_PORT_CORE" --logs-port "$VENTRAIDE_API_PORT_LOGS" \
  --support-port "$VENTRAIDE_API_PORT_SUPPORT" --backoffice-seed "$root/tools/maker-server/demo-backoffice.json" \
  --backoffice-data "$root/demo-state/backoffice"
wait_line server listening
# the log server with the account built into the program (cmake/BuildConfig.cmake), so an update
# uploads the scanner's logs into $run/ftp/www/vtide_logs/
ftp_port=${VENTRA_DEMO_FTP_PORT:-18021}
export VENTRAIDE_FTP_HOST=127.0.0.1 VENTRAIDE_FTP_PORT="$ftp_port"
start_peer ftp /usr/bin/python3 "$root/tests/support/ftp_server.py" --root "$run/ftp" --port "$ftp_port" \
  --user "${VENTRAIDE_FTP_USER:-ventralogs}" --password "${VENTRAIDE_FTP_PASSWORD:-ventralogs}"
wait_line ftp listening
# a Ventra V5 with an older service pack, so there is something to update, and a few usage logs
start_peer sim "$bin/ventra-sim" --files "$run/scanner-files" --serial 512345 --type 10 --sp 40 \
  --logs 3 --nv4-logs 1 --log-sizes 6000,24000,48000,12000
wait_line sim plugged

cd "$run/home"  # the application log opens log/ relative to the current folder
if [ "$auto" = 0 ]; then
  "$root/build/src/ventraide"
  exit
fi

script="$root/scripts/demo-auto.txt"
[ "$retry" = 0 ] || script="$root/scripts/demo-retry.txt"
export VENTRAIDE_AUTOPILOT="${VENTRA_DEMO_SCRIPT:-$script}"
export VENTRAIDE_AUTOPILOT_OUT="$run/screens"
echo "unattended: $VENTRAIDE_AUTOPILOT, screenshots in $VENTRAIDE_AUTOPILOT_OUT"
control="http://127.0.0.1:$port/backoffice"
if [ "$retry" = 1 ]; then
  # the back office refuses every login until the window has shown why it waits
  curl -fsS -X POST --data 'GET:Account/Login/=500' "$control/fail"
  (
    for _ in $(seq 1200); do
      if grep -q "tela salva: .*/waiting.png" "$VENTRAIDE_AUTOPILOT_OUT/piloto.log" 2>/dev/null; then
        curl -fsS --data '' "$control/fail/clear" && touch "$VENTRAIDE_AUTOPILOT_OUT/backoffice-back" &&
          echo "back office: the login failure is cleared"
        exit 0
      fi
      sleep 0.1
    done
  ) &
fi
rc=0
if [ -n "${DISPLAY:-}" ]; then
  "$root/build/src/ventraide" || rc=$?
elif command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1366x768x24" "$root/build/src/ventraide" || rc=$?
else
  QT_QPA_PLATFORM=offscreen "$root/build/src/ventraide" || rc=$?
fi
ls -1 "$VENTRAIDE_AUTOPILOT_OUT"/*.png 2>/dev/null || true
# the scanner's logs as the log server received them, and what the scanner still holds
echo "log archives on the FTP server: $(ls "$run/ftp/www/vtide_logs" 2>/dev/null | tr '\n' ' ')"
echo "logs left on the scanner: $(cd "$run/scanner-files" && ls LOG_SW.* 0*.LOG 0*.NV4 2>/dev/null | tr '\n' ' ')"
# what the run must have left behind: the startup's server steps in the back office's request log,
# the logs uploaded and the scanner cleaned of them
if [ "$rc" = 0 ]; then
  calls=("GET /Account/Login/512345" "GET /Api/GER_LOG_ENABLED/GetStatusTermoUso/512345"
    "POST /v1/GER_CF_HIST_VTIDE_USO/" "GET /Api/GER_CLIENTE/v1/GetCliWithTelBySerialReduzido/512345"
    "POST /Api/GER_LOG_ZIP/Post")
  [ "$retry" = 1 ] || calls+=("PUT /Api/SA_EMPRESA/v1/UpdateEmpresa/")
  for call in "${calls[@]}"; do
    grep -q "^api [a-z]* $call" "$run/server.out" || { echo "the back office never saw: $call" >&2; rc=1; }
  done
  if [ "$retry" = 1 ]; then
    # the first login was refused and the one after F7 went through
    logins=$(curl -fsS "$control/log" | /usr/bin/python3 -c 'import json, sys
print(" ".join(str(r.get("status")) for r in json.load(sys.stdin) if r.get("target") == "/Account/Login/512345"))')
    echo "logins (status): $logins"
    case " $logins " in *" 500 "*200" "*) ;; *) echo "no refused login followed by one after F7" >&2; rc=1 ;; esac
  fi
  ls "$run/ftp/www/vtide_logs/"512345_*.zip >/dev/null 2>&1 || { echo "no log archive was uploaded" >&2; rc=1; }
  if (cd "$run/scanner-files" && ls LOG_SW.* 0*.LOG 0*.NV4 >/dev/null 2>&1); then
    echo "the scanner still holds logs after the upload" >&2; rc=1
  fi
fi
if [ "$rc" = 0 ]; then
  echo "demo ended: every stage reached (log: $VENTRAIDE_AUTOPILOT_OUT/piloto.log)"
else
  echo "demo FAILED with status $rc (log: $VENTRAIDE_AUTOPILOT_OUT/piloto.log)" >&2
fi
exit "$rc"
