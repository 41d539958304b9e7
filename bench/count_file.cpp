// Counts one file through libbytefreq, as bytefreq_count_file(3) counts it,
// and prints its report as the tool does: bench/library times it beside
// `bytefreq FILE`.
//
//   count_file FILE

#include <bytefreq.h>

#include <cinttypes>
#include <cstdio>

int main(int argc, char *argv[])
{
    std::uint64_t counts[256];
    if (argc < 2 || bytefreq_count_file(argv[1], counts) != 0)
        return 1;
    for (int v = 0; v < 256; v++)
        std::printf("%d %" PRIu64 "\n", v, counts[v]);
    return 0;
}
