#!/usr/bin/env bash
# Unzips a Windows zip and checks that its docs hold together: every
# relative link of its Markdown pages, and every path that they and
# README.txt name, resolves inside the zip (doc_links.py).
#
# usage: zip_docs_resolve.sh ZIP SOURCE WORK_DIR PYTHON
set -euo pipefail
zip=$1 source=$2 work=$3 python=$4
rm -rf "$work"
mkdir -p "$work"
unzip -q "$zip" -d "$work"
"$python" "$(dirname "$0")/doc_links.py" "$work" "$source"
