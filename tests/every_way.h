// Counts an input with every way of counting that this CPU can use, alone
// and as bytefreq counts, through a stream and in memory, against a plain
// count: for the fuzz target and the tests of the counting.

#ifndef BYTEFREQ_EVERY_WAY_H
#define BYTEFREQ_EVERY_WAY_H

#include "../src/counting.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace every_way {

enum class how { alone, as_bytefreq, in_place, in_pieces };
constexpr const char *how_names[] = {"", " after the first blocks", " in place",
                                     " in place, in pieces"};

// Counts `input` with `w` and the counters `c`, which the finish leaves
// zero for the next: through a stream, as a file is read, alone from the
// first byte or after the first blocks as bytefreq counts a pipe; or in
// memory, whole or in pieces of sizes that are and are not whole blocks.
inline void count_with(const bytefreq::way &w, how h, bytefreq::counters &c,
                       std::vector<unsigned char> &input, std::uint64_t *byte_counts)
{
    if (h == how::in_place || h == how::in_pieces) {
        const std::size_t sizes[] = {3 * bytefreq::block_size, 100, 5 * bytefreq::block_size + 1,
                                     bytefreq::block_size, 1 << 20};
        std::size_t done = 0;
        for (std::size_t k = 0; done < input.size(); k++) {
            const std::size_t n =
                h == how::in_place ? input.size() : std::min(sizes[k % 5], input.size() - done);
            w.count_in_place(c, input.data() + done, n, byte_counts);
            done += n;
        }
        w.finish(c, byte_counts);
        return;
    }
    std::FILE *in = fmemopen(input.data(), input.size(), "rb");
    if (in == nullptr) {
        std::perror("fmemopen");
        std::abort();
    }
    alignas(64) unsigned char block[bytefreq::block_size];
    if (h == how::as_bytefreq) {
        bytefreq::count_input(c, in, false, &w, block, byte_counts);
    } else {
        w.count(c, in, block, byte_counts);
        w.finish(c, byte_counts);
    }
    (void)std::fclose(in);
}

// The ways that miscount `input`, as "NAME" and how it counted, one to a
// line, and "small tables" where the input is small enough for them; ""
// where all count it exactly. Each way counts it every way with one set of
// counters, which each finish must leave zero.
inline std::string miscounts(std::vector<unsigned char> &input)
{
    std::uint64_t expected[256] = {};
    for (const unsigned char c : input)
        expected[c]++;
    std::string wrong;
    const bytefreq::counters_ptr counters = bytefreq::new_counters();
    if (!counters) {
        std::perror("new_counters");
        std::abort();
    }
    for (const bytefreq::way &w : bytefreq::ways()) {
        if (!w.usable())
            continue;
        for (const how h : {how::alone, how::as_bytefreq, how::in_place, how::in_pieces}) {
            std::uint64_t byte_counts[256] = {};
            count_with(w, h, *counters, input, byte_counts);
            if (std::memcmp(byte_counts, expected, sizeof expected) != 0)
                wrong += std::string(w.name) + how_names[static_cast<int>(h)] + '\n';
        }
    }
    if (input.size() <= bytefreq::small_file_blocks * bytefreq::block_size) {
        std::uint64_t byte_counts[256] = {};
        bytefreq::count_small(input.data(), input.size(), byte_counts);
        if (std::memcmp(byte_counts, expected, sizeof expected) != 0)
            wrong += "small tables\n";
    }
    return wrong;
}

}  // namespace every_way

#endif
