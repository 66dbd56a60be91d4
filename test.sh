#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
# The options are run.sh's to the letter: one configuration, so after ./run.sh only the rest
# builds.
scripts/build.sh build -DQUORVIX_WERROR=ON
jobs=$(scripts/test-jobs.sh)
echo "== Plain tests (setup and build took $((SECONDS / 60)) min $((SECONDS % 60)) s)"
cd build
ctest -j "$jobs" --output-on-failure --timeout 300
