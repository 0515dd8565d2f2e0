#!/bin/sh
# Checks what a Windows executable carries: a 64-bit console program that imports only the
# system's own DLLs (so there is nothing to ship beside it), holds the application icon group
# IDI_ICON1, and a version resource of the project's VERSION that names the file.
#   check_windows_exe.sh EXE RESOURCE_H OBJDUMP WINDRES VERSION
set -eu
exe=$1
resource_h=$2
objdump=$3
windres=$4
version=$5

headers=$("$objdump" -p "$exe")
echo "$headers" | grep -q 'Magic.*PE32+' || { echo "$exe is not a 64-bit executable"; exit 1; }
echo "$headers" | grep -q 'Subsystem.*Windows CUI' || { echo "$exe is not a console program"; exit 1; }

imports=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "imports:" $imports
for dll in $imports; do
    case $(echo "$dll" | tr 'A-Z' 'a-z') in
    kernel32.dll | shell32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
    *) echo "$exe imports $dll, which is not part of Windows"; exit 1 ;;
    esac
done

icon_id=$(sed -n 's/^#define IDI_ICON1 \([0-9]*\).*/\1/p' "$resource_h")
resources=$("$windres" --input "$exe" --output-format=rc)
echo "$resources" | grep -q "^$icon_id 14 /\* RT_GROUP_ICON \*/" || {
    echo "$exe has no icon group $icon_id (IDI_ICON1)"
    exit 1
}
icons=$(echo "$resources" | grep -c ' 3 /\* RT_ICON \*/')
echo "icon group IDI_ICON1 ($icon_id) with $icons images"
[ "$icons" -ge 1 ]

# The version resource as Explorer reads it: numeric and text versions, the file's own name.
file_version="$(echo "$version" | sed 's/\./, /g'), 0"
program=$(basename "$exe")
for line in "FILEVERSION $file_version" "PRODUCTVERSION $file_version" \
        "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
        "VALUE \"ProductName\", \"Lorvantele\"" "VALUE \"OriginalFilename\", \"$program\""; do
    echo "$resources" | sed 's/^ *//' | grep -qxF "$line" || {
        echo "$exe: the version resource lacks: $line"
        echo "$resources" | sed -n '/VERSIONINFO/,$p'
        exit 1
    }
done
for name in FileDescription LegalCopyright; do
    echo "$resources" | grep -q "^ *VALUE \"$name\", \"..*\"$" || { echo "$exe: no $name in its version resource"; exit 1; }
done
echo "version resource $version for $program"
