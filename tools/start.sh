#!/usr/bin/env bash
# Installs what is missing, builds and starts the tool with simulated instruments attached.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/deps.sh"
BUILD_DIR=$root/build bash "$root/tools/build.sh"
if [ -x "$root/tools/demo.sh" ]; then
  exec "$root/tools/demo.sh"
fi
exec "$root/build/psutool"
