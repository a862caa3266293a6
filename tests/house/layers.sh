#!/usr/bin/env bash
# The core (formats/, processing/) stays below Qt and platform/: it builds
# and tests headless, and cli/ and the windows both sit on it.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
bad=$(grep -rnE '^\s*#\s*include\s*[<"](Q[A-Za-z]*|Qt[A-Za-z]*/[^>"]*|platform/[^>"]*|app/[^>"]*|dialogs/[^>"]*|browser/[^>"]*)[>"]' \
        formats processing --include='*.h' --include='*.cpp')
if [ -n "$bad" ]; then
  echo "the core includes Qt or a layer above it:"
  echo "$bad"
  exit 1
fi
echo "layers: formats/ and processing/ include neither Qt nor the layers above"
