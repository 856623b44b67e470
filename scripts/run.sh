#!/usr/bin/env bash
# Installs what is needed, builds and starts the server from the repository
# root. Without config/config.yaml the browser install wizard starts first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh fablor
exec ./build/fablor
