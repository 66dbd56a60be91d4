#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures and builds the tree into DIR. Options given are
# applied to a tree configured before too (a cached -Werror must not be lost). $QUORVIX_JOBS
# sets the parallel jobs (default: the cores), $BUILD_TARGET the targets (default: all).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# A fresh clone in another folder (as CI makes) reuses what earlier builds cached: paths are
# hashed relative to the source root, and the build folder is left out of the debug info hash.
# The test programs' precompiled headers hit only with this sloppiness (and -fpch-preprocess,
# which cmake/Modules.cmake adds).
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
dir=$1; shift
if [ ! -f "$top/$dir/build.ninja" ] || [ $# -gt 0 ]; then
    cmake -S "$top" -B "$top/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
fi
cmake --build "$top/$dir" -j "${QUORVIX_JOBS:-$(nproc)}" ${BUILD_TARGET:+--target $BUILD_TARGET}
