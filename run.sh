#!/usr/bin/env bash
# Installs what is missing, builds the programs the demo runs and runs Quorvix on its demo
# workbook: three Siemens devices, a Modbus device, a SAIA device and a WAGO coupler in
# simulation and a device on a data file, served over OPC XML-DA on 127.0.0.1:8081/DA (another
# port with `--port N` or QUORVIX_DEMO_PORT=N). Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)

port=${QUORVIX_DEMO_PORT:-8081}
while [ $# -gt 0 ]; do
    case $1 in
        --port) port=${2:-}; shift 2 || { echo "run.sh: --port needs a number" >&2; exit 2; } ;;
        --port=*) port=${1#--port=}; shift ;;
        -h|--help)
            echo "usage: ./run.sh [--port N]   (or QUORVIX_DEMO_PORT=N ./run.sh; default 8081)"
            exit 0 ;;
        *) echo "run.sh: unknown argument '$1' (usage: ./run.sh [--port N])" >&2; exit 2 ;;
    esac
done
if ! [[ $port =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
    echo "run.sh: '$port' is no port (1 to 65535)" >&2
    exit 2
fi

scripts/setup.sh
# Only what the demo runs: tests and benchmarks are ./test.sh's. The options are test.sh's to
# the letter: one configuration, so test.sh afterwards builds only what is left.
BUILD_TARGET="Quorvix QuorvixDemo TarvoSiemens TarvoModbus TarvoSAIA TarvoWAGO TarvoDrovex" \
    scripts/build.sh build -DQUORVIX_WERROR=ON

# The demo keeps everything in a data root of its own unless QUORVIX_ROOT names one.
export QUORVIX_ROOT=${QUORVIX_ROOT:-$top/build/demo-root}
mkdir -p "$QUORVIX_ROOT"
chmod 700 "$QUORVIX_ROOT"
# Windows open only when asked for; the demo needs none.
unset DISPLAY WAYLAND_DISPLAY

build/drivers/siemens/TarvoSiemens -RegServer
build/drivers/modbus/TarvoModbus -RegServer
build/drivers/saia/TarvoSAIA -RegServer
build/drivers/wago/TarvoWAGO -RegServer
build/drivers/drovex/TarvoDrovex -RegServer
build/server/Quorvix /regserver
workbook=$(build/demo/QuorvixDemo --address 127.0.0.1 --port "$port")

cat <<MSG

Quorvix demo
  data root : $QUORVIX_ROOT
  workbook  : $workbook
  endpoint  : http://127.0.0.1:$port/DA  (OPC XML-DA 1.0)
  log       : $QUORVIX_ROOT/Logfile.txt
  items     : Press, Furnace, Conveyor, each with groups Scalars and Arrays
              (e.g. Press.Scalars.Int, Press.Arrays.Words), the Modbus device Pump
              with group Values (Pump.Values.Speed, .Hours, .Running, .Pressure), the
              SAIA device Pcd with group Media (Pcd.Media.Register, .Flag, .Output,
              .DataBlock), and the WAGO coupler Coupler with group Words
              (Coupler.Words.Flag, .Register, .Output); written values echo back; the
              data-file device Tank (TarvoDrovex, on Tank.dat in the data root) with
              Tank.Values.Level, .Flow, .Temperature, .Note

Read an item:
  curl -s -H 'Content-Type: text/xml' -H 'SOAPAction: "http://opcfoundation.org/webservices/XMLDA/1.0/Read"' \\
    --data '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><Read xmlns="http://opcfoundation.org/webservices/XMLDA/1.0/"><ItemList><Items ItemName="Press.Scalars.Int"/></ItemList></Read></soap:Body></soap:Envelope>' \\
    http://127.0.0.1:$port/DA

Ctrl+C stops Quorvix and its communication servers.

MSG
exec build/server/Quorvix /service
