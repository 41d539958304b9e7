// Counts one file through libbytefreq, as bytefreq_count_file(3) counts it,
// and prints its report as the tool does: bench/library times it beside
// `bytefreq FILE`. Given a number of calls too, it counts the file that
// many times and prints how many microseconds a call took; with "read", it
// only opens, reads and closes it so many times, the floor of a call.
//
//   count_file FILE [CALLS [read]]

#include <bytefreq.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[])
{
    std::uint64_t counts[256];
    if (argc < 2 || bytefreq_count_file(argv[1], counts) != 0)
        return 1;
    if (argc > 2) {
        const long calls = std::strtol(argv[2], nullptr, 10);
        const bool read_alone = argc > 3 && std::strcmp(argv[3], "read") == 0;
        static unsigned char buffer[1 << 17];
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < calls; i++) {
            if (read_alone) {
                const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
                while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
                }
                if (fd < 0 || close(fd) != 0)
                    return 1;
            } else if (bytefreq_count_file(argv[1], counts) != 0) {
                return 1;
            }
        }
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        std::printf("%.3f\n", took.count() / double(calls));
        return 0;
    }
    for (int v = 0; v < 256; v++)
        std::printf("%d %" PRIu64 "\n", v, counts[v]);
    return 0;
}
