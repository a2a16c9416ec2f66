#!/bin/sh
# Hides the files selected in Nautilus with Nivello. Nautilus lists the selected local files one per line in
# NAUTILUS_SCRIPT_SELECTED_FILE_PATHS; each becomes one argument, never evaluated. Only absolute paths are
# passed, so no selected name can read as an option or an address.
program=@PROGRAM@
set --
while IFS= read -r path; do
    case $path in
    /*) set -- "$@" "$path" ;;
    esac
done <<EOF_PATHS
$NAUTILUS_SCRIPT_SELECTED_FILE_PATHS
EOF_PATHS
[ "$#" -gt 0 ] || exit 0
exec "$program" "$@"
