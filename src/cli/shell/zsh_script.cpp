#include "cli/shell/script_templates.h"

namespace morlo::cli::scripts {

// Usable both ways zsh loads completions: sourced (it then registers itself
// with compdef) and autoloaded from fpath as _@NAME@, where the file is the
// body of the function and the last lines call the real one.
extern const std::string_view kZsh = R"SCRIPT(#compdef @NAME@
# zsh completion for @NAME@
#
# The candidates come from the program: the words typed so far are passed to
# its hidden __complete command, which answers "value" or
# "value<TAB>description" per line and a last line ":<directive>".

_@IDENT@() {
    local program out last cur flag= value
    local -a args lines values items suffix
    integer directive

    # The words before the cursor and the typed part of the current one,
    # without the shell's quoting.
    args=("${(@Q)words[2,CURRENT-1]}")
    cur=${(Q)PREFIX}

    # Run the program the user is typing when it is given as a path.
    program=${(Q)words[1]}
    [[ $program == '~/'* ]] && program=$HOME/${program#'~/'}
    [[ $program == */* && -x $program ]] || program=@NAME_SH@

    out=$("$program" __complete "${args[@]}" "$cur" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    last=${lines[-1]}
    [[ $last == :<-> ]] || return 1
    directive=$(( 10#${last#:} ))
    lines[-1]=()
    (( directive & 1 )) && return 1

    (( directive & 2 )) && suffix=(-S '')

    if (( directive & 8 )); then
        local -a exts
        for value in "${lines[@]}"; do
            value=${value%%$'\t'*}
            [[ -n $value ]] && exts+=("${(b)value}")
        done
        (( $#exts )) || return 1
        _files -g "*.(${(j:|:)exts})"
        return
    fi
    if (( directive & 16 )); then
        if (( $#lines == 1 )) && [[ -n ${lines[1]%%$'\t'*} ]]; then
            local -a under=("${lines[1]%%$'\t'*}")
            _files -W under -/
        else
            _files -/
        fi
        return
    fi

    # For "--flag=value" the program may answer values alone: complete the
    # part after '='.
    if [[ $cur == -*=* ]]; then
        flag=${cur%%=*}=
        compset -P 1 '*='
    fi
    for value in "${lines[@]}"; do
        [[ -n ${value%%$'\t'*} ]] || continue
        [[ -n $flag && $value == "$flag"* ]] && value=${value#"$flag"}
        # _describe reads "value:description"; a colon in the value is escaped.
        if [[ $value == *$'\t'* ]]; then
            items+=("${${value%%$'\t'*}//:/\\:}:${value#*$'\t'}")
        else
            items+=("${value//:/\\:}")
        fi
    done

    if (( $#items )) && _describe -V -t values 'values' items "${suffix[@]}"; then
        return 0
    fi
    (( directive & 4 )) && return 1
    _files
}

if [[ ${funcstack[1]} == _@IDENT@ || ${funcstack[1]} == "_"@NAME_SH@ ]]; then
    _@IDENT@ "$@"
else
    compdef _@IDENT@ @NAME_SH@
fi
)SCRIPT";

}  // namespace morlo::cli::scripts
