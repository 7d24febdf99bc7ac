# Bash completion for sorvanto: the commands, the options of each, the setting
# names after "settings" and "--set" (as NAME=), and then the values a setting
# takes (0 or 1 for a switch, a folder for CheckDir and ProcessedDir).
#
# The lists below are the program's own (see 'sorvanto --help' and each
# 'sorvanto COMMAND --help'); the test in tests/install compares them with
# what the program prints.

_sorvanto_commands=(watch analyse check settings history undo duplicates help)
_sorvanto_settings=(CheckDir ProcessedDir MinFrequence MinKBps MaxErrorsPercentage
                    FileNaming LibraryLayout AlbumWaitMinutes CustUnknown UnknownArtist DontDelete Check4Errors
                    ForceFilenameRecogn MoveRestFiles IgnoreArtistBuildFromTitle
                    FixID3Data CreateUndoFile Notifications Duplicates)
_sorvanto_switches=" DontDelete Check4Errors ForceFilenameRecogn MoveRestFiles IgnoreArtistBuildFromTitle FixID3Data CreateUndoFile Notifications "

# NAME=VALUE words: setting names while no "=" is typed, then the values of
# that setting. $1 is the word typed so far, $2 a text to put before each
# candidate ("--set=" when the option and its value are one word).
_sorvanto_assignments() {
    local word=$1 lead=$2 name value folder
    if [[ $word != *=* ]]; then
        for name in "${_sorvanto_settings[@]}"; do
            _sorvanto_candidates+=("$lead$name=")
        done
        return
    fi
    name=${word%%=*}
    value=${word#*=}
    if [[ $_sorvanto_switches == *" $name "* ]]; then
        _sorvanto_candidates+=("$lead$name=0" "$lead$name=1")
    elif [[ $name == Duplicates ]]; then
        _sorvanto_candidates+=("${lead}Duplicates=keep" "${lead}Duplicates=better" "${lead}Duplicates=ask")
    elif [[ $name == CheckDir || $name == ProcessedDir ]]; then
        while IFS= read -r folder; do
            _sorvanto_candidates+=("$lead$name=$folder/")
        done < <(compgen -d -- "$value")
    fi
}

_sorvanto() {
    # The words are taken from the line itself, so that NAME=VALUE stays one
    # word whatever COMP_WORDBREAKS splits at.
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    read -ra words <<<"$line"
    local cur=""
    if [[ $line != *[[:space:]] && ${#words[@]} -gt 0 ]]; then
        cur=${words[${#words[@]}-1]}
        unset 'words[${#words[@]}-1]'
    fi
    local count=${#words[@]}
    local prev=${words[count-1]}
    local -a _sorvanto_candidates=()
    local files=""

    if ((count == 1)); then
        _sorvanto_candidates=("${_sorvanto_commands[@]}" --tray --help --version)
    else
        case ${words[1]} in
        watch | analyse)
            if [[ $prev == --set ]]; then
                _sorvanto_assignments "$cur" ""
            elif [[ $cur == --set=* ]]; then
                _sorvanto_assignments "${cur#--set=}" "--set="
            elif [[ ${words[1]} == watch ]]; then
                _sorvanto_candidates=(--once --dry-run --set --help)
            elif [[ $cur == -* && " ${words[*]} " != *" -- "* ]]; then
                _sorvanto_candidates=(--fix --set -- --help)
            else
                files=1
            fi
            ;;
        check)
            if [[ $cur == -* && " ${words[*]} " != *" -- "* ]]; then
                _sorvanto_candidates=(-- --help)
            else
                files=1
            fi
            ;;
        history | undo)
            # After --run ID and --prune DAYS comes a value of the user's own,
            # after --file a file.
            if [[ $prev == --file ]]; then
                files=1
            elif [[ $prev != --run && $prev != --prune ]]; then
                if [[ ${words[1]} == history ]]; then
                    _sorvanto_candidates=(--json --run --prune --check --help)
                else
                    _sorvanto_candidates=(--run --last --file --dry-run --help)
                fi
            fi
            ;;
        duplicates)
            # After --order comes a list of the user's own, after --file a file;
            # otherwise an option or the library's folder.
            if [[ $prev == --file ]]; then
                files=1
            elif [[ $prev != --order ]]; then
                if [[ $cur == -* ]]; then
                    _sorvanto_candidates=(--json --order --file --help)
                else
                    files=1
                fi
            fi
            ;;
        settings)
            if [[ $cur == -* ]]; then
                _sorvanto_candidates=(--help)
            else
                _sorvanto_assignments "$cur" ""
            fi
            ;;
        esac
    fi

    COMPREPLY=()
    if [[ -n $files ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return 0
    fi
    # Readline replaces only the part of the word after its last break
    # character ("=" or ":" as a rule), so that much is cut off the candidates.
    local breaks="" c
    for c in = :; do
        [[ $COMP_WORDBREAKS == *"$c"* ]] && breaks+=$c
    done
    local cut=""
    if [[ -n $breaks ]]; then
        cut=${cur%"${cur##*[$breaks]}"}
    fi
    local nospace=""
    for c in "${_sorvanto_candidates[@]}"; do
        if [[ $c == "$cur"* ]]; then
            COMPREPLY+=("${c#"$cut"}")
            [[ $c == *[=/] ]] && nospace=1
        fi
    done
    # A NAME= or a folder goes on with its value: no space after it.
    [[ -n $nospace ]] && compopt -o nospace 2>/dev/null
    return 0
}

complete -F _sorvanto sorvanto
