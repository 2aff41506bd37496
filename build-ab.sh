#!/bin/sh
# usage: build-ab.sh FILTER ROUNDS [prog] -> alternates base/cur on CPU 11, prints us
f=${1:-'to_tree/vormak/(citm|twitter)'}; n=${2:-3}; prog=${3:-bench_peers}; cpu=${CPU:-11}
for i in $(seq $n); do for v in base cur; do
 taskset -c $cpu ./build-bench-$v/bench/$prog --benchmark_filter="$f" --benchmark_min_time=0.3 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null | grep median | awk -v v=$v '{print v, $1, $2}'
done; done | sort -k2,2 -k1,1 -s
