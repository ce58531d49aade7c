#!/usr/bin/env bash
# Builds the pages into embeddable form: build_pages.sh <source root> <output folder>
# The sources are copied into the output folder and built there, so build folders never share
# node_modules; npm ci runs again only when the lock file changed or the last install failed.
set -euo pipefail
root=$1
out=$2
work=$out/work
mkdir -p "$work/ui" "$work/resources"

rm -rf "$work/ui/src" "$work/ui/tools" "$work/resources/icons"
cp -r "$root/ui/src" "$root/ui/tools" "$work/ui/"
cp "$root/ui/index.html" "$root/ui/vite.config.js" "$work/ui/"
cp -r "$root/resources/icons" "$work/resources/icons"

# The stamp is the lock file of the last install that completed: an interrupted npm ci leaves
# none, so the next build installs again instead of building on a partial node_modules.
stamp=$work/ui/installed-package-lock.json
if ! cmp -s "$root/ui/package-lock.json" "$stamp" || [ ! -d "$work/ui/node_modules" ]; then
  rm -f "$stamp"
  cp "$root/ui/package.json" "$root/ui/package-lock.json" "$work/ui/"
  (cd "$work/ui" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$root/ui/package-lock.json" "$stamp"
fi

(cd "$work/ui" && PAGES_OUT_DIR="$out/dist" npx --no-install vite build --logLevel warn)
node "$work/ui/tools/pack-assets.mjs" "$out/dist" "$out/page_assets.bin" "$out/page_assets_table.cpp"
