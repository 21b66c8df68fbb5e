#include "cli/shell/script_templates.h"

namespace morlo::cli::scripts {

extern const std::string_view kFish = R"SCRIPT(# fish completion for @NAME@
#
# The candidates come from the program: the words typed so far are passed to
# its hidden __complete command, which answers "value" or
# "value<TAB>description" per line and a last line ":<directive>".

# Whether the directive has the bit given.
function __@IDENT@_bit
    test (math "floor($argv[1] / $argv[2]) % 2") -eq 1
end

# A candidate without its description.
function __@IDENT@_value
    string replace -r -- '\t.*' '' $argv[1]
    return 0
end

function __@IDENT@_complete
    # The words before the cursor and the typed part of the current one,
    # without the shell's quoting.
    set -l args (commandline -opc)
    set -l cur (string unescape -- (commandline -ct))
    # Leave out variable assignments in front of the command.
    while set -q args[2]; and string match -qr -- '^[A-Za-z_][A-Za-z0-9_]*=' $args[1]
        set -e args[1]
    end
    set -l program $args[1]
    set -e args[1]

    # Run the program the user is typing when it is given as a path.
    if string match -q -- '~/*' "$program"
        set program $HOME/(string sub -s 3 -- $program)
    end
    if not string match -q -- '*/*' "$program"; or not test -x "$program"
        set program @NAME_FISH@
    end

    set -l lines ($program __complete $args "$cur" 2>/dev/null); or return
    string match -qr -- '^:[0-9]+$' "$lines[-1]"; or return
    set -l directive (math (string sub -s 2 -- $lines[-1]))
    set -e lines[-1]
    # Written for fish 3.1 too: no bitand() in its math, no "string split -f".
    __@IDENT@_bit $directive 1; and return

    if __@IDENT@_bit $directive 8
        set -l exts
        for value in $lines
            set value (__@IDENT@_value $value)
            test -n "$value"; and set -a exts (string escape --style=regex -- $value)
        end
        test (count $exts) -gt 0; or return
        __fish_complete_path "$cur" | string match -r -- '^[^\t]*(/|\.('(string join '|' -- $exts)'))(\t.*)?$'
        return
    end
    if __@IDENT@_bit $directive 16
        set -l dir (__@IDENT@_value "$lines[1]")
        if test (count $lines) -eq 1 -a -n "$dir"
            set dir (string trim -r -c / -- $dir)/
            __fish_complete_directories "$dir$cur" | string replace -- $dir ''
        else
            __fish_complete_directories "$cur"
        end
        return
    end

    # Keep those that begin with what is typed. For "--flag=value" the
    # program may answer values alone.
    set -l flag
    string match -q -- '-*=*' "$cur"; and set flag (string replace -r -- '=.*' '' $cur)=
    set -l matches
    for value in $lines
        set -l name (__@IDENT@_value $value)
        test -n "$name"; or continue
        if test -n "$flag"; and not string match -q -- "$flag*" $value
            set value $flag$value
            set name $flag$name
        end
        string match -q -- "$cur*" $name; and set -a matches $value
    end

    if test (count $matches) -eq 0
        __@IDENT@_bit $directive 4; or __fish_complete_path "$cur"
        return
    end
    printf '%s\n' $matches
    # fish adds a space after a lone candidate unless it ends like a path or
    # "flag=": offer a second one so only their common part is inserted.
    if __@IDENT@_bit $directive 2; and test (count $matches) -eq 1
        set -l value (__@IDENT@_value $matches[1])
        string match -qr -- '[/=@:.,-]$' $value; or printf '%s.\n' $value
    end
end

complete -c @NAME_FISH@ -e
complete -c @NAME_FISH@ -f -k -a '(__@IDENT@_complete)'
)SCRIPT";

}  // namespace morlo::cli::scripts
