# bash completion for photolib
_photolib()
{
    # Self-contained (no bash-completion helpers needed).
    local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD-1]}"
    local -a words=("${COMP_WORDS[@]}")
    local cword=$COMP_CWORD
    local commands="init add list info rm restore purge favorite album access check thumbs backup recover"
    local command="" i at=0
    local -a library=()
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            --library) library=(--library "${words[i+1]}"); ((i++)) ;;
            --library=*) library=("${words[i]}") ;;
            --album|--subtype|--from-backup|--older-than) ((i++)) ;;
            -*) ;;
            *) command="${words[i]}"; at=$i; break ;;
        esac
    done
    # Album titles and asset identifiers come from the library itself (photolib --complete), one a line, so a
    # title with spaces stays one word; photolib matches identifiers in any case.
    _photolib_names()
    {
        local line
        COMPREPLY=()
        while IFS= read -r line; do
            COMPREPLY+=("$line")
        done < <(photolib "${library[@]}" --complete "$1" -- "$cur" 2>/dev/null)
    }
    case "$prev" in
        --library) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --subtype) COMPREPLY=($(compgen -W "screenshot selfie panorama slomo timelapse none" -- "$cur")); return ;;
        --album) _photolib_names albums; return ;;
        --from-backup) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    esac
    if [[ -z "$command" ]]; then
        COMPREPLY=($(compgen -W "$commands --library --help --version" -- "$cur"))
        return
    fi
    case "$command" in
        add)
            if [[ "$cur" == -* ]]; then
                COMPREPLY=($(compgen -W "-r --recursive --album --subtype --quiet -v --verbose --dry-run --" -- "$cur"))
            else
                COMPREPLY=($(compgen -f -- "$cur"))
            fi ;;
        list) COMPREPLY=($(compgen -W "--albums --album --deleted --json" -- "$cur")) ;;
        restore) _photolib_names deleted ;;
        purge) COMPREPLY=($(compgen -W "--older-than" -- "$cur")) ;;
        info|rm|favorite|favourite)
            if [[ "$cur" == -* ]]; then
                case "$command" in
                    info) COMPREPLY=($(compgen -W "--json" -- "$cur")) ;;
                    favorite|favourite) COMPREPLY=($(compgen -W "--off" -- "$cur")) ;;
                esac
            elif [[ "$command" != info || $((cword - at)) -eq 1 ]]; then
                _photolib_names assets
            fi ;;
        album)
            local verb="${words[at+1]}" n=$((cword - at))
            if ((n == 1)); then
                COMPREPLY=($(compgen -W "create rename delete add remove move" -- "$cur"))
            elif ((n == 2)) && [[ "$verb" != create ]]; then
                _photolib_names albums
            elif [[ ( "$verb" == add || "$verb" == remove ) && $n -ge 3 || "$verb" == move && $n -eq 3 ]]; then
                _photolib_names assets
            fi ;;
        access)
            # Only "access show" takes --json.
            if [[ "${words[cword-1]}" == access ]]; then
                COMPREPLY=($(compgen -W "set show" -- "$cur"))
            elif [[ "${words[at+1]}" == set ]]; then
                (( cword - at == 3 )) && COMPREPLY=($(compgen -W "notDetermined restricted denied authorized limited" -- "$cur"))
            elif [[ "${words[at+1]}" == show ]]; then
                COMPREPLY=($(compgen -W "--json" -- "$cur"))
            fi ;;
        check) COMPREPLY=($(compgen -W "--repair" -- "$cur")) ;;
        backup) COMPREPLY=($(compgen -f -- "$cur")) ;;
        recover) COMPREPLY=($(compgen -W "--from-backup" -- "$cur")) ;;
    esac
} && complete -o filenames -F _photolib photolib
