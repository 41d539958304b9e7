// The part of bytefreq's counting that its tests and benchmarks use: the
// table of the ways it counts, by name, and the limits of its counters.
// bytefreq.cpp compiled with BYTEFREQ_NO_MAIN gives these without main;
// nothing else of it is theirs to call, so its internals can change without
// breaking them.

#ifndef BYTEFREQ_COUNTING_H
#define BYTEFREQ_COUNTING_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

namespace bytefreq {

constexpr std::size_t header_size = 20;  // bytes passed over, never counted
constexpr std::size_t block_size = 256;  // bytes each read asks for

// The limits of the counting, each held by a static_assert in bytefreq.cpp,
// which says why it is so; the tests drive the counting to each edge.
//
// The first blocks of every input, and all of a regular file of fewer than
// small_file_blocks, are counted apart in tables of 16-bit counters.
constexpr std::size_t first_blocks = 64;
constexpr std::size_t small_file_blocks = 256;
// The portable way: its 32-bit tables are folded into the totals every
// fold_blocks blocks, and its layout is chosen in timed epochs, a trial of
// another layout at most every max_trial_gap epochs.
constexpr std::uint64_t fold_blocks = 1 << 16;
constexpr std::uint64_t epoch_blocks = (1 << 20) / block_size;
constexpr unsigned max_trial_gap = 64;
// The avx512 way: bytes wait in four bins, which are counted every
// blocks_per_count blocks in chunks of `chunk` bytes; a bin with less than
// a chunk waits for the next beat. Its 8-bit counts are widened every
// sixteens_per_widening chunks.
constexpr unsigned blocks_per_count = 16;
constexpr unsigned chunk = 128;
constexpr unsigned sixteens_per_widening = 31;

// Where the library (library.cpp) changes how it reads: each read asks for
// read_size bytes; a regular file of split_from bytes or more is counted by
// two threads, each of which reads and counts every other piece of
// piece_size. doc/performance.md (The library) says how each was chosen.
constexpr std::size_t read_size = std::size_t{128} << 10;
constexpr std::uint64_t split_from = std::uint64_t{8} << 20;
constexpr std::size_t piece_size = std::size_t{1} << 20;

// The narrower counters of every way, which its finish adds into the 64-bit
// totals. Too large for a stack: the tool keeps one, zero at start; the
// library one for each thread that counts, as made by new_counters.
struct counters;
struct counters_deleter {
    void operator()(counters *c) const noexcept;
};
using counters_ptr = std::unique_ptr<counters, counters_deleter>;
// A set of counters, all zero, or null where there is no memory for one.
counters_ptr new_counters();

// A way of counting.
struct way {
    const char *name;
    // What the CPU must have for this way, by the names /proc/cpuinfo gives
    // them on Linux, each followed by a space; "" for none.
    const char *cpu_flags;
    bool (*usable)();  // whether this CPU can count this way
    // Reads `in` in blocks of block_size into `block`, until a read
    // delivers nothing, and counts every byte delivered.
    void (*count)(counters &c, std::FILE *in, unsigned char *block, std::uint64_t *byte_counts);
    // Counts the n bytes at `data` where they lie, in blocks of block_size
    // (the last may be short); an input may be given in several pieces,
    // each but the last best a whole number of blocks.
    void (*count_in_place)(counters &c, const unsigned char *data, std::size_t n,
                           std::uint64_t *byte_counts);
    // Adds what `c` still holds to the totals, and leaves it zero, ready
    // for another input.
    void (*finish)(counters &c, std::uint64_t *byte_counts);
};

// In order of preference: bytefreq counts with the first that its CPU can
// use. "portable" is usable everywhere; the entries after it count with
// one of its table layouts alone, for the tests and benchmarks.
std::span<const way> ways();

// The first way of the table that this CPU can use, asking it anew.
const way &first_usable_way();

// Counts the n bytes at `data`, at most small_file_blocks blocks, in
// tables on the stack, as the tool counts a small file.
void count_small(const unsigned char *data, std::size_t n, std::uint64_t *byte_counts);

// Counts what `in` delivers, as bytefreq counts what follows the header it
// has read: the first blocks (all of a regular file under 64 KiB, if
// `small_file`) in tables on the stack, the rest with `w`, or with the first
// usable way if `w` is null. `c` must be zero.
void count_input(counters &c, std::FILE *in, bool small_file, const way *w, unsigned char *block,
                 std::uint64_t *byte_counts);

#if defined(__x86_64__)
// What CPUID and XGETBV tell of a CPU, as far as the avx512 way asks.
struct cpu_report {
    unsigned max_leaf, leaf_1_ecx, leaf_7_ebx, leaf_7_ecx;
    std::uint64_t xcr0;  // 0 where XGETBV may not be used (no OSXSAVE)
};
// Whether a CPU that tells `r` can count the avx512 way, which asks it of
// the CPU it runs on. Only in a build with the avx512 way.
bool avx512_usable(const cpu_report &r);
#endif

// The portable way counts in one of three layouts of tables, and picks
// the next epoch's layout by how long the last one took to count.
enum class layout : unsigned char { bytes, pairs, narrow_pairs };

struct layout_choice {
    layout fastest, current, next_trial;
    std::uint64_t best_ns;  // the fastest epoch of `fastest` since the last trial
    unsigned trial_gap, epochs_to_trial;
};
// After the first epoch, which pays for starting up: bytes, then a first
// trial of narrow pairs.
constexpr layout_choice first_choice = {
    layout::bytes, layout::bytes, layout::narrow_pairs, UINT64_MAX, 1, 1};

// Takes the time of an epoch just counted in c.current and returns the
// layout of the next one (which c.current then holds too).
layout next_layout(layout_choice &c, std::uint64_t epoch_ns);

}  // namespace bytefreq

#endif
