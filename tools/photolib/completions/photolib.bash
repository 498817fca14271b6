# bash completion for photolib
_photolib()
{
    local cur prev words cword
    _init_completion || return
    local commands="init add list info rm favorite album access check"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            --library|--album|--subtype) ((i++)) ;;
            -*) ;;
            *) command="${words[i]}"; break ;;
        esac
    done
    case "$prev" in
        --library) _filedir -d; return ;;
        --subtype) COMPREPLY=($(compgen -W "screenshot selfie panorama slomo timelapse none" -- "$cur")); return ;;
        --album) return ;;
    esac
    if [[ -z "$command" ]]; then
        COMPREPLY=($(compgen -W "$commands --library --help --version" -- "$cur"))
        return
    fi
    case "$command" in
        add)
            if [[ "$cur" == -* ]]; then
                COMPREPLY=($(compgen -W "-r --recursive --album --subtype --quiet --" -- "$cur"))
            else
                _filedir
            fi ;;
        list) COMPREPLY=($(compgen -W "--albums --album --json" -- "$cur")) ;;
        info) COMPREPLY=($(compgen -W "--json" -- "$cur")) ;;
        favorite) COMPREPLY=($(compgen -W "--off" -- "$cur")) ;;
        album) [[ "${words[cword-1]}" == album ]] && COMPREPLY=($(compgen -W "create rename delete add remove move" -- "$cur")) ;;
        access)
            if [[ "${words[cword-1]}" == access ]]; then
                COMPREPLY=($(compgen -W "set show" -- "$cur"))
            elif [[ "${words[cword-3]}" == set ]]; then
                COMPREPLY=($(compgen -W "notDetermined restricted denied authorized limited" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "--json" -- "$cur"))
            fi ;;
        check) COMPREPLY=($(compgen -W "--repair" -- "$cur")) ;;
    esac
} && complete -F _photolib photolib
