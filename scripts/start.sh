#!/usr/bin/env bash
# Installs what the build needs, builds everything and starts the standalone program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build
exec build/Quelm_artefacts/Release/Standalone/Quelm
