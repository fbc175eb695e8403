#!/usr/bin/env bash
# The mod's folders include only downwards, and only the seam's adapters reach the platform.
#
#   mod/host (the seam)      <- everything;  its adapters (*_sim.*, *_posix.*, *_win32.*) alone see sim/
#   settings/settings.*      the settings record: nothing of the mod (the log reads its level)
#   core/                    log, status block, object identities: the seam, the settings record
#   settings/, game/, hook/, destruction/rules/   the layer above core
#   destruction/             the engine
#   ui/, overlay/            the page, HUD and overlay
#   mod/                     the shell: exports, mod object, start-up, engine hooks
#   siblings/                test builds of sibling mods: shells of their own over overlay/
#
# Usage: check_layering.sh SOURCE_DIR
set -uo pipefail
cd "$1"

# Folders (or files) a file may include from, by the file's place; first match wins.
allowed_for() {
  case "$1" in
    mod/host/*_sim.*|mod/host/*_posix.*|mod/host/*_win32.*) echo "ANY" ;;
    mod/host/*) echo "mod/host/" ;;
    settings/settings.*) echo "settings/settings.h" ;;
    core/*) echo "core/ mod/host/ settings/settings.h" ;;
    settings/*) echo "settings/ core/ mod/host/" ;;
    hook/*) echo "hook/ mod/host/os.h" ;;
    destruction/rules/*) echo "destruction/rules/" ;;
    game/*) echo "game/ core/ settings/ mod/host/" ;;
    destruction/*) echo "destruction/ game/ core/ settings/ mod/host/" ;;
    ui/*) echo "ui/ core/ settings/ mod/host/" ;;
    overlay/*) echo "overlay/ hook/ core/ settings/ mod/host/" ;;
    mod/*) echo "mod/ ui/ overlay/ destruction/ game/ hook/ core/ settings/" ;;
    siblings/*) echo "siblings/ overlay/ mod/host/" ;;
  esac
}

# Normalises an include relative to the including file's folder ("../sim/x.h" from "mod/a.cpp").
resolve() {
  local dir=$1 inc=$2 path
  path=$(realpath -m --relative-to=. "$dir/$inc")
  if [ -e "$path" ]; then echo "$path"; else echo "$inc"; fi
}

fail=0
report() { echo "$1"; fail=1; }

files=$(git ls-files -co --exclude-standard -- core mod settings game destruction ui overlay hook siblings 2>/dev/null |
        grep -E '\.(h|hpp|cpp|cc|inl)$')
for f in $files; do
  [ -f "$f" ] || continue
  allowed=$(allowed_for "$f")
  [ "$allowed" = "ANY" ] && continue
  # Any spelling of an include directive: "#  include", quotes or angle brackets, relative paths.
  while IFS= read -r line; do
    inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]+)[">].*/\1/' <<<"$line")
    case "$inc" in
      */*) ;;
      *) continue ;; # a standard or library header: <vector>, <imgui.h>
    esac
    target=$(resolve "$(dirname "$f")" "$inc")
    case "$target" in
      sim/*|*/sim/*) report "$f: includes the stand-in ($inc)"; continue ;;
      dlfcn.h|unistd.h|pthread.h|signal.h|fcntl.h|windows.h|sys/*|linux/*) report "$f: includes a platform header ($inc)"; continue ;;
    esac
    first=${target%%/*}
    case "$first" in
      core|mod|settings|game|destruction|ui|overlay|hook|siblings) ;;
      *) continue ;; # a library's own sub-folder (<gtest/gtest.h> does not occur here, <stb/...> might)
    esac
    ok=0
    for a in $allowed; do
      case "$target" in "$a"*) ok=1 ;; esac
    done
    [ $ok = 1 ] || report "$f: includes $target, above its layer (may include: $allowed)"
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$f")
  # The stand-in's names reached through an alias or a using-declaration.
  if grep -nE '(^|[^[:alnum:]_])sim::' "$f" >/dev/null; then
    report "$f: names the stand-in (sim::) outside the seam's adapters"
  fi
  # Platform headers included without a folder.
  if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(dlfcn|unistd|pthread|signal|fcntl|windows)\.h>' "$f" >/dev/null; then
    report "$f: includes a platform header outside the seam's adapters"
  fi
done

[ $fail = 0 ] && echo "layering ok"
exit $fail
