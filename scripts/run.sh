#!/usr/bin/env bash
# Sets up, builds and starts Kettlewerk. Arguments go to the program, for example:
#   scripts/run.sh --midi=virtual
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
"$here/scripts/build.sh" build
exec "$here/build/app/kettlewerk" "$@"
