#!/bin/sh
# usage: VERS="base cur" build-ab.sh FILTER ROUNDS [prog] -> alternates builds on CPU, prints median us
f=${1:-'to_tree/vormak/(citm|twitter)'}; n=${2:-3}; prog=${3:-bench_peers}; cpu=${CPU:-11}
for i in $(seq $n); do for v in ${VERS:-base cur}; do
 taskset -c $cpu ./build-bench-$v/bench/$prog --benchmark_filter="$f" --benchmark_min_time=0.3 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null | grep median | awk -v v=$v '{print $1, v, $2}'
done; done | sort -s -k1,1 -k2,2 | awk '{k=$1" "$2; a[k]=a[k]" "$3} END {for (k in a) print k, a[k]}' | sort
