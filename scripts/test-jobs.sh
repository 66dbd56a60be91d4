#!/usr/bin/env bash
# Prints how many tests CTest runs at once: most tests wait on timers, sockets and child
# programs, so twice the cores, though no more than eight on a small machine (the cross-process
# tests start several programs each) and never fewer than the cores. $QUORVIX_TEST_JOBS overrides.
cores=$(nproc)
jobs=$((cores * 2))
((jobs > 8)) && jobs=8
((jobs < cores)) && jobs=$cores
echo "${QUORVIX_TEST_JOBS:-$jobs}"
