# shellcheck shell=bash
# Sourced by the benchmarks (bench/run, bench/many-files, bench/library):
# what they share.
#
#   alternating_medians ROUNDS COMMAND...
#
# Prints the median wall-clock seconds of each command given, in the order
# given, for commands that take a tenth of a second or more: rounds of one
# run of each, in turned orders, so that the machine's speed, which drifts
# from second to second, is the same for every command; the median of the
# ROUNDS rounds after a first that warms up. Each run also pays for starting it
# from the shell, the same for all.
alternating_medians() {
  local rounds=$1 round i t0 t1
  shift
  for ((round = 0; round <= rounds; round++)); do
    for ((i = 0; i < $#; i++)); do
      local k=$(((i + round) % $#))
      t0=${EPOCHREALTIME/./}
      # shellcheck disable=SC2068 # each command is one string, split into its words here
      ${@:k + 1:1} >/dev/null
      t1=${EPOCHREALTIME/./}
      if [ $round -gt 0 ]; then echo "$k $((t1 - t0))"; fi
    done
  done | sort -k1,1n -k2,2n | awk -v r="$rounds" '{ t[$1] = t[$1] " " $2 }
    END { for (i = 0; i in t; i++) { split(t[i], v, " "); print v[int((r + 1) / 2)] / 1e6 } }'
}

# Whether this CPU has FLAG, by its name in /proc/cpuinfo: yes or no.
has() { grep -q -w "$1" /proc/cpuinfo && echo yes || echo no; }
# The CPU's name, as lscpu gives it, for the line above the figures.
cpu_model() { lscpu | awk -F': +' '/^Model name/ { print $2 }'; }

# Writes TEXT to the script $work/NAME and prints the command that runs
# it, so that a command alternating_medians times is one word. work is the
# temporary folder of the benchmark that sources this.
# shellcheck disable=SC2154
script() {
  printf '%s\n' "$2" >"$work/$1"
  echo "bash $work/$1"
}

# Makes, in the current folder, data/ of the first 2,000 files of
# /usr/include in name order and data/large, 16 MiB of random bytes (from
# the program $work/corpus, built from bench/corpus.cpp): many small files
# and one large enough to be counted alone.
# shellcheck disable=SC2154
many_files_corpus() {
  (set +o pipefail
    find /usr/include -type f -print0 | LC_ALL=C sort -z | head -z -n 2000 >"$work/include-names")
  mkdir data
  local data=$PWD/data
  (cd /usr/include && xargs -0 cp --parents -t "$data" <"$work/include-names")
  "$work/corpus" random $((16 << 20)) >data/large
}
