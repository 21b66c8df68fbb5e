# Asks the bash completion function for candidates as readline would.
#   bash bash_driver.bash <script> <load bash-completion: 0|1> <line> <word>
# <line> is the text before the cursor; <word> is what readline replaces
# (the end of the current word, after a '=' or an opening quote).
# Prints "reply:<value>" per COMPREPLY entry and "compopt:<args>" per call.
script=$1 load=$2 line=$3 word=$4
if ((load)); then
    source /usr/share/bash-completion/bash_completion || exit 1
fi
source "$script" || exit 1
# compopt only works while readline runs a completion: record the calls.
compopt() { printf 'compopt:%s\n' "$*"; }

COMP_LINE=$line
COMP_POINT=$(LC_ALL=C; printf '%s' "${#line}")
read -ra COMP_WORDS <<<"$line"
[[ $line == *[[:space:]] ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMPREPLY=()
registration=$(complete -p morloctl) || exit 1
function=${registration#*-F }
function=${function%% *}
"$function" morloctl "$word" "${COMP_WORDS[COMP_CWORD - 1]}"
for value in "${COMPREPLY[@]}"; do
    printf 'reply:%s\n' "$value"
done
