#include "cli/shell/script_templates.h"

namespace morlo::cli::scripts {

// Works with and without the bash-completion package: it reads COMP_LINE and
// COMP_POINT itself rather than relying on that package's helpers, and never
// evals what the user typed.
extern const std::string_view kBash = R"SCRIPT(# bash completion for @NAME@
#
# The candidates come from the program: the words typed so far are passed to
# its hidden __completeNoDesc command, which answers one value per line and a
# last line ":<directive>".

# Splits $1 into words the way the shell will, without expanding anything.
# Sets __@IDENT@_words (the words without their quotes; the last one is the
# word under the cursor, possibly empty) and __@IDENT@_open (the quote still
# open at the end of $1, if any).
__@IDENT@_split() {
    local line=$1 word= open= started= c i=0 n=${#1}
    __@IDENT@_words=()
    while ((i < n)); do
        c=${line:i:1}
        i=$((i + 1))
        if [[ $open == "'" ]]; then
            if [[ $c == "'" ]]; then open=; else word+=$c; fi
        elif [[ $open == '"' ]]; then
            if [[ $c == '"' ]]; then
                open=
            elif [[ $c == '\' ]] && ((i < n)) && [[ ${line:i:1} == [\\\"\$\`] ]]; then
                word+=${line:i:1}
                i=$((i + 1))
            else
                word+=$c
            fi
        else
            case $c in
            ' ' | $'\t' | $'\n')
                if [[ $started ]]; then
                    __@IDENT@_words+=("$word")
                    word= started=
                fi
                ;;
            "'" | '"') open=$c started=1 ;;
            '\')
                started=1
                if ((i < n)); then
                    word+=${line:i:1}
                    i=$((i + 1))
                fi
                ;;
            *) word+=$c started=1 ;;
            esac
        fi
    done
    __@IDENT@_words+=("$word")
    __@IDENT@_open=$open
}

# COMP_POINT counts bytes: cut the line in the C locale.
__@IDENT@_line_to_cursor() {
    local LC_ALL=C
    REPLY=${COMP_LINE:0:COMP_POINT}
}

# Spells $1 for insertion after the open quote $2 (none when empty).
__@IDENT@_spell() {
    local from to
    case $2 in
    "'")
        from="'" to="'\''"
        REPLY=${1//"$from"/"$to"}
        ;;
    '"')
        REPLY=$1
        for from in '\' '"' '$' '`'; do
            to="\\$from"
            REPLY=${REPLY//"$from"/"$to"}
        done
        ;;
    *) printf -v REPLY %q "$1" ;;
    esac
}

# Appends to COMPREPLY the names that compgen offers with the options given
# (-d, -f -X ...). The caller lets readline quote them (-o filenames).
__@IDENT@_add_files() {
    local name
    while IFS= read -r name; do
        COMPREPLY+=("$name")
    done < <(compgen "$@")
}

__@IDENT@_complete() {
    local REPLY line cur prefix= open= program out last directive flag= value ext word
    local -a words lines values=()
    local directive_re='^:([0-9]+)$' assignment_re='^[A-Za-z_][A-Za-z0-9_]*='
    COMPREPLY=()

    __@IDENT@_line_to_cursor
    line=$REPLY
    __@IDENT@_split "$line"
    words=("${__@IDENT@_words[@]}")
    # Leave out variable assignments in front of the command.
    while ((${#words[@]} > 1)) && [[ ${words[0]} =~ $assignment_re ]]; do
        words=("${words[@]:1}")
    done
    ((${#words[@]} >= 2)) || return 0
    cur=${words[${#words[@]} - 1]}

    # Readline replaces only the end of the word ($2: after a '=' or ':', or
    # after an opening quote). Find what stays in front of it, unquoted, and
    # the quote open where the replacement goes.
    if [[ $line == *"$2" ]]; then
        __@IDENT@_split "${line:0:${#line}-${#2}}"
        prefix=${__@IDENT@_words[${#__@IDENT@_words[@]} - 1]}
        open=$__@IDENT@_open
    fi
    [[ $cur == "$prefix"* ]] || prefix= open=
    word=${cur:${#prefix}}

    # Run the program the user is typing when it is given as a path.
    program=${words[0]}
    if [[ $program == '~/'* ]]; then
        program=$HOME/${program#'~/'}
    fi
    if [[ $program != */* || ! -x $program ]]; then
        program=@NAME_SH@
    fi

    out=$("$program" __completeNoDesc "${words[@]:1}" 2>/dev/null) || return 0
    mapfile -t lines <<<"$out"
    last=${lines[${#lines[@]} - 1]}
    [[ $last =~ $directive_re ]] || return 0
    directive=$((10#${BASH_REMATCH[1]}))
    unset 'lines[${#lines[@]}-1]'
    ((directive & 1)) && return 0
    ((directive & 2)) && compopt -o nospace 2>/dev/null

    for value in "${lines[@]}"; do
        value=${value%%$'\t'*}
        [[ $value ]] && values+=("$value")
    done

    if ((directive & 8)); then
        compopt -o filenames 2>/dev/null
        __@IDENT@_add_files -d -- "$word"
        for ext in "${values[@]}"; do
            __@IDENT@_add_files -f -X "!*.$ext" -- "$word"
        done
        return 0
    fi
    if ((directive & 16)); then
        if ((${#values[@]} == 1)); then
            compopt -o filenames 2>/dev/null
            while IFS= read -r value; do
                COMPREPLY+=("$value")
            done < <(cd -- "${values[0]}" 2>/dev/null && compgen -d -- "$word")
        else
            compopt -o filenames 2>/dev/null
            __@IDENT@_add_files -d -- "$word"
        fi
        return 0
    fi

    # For "--flag=value" the program may answer values alone.
    [[ $cur == -*=* ]] && flag=${cur%%=*}=
    for value in "${values[@]}"; do
        [[ $flag && $value != "$flag"* ]] && value=$flag$value
        [[ $value == "$cur"* ]] || continue
        __@IDENT@_spell "${value:${#prefix}}" "$open"
        COMPREPLY+=("$REPLY")
    done

    if ((${#COMPREPLY[@]} == 0 && !(directive & 4))); then
        compopt -o filenames 2>/dev/null
        __@IDENT@_add_files -f -- "$word"
    fi
    return 0
}

complete -o nosort -F __@IDENT@_complete -- @NAME_SH@ 2>/dev/null ||
    complete -F __@IDENT@_complete -- @NAME_SH@
)SCRIPT";

}  // namespace morlo::cli::scripts
