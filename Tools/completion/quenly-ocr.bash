# bash completion for quenly-ocr
_quenly_ocr() {
    local cur prev words cword
    _init_completion 2>/dev/null || {
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
    }
    case "$prev" in
        -k|--kind)
            COMPREPLY=($(compgen -W "pdf docx xlsx html text" -- "$cur")); return ;;
        -l|--languages)
            COMPREPLY=($(compgen -W "$(quenly-ocr --list-languages 2>/dev/null | tr '\t' '\n')" -- "$cur")); return ;;
        -o|--output-dir)
            COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --worker)
            COMPREPLY=($(compgen -f -- "$cur")); return ;;
        -j|--jobs|--max-characters|--max-pages|--max-bytes|--max-entry-bytes)
            return ;;
    esac
    local operation="" w
    for w in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        case "$w" in extract|recognize|prepare) operation=$w; break ;; esac
    done
    if [[ "$cur" == -* ]]; then
        local common="-r --recursive -o --output-dir --json -j --jobs -q --quiet --worker -h --help"
        case "$operation" in
            extract) common+=" -k --kind --max-characters --max-pages --max-bytes --max-entry-bytes" ;;
            recognize) common+=" -l --languages --max-pages" ;;
            "") common="--help --version --list-languages" ;;
        esac
        COMPREPLY=($(compgen -W "$common" -- "$cur"))
    elif [[ -z "$operation" ]]; then
        COMPREPLY=($(compgen -W "extract recognize prepare" -- "$cur"))
    elif [[ "$operation" != prepare ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _quenly_ocr quenly-ocr
