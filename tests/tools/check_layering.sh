#!/usr/bin/env bash
# The mod reaches the platform only through mod/host: no other folder of the mod includes the
# stand-in or a platform header. Usage: check_layering.sh SOURCE_DIR
set -uo pipefail
cd "$1"
folders=(mod game destruction settings ui overlay hook)
hits=$(grep -rnE '#include[[:space:]]*[<"](sim/|dlfcn\.h|unistd\.h|pthread\.h|signal\.h|fcntl\.h|windows\.h|sys/)' \
         "${folders[@]}" 2>/dev/null | grep -v '^mod/host/' || true)
if [ -n "$hits" ]; then
  echo "platform or stand-in headers outside mod/host:"
  echo "$hits"
  exit 1
fi
echo "layering ok"
