// Loops over whole batches of points run a vector at a time when the compiler may build them
// for more than the baseline instruction set: one copy per set, chosen when the program starts.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VOXEL_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VOXEL_VECTOR_CLONES
#endif
