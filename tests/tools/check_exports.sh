#!/usr/bin/env bash
# Usage: check_exports.sh BUILD_DIR MAIN_DLL
# main.dll exports exactly its five C entry points; no module of the build exports Dear ImGui.
# Works on the Linux build (ELF, the dynamic symbol table) and the Windows build (PE, the export
# table).
set -euo pipefail
build=$1
dll=$2
fail=0

# The names a module exports, one a line (C++ names demangled with -C).
exports_of() {
  local module=$1 demangle=${2:-}
  if [ "$(head -c 2 "$module")" = "MZ" ]; then
    x86_64-w64-mingw32-objdump -p "$module" |
      sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' |
      if [ -n "$demangle" ]; then c++filt; else cat; fi
  else
    nm -D --defined-only $demangle "$module" | cut -d' ' -f3-
  fi
}

allowed='^(start_mod|uninstall_mod|KorvexMod_GetInfoV1|KorvexOverlay_GetApiV1|KorvexOverlay_GetApiV2)$'
extra=$(exports_of "$dll" | grep -Ev "$allowed" || true)
if [ -n "$extra" ]; then
  echo "main.dll exports more than its entry points:"
  echo "$extra" | head -20
  fail=1
fi
for sym in start_mod uninstall_mod KorvexMod_GetInfoV1 KorvexOverlay_GetApiV1 KorvexOverlay_GetApiV2; do
  exports_of "$dll" | grep -qx "$sym" || { echo "main.dll lacks $sym"; fail=1; }
done

while IFS= read -r -d '' module; do
  # Dear ImGui's own functions and data (a function of ours that merely takes an ImDrawData is fine).
  leaked=$(exports_of "$module" -C \
             | grep -E '^(ImGui::|GImGui|Im[A-Z][A-Za-z0-9]*::|Im[A-Z][A-Za-z0-9]*\(|ImStr|ImHash|ImFormat)' | head -5 || true)
  if [ -n "$leaked" ]; then
    echo "$module exports Dear ImGui symbols:"
    echo "$leaked"
    fail=1
  fi
done < <(find "$build" -type f \( -name '*.so' -o -name '*.dll' \) -print0)

[ $fail -eq 0 ] && echo "exports ok"
exit $fail
