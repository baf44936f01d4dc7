# The scripts' one way to delete: only a folder made here by mktemp and
# recorded when it was made, and only while it is still a real folder
# (never a symlink, an empty, relative or root path). Sourced:
#   scratch_make PREFIX   makes a fresh folder, records it, sets $scratch_folder
#   scratch_remove PATH   removes a folder scratch_make made, or refuses loudly
nl='
'
scratch_made=""

scratch_make() {
    scratch_folder=$(mktemp -d "${TMPDIR:-/tmp}/${1}XXXXXX") || return 1
    case $scratch_folder in
        /?*) ;;
        *) echo "scratch: mktemp made no absolute folder: '$scratch_folder'" >&2; return 1 ;;
    esac
    scratch_made="$scratch_made$nl$scratch_folder$nl"
}

scratch_remove() {
    case $1 in
        "" | / | *[!/]/.. | */../* | ../* | ..) echo "scratch: refusing to delete '$1'" >&2; return 1 ;;
        /*) ;;
        *) echo "scratch: refusing to delete a relative path '$1'" >&2; return 1 ;;
    esac
    case $scratch_made in
        *"$nl$1$nl"*) ;;
        *) echo "scratch: refusing to delete '$1': not a folder made here" >&2; return 1 ;;
    esac
    if [ -L "$1" ]; then echo "scratch: refusing to delete '$1': a symlink" >&2; return 1; fi
    [ -d "$1" ] || return 0
    rm -rf -- "$1"
}
