#!/usr/bin/env bash
# Installs what is missing, builds the suite and runs Quorvix on its demo workbook.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh build
if [ ! -x build/server/Quorvix ]; then
    echo "run.sh: the suite is built; Quorvix itself does not exist yet, so there is nothing to run."
    exit 0
fi
