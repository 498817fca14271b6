# bash completion for photolib
_photolib()
{
    # Self-contained (no bash-completion helpers needed).
    local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD-1]}"
    local -a words=("${COMP_WORDS[@]}")
    local cword=$COMP_CWORD
    local commands="init add list info rm favorite album access check backup recover"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            --library|--album|--subtype|--from-backup) ((i++)) ;;
            -*) ;;
            *) command="${words[i]}"; break ;;
        esac
    done
    case "$prev" in
        --library) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --subtype) COMPREPLY=($(compgen -W "screenshot selfie panorama slomo timelapse none" -- "$cur")); return ;;
        --album) return ;;
        --from-backup) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    esac
    if [[ -z "$command" ]]; then
        COMPREPLY=($(compgen -W "$commands --library --help --version" -- "$cur"))
        return
    fi
    case "$command" in
        add)
            if [[ "$cur" == -* ]]; then
                COMPREPLY=($(compgen -W "-r --recursive --album --subtype --quiet -v --verbose --" -- "$cur"))
            else
                COMPREPLY=($(compgen -f -- "$cur"))
            fi ;;
        list) COMPREPLY=($(compgen -W "--albums --album --json" -- "$cur")) ;;
        info) COMPREPLY=($(compgen -W "--json" -- "$cur")) ;;
        favorite) COMPREPLY=($(compgen -W "--off" -- "$cur")) ;;
        album) [[ "${words[cword-1]}" == album ]] && COMPREPLY=($(compgen -W "create rename delete add remove move" -- "$cur")) ;;
        access)
            if [[ "${words[cword-1]}" == access ]]; then
                COMPREPLY=($(compgen -W "set show" -- "$cur"))
            elif [[ "${words[cword-2]}" == set ]]; then
                COMPREPLY=($(compgen -W "notDetermined restricted denied authorized limited" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "--json" -- "$cur"))
            fi ;;
        check) COMPREPLY=($(compgen -W "--repair" -- "$cur")) ;;
        backup) COMPREPLY=($(compgen -f -- "$cur")) ;;
        recover) COMPREPLY=($(compgen -W "--from-backup" -- "$cur")) ;;
    esac
} && complete -o filenames -F _photolib photolib
