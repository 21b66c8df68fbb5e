#include "cli/shell/script_templates.h"

namespace morlo::cli::scripts {

extern const std::string_view kFish = R"SCRIPT(# fish completion for @NAME@
#
# The candidates come from the program: the words typed so far are passed to
# its hidden __complete command, which answers "value" or
# "value<TAB>description" per line and a last line ":<directive>".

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
    test (math "bitand($directive, 1)") -ne 0; and return

    if test (math "bitand($directive, 8)") -ne 0
        set -l exts
        for value in $lines
            set value (string split -f1 -- \t $value)
            test -n "$value"; and set -a exts (string escape --style=regex -- $value)
        end
        test (count $exts) -gt 0; or return
        __fish_complete_path "$cur" | string match -r -- '^[^\t]*(/|\.('(string join '|' -- $exts)'))(\t.*)?$'
        return
    end
    if test (math "bitand($directive, 16)") -ne 0
        set -l dir (string split -f1 -- \t "$lines[1]")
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
    string match -q -- '-*=*' "$cur"; and set flag (string split -m1 -f1 -- = $cur)=
    set -l matches
    for value in $lines
        test -n (string split -f1 -- \t $value); or continue
        if test -n "$flag"; and not string match -q -- "$flag*" $value
            set value $flag$value
        end
        string match -q -- "$cur*" (string split -f1 -- \t $value); and set -a matches $value
    end

    if test (count $matches) -eq 0
        test (math "bitand($directive, 4)") -eq 0; and __fish_complete_path "$cur"
        return
    end
    printf '%s\n' $matches
    # fish adds a space after a lone candidate unless it ends like a path or
    # "flag=": offer a second one so only their common part is inserted.
    if test (math "bitand($directive, 2)") -ne 0 -a (count $matches) -eq 1
        set -l value (string split -f1 -- \t $matches[1])
        string match -qr -- '[/=@:.,-]$' $value; or printf '%s.\n' $value
    end
end

complete -c @NAME_FISH@ -e
complete -c @NAME_FISH@ -f -k -a '(__@IDENT@_complete)'
)SCRIPT";

}  // namespace morlo::cli::scripts
