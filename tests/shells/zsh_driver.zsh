# Types a command line into an interactive zsh on a pseudo-terminal, presses
# Tab once and reports what completion did.
#   zsh -f zsh_driver.zsh <source|fpath> <script> <report file> <typed text>
# The report holds "match:<word>" and "display:<line>" for every match added
# (recorded by a wrapper around compadd), then "buffer:<line>" after Tab.
zmodload zsh/zpty || exit 1
mode=$1 script=$2 report=$3 typed=$4
dir=${report:h}/fpath
# A dump kept beside the report makes every run after the first quick.
dump=${report:h}/zcompdump-$mode
mkdir -p ${report:h} && rm -f $report

zpty -b shell zsh -f -i
setup=(
  "PS1='> '; PROMPT_EOL_MARK=''; unsetopt beep; LISTMAX=1000"
)
if [[ $mode == fpath ]]; then
  mkdir -p $dir && cp $script $dir/_morloctl
  setup+=("fpath=(${(q)dir} \$fpath)")
  setup+=("autoload -U compinit && compinit -u -d ${(q)dump}")
else
  setup+=("autoload -U compinit && compinit -u -d ${(q)dump}")
  setup+=("source ${(q)script}")
fi
setup+=(
  "compadd() { local -a __m; if (( \${@[(I)-[OAD]]} )); then builtin compadd \"\$@\"; return; fi; builtin compadd -O __m \"\$@\"; print -rl -- \"match:\"\${^__m} >> ${(q)report}; local __d=\${@[\${@[(i)-d]}+1]}; [[ \${@[(I)-d]} -gt 0 ]] && print -rl -- \"display:\"\${^\${(P)__d}} >> ${(q)report}; builtin compadd \"\$@\"; }"
  "report-buffer() { print -r -- \"buffer:\$BUFFER\" >> ${(q)report}; }"
  "zle -N report-buffer; bindkey '^X^D' report-buffer"
  "print RE''ADY"
)
for line in $setup; do zpty -w shell $line; done
# Type only once the prompt is up: input sent earlier may be dropped.
zpty -r shell out '*READY*' && zpty -r shell out '*> *'
zpty -w -n shell "$typed"$'\t'$'\C-x\C-d'
integer i
for (( i = 0; i < 100; i++ )); do
  [[ -f $report ]] && grep -q '^buffer:' $report && break
  sleep 0.1
done
# What the terminal showed, for looking into a failure.
zpty -r -t shell rest; print -r -- "$rest" > ${report:h}/screen
zpty -d shell
[[ -f $report ]] && cat $report
