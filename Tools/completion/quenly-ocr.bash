# bash completion for quenly-ocr
_quenly_ocr() {
    local cur prev words cword
    _init_completion 2>/dev/null || {
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
    }
    case "$prev" in
        -k|--kind)
            COMPREPLY=($(compgen -W "pdf docx xlsx pptx odt ods odp epub rtf doc xls ppt html text" -- "$cur")); return ;;
        -l|--languages)
            COMPREPLY=($(compgen -W "$(quenly-ocr --list-languages 2>/dev/null | tr '\t' '\n')" -- "$cur")); return ;;
        --ocr)
            COMPREPLY=($(compgen -W "auto always never" -- "$cur")); return ;;
        -o|--output-dir)
            COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --worker)
            COMPREPLY=($(compgen -f -- "$cur")); return ;;
        -j|--jobs|--max-characters|--max-pages|--max-bytes|--max-entry-bytes|--pages)
            return ;;
    esac
    local operation="" w
    for w in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        case "$w" in extract|recognize|prepare) operation=$w; break ;; esac
    done
    if [[ "$cur" == -* ]]; then
        local common="-r --recursive -o --output-dir --json -j --jobs -q --quiet --worker -h --help"
        case "$operation" in
            extract) common+=" -k --kind --max-characters --max-pages --max-bytes --max-entry-bytes --ocr --pages -l --languages" ;;
            recognize) common+=" -l --languages --max-pages --pages" ;;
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
