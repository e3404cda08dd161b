#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test: once in
# an optimised build, once under AddressSanitizer and UndefinedBehaviorSanitizer; then the program
# over MPI against the program alone, and the readers under a fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh libopenmpi-dev openmpi-bin
jobs=$(nproc)

echo "== release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVOXEL_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== address and undefined-behaviour sanitizer build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOXEL_SANITIZE=ON -DVOXEL_BENCH=OFF \
    -DVOXEL_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== MPI build and tests"
# Only what the MPI tests run: the two programs and the tests that compare them.
cmake -S . -B build-mpi -DCMAKE_BUILD_TYPE=Release -DVOXEL_MPI=ON -DVOXEL_BENCH=OFF \
    -DVOXEL_WERROR=ON >/dev/null
cmake --build build-mpi -j"$jobs" --target voxel-demo voxel-demo-mpi voxel_mpi_tests make_cloud
ctest --test-dir build-mpi -R '^mpi[.]' --output-on-failure

echo "== fuzzing the point cloud readers"
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOXEL_FUZZ=ON \
    -DVOXEL_WERROR=ON >/dev/null
cmake --build build-fuzz -j"$jobs"
build-fuzz/tests/fuzz/make_seeds build-fuzz/seeds
# LAZ starts from the small files LASzip and laz-perf wrote, whole: they need more than 4 kB.
mkdir -p build-fuzz/seeds/laz
find tests/data/laz -name '*.laz' -size -64k -exec cp {} build-fuzz/seeds/laz/ \;
# Seconds each: the first readers fuzzed longest; VOXEL_FUZZ_SECONDS scales them all.
scale=${VOXEL_FUZZ_SECONDS:-60}
for entry in ply:30 xyz:30 las:20 pcd:20 pts:20 laz:20; do
    reader=${entry%%:*}
    seconds=$((${entry##*:} * scale / 60))
    max_len=4096
    [ "$reader" = laz ] && max_len=65536
    # New inputs go to a scratch corpus; the seeds in the repository stay as they are.
    work=build-fuzz/corpus/$reader
    mkdir -p "$work"
    seeds=(tests/fuzz/corpus/$reader build-fuzz/seeds/$reader)
    existing=()
    for s in "${seeds[@]}"; do [ -d "$s" ] && existing+=("$s"); done
    build-fuzz/tests/fuzz/${reader}_fuzzer -max_total_time="$seconds" -max_len="$max_len" \
        -print_final_stats=1 -artifact_prefix=build-fuzz/ "$work" "${existing[@]}" \
        2>build-fuzz/$reader.log || { tail -n 40 build-fuzz/$reader.log; exit 1; }
    echo "$reader: $(grep -E '^stat::number_of_executed_units' build-fuzz/$reader.log)"
done
echo "fuzzing: no crashes"
