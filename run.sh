#!/usr/bin/env bash
# Installs what is missing, builds the suite and runs Quorvix on its demo workbook.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh build
cat <<MSG
run.sh: the suite is built (build/server/Quorvix, build/drivers/siemens/TarvoSiemens).
There is no demo workbook yet, so nothing is started. To serve a workbook of your own:
  build/drivers/siemens/TarvoSiemens -RegServer
  build/server/Quorvix /regserver
  echo /absolute/path/to/workbook.opc > "\${QUORVIX_ROOT:-\$HOME/.local/share/quorvix}/ServiceFile.txt"
  build/server/Quorvix /service      # OPC XML-DA on port 8081, path /DA; Ctrl+C stops it
MSG
