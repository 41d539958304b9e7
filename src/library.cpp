// libbytefreq: the tool's counting (bytefreq.cpp, built without main) as a
// C library, include/bytefreq.h. It keeps no state of its own between
// calls but the way of counting, chosen once for the process: each call,
// and each thread of bytefreq_count_files, reads with a buffer and counts
// with counters of its own.
//
// Unlike the tool, it is not bound to reads of 256 bytes through a
// stream: it reads large pieces and counts them where they lie. A small
// input is counted in tables on the stack, as the tool counts a small
// file, so that it costs little more than opening and reading it.
// doc/performance.md (The library) has the figures.

#include "bytefreq.h"
#include "counting.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using bytefreq::block_size;
using bytefreq::header_size;

using bytefreq::piece_size;
using bytefreq::read_size;
// An input of at most this much after its header is counted in tables on
// the stack.
constexpr std::size_t small_input = bytefreq::small_file_blocks * block_size;
// A whole small input, header and all, fits in the buffer with room to
// spare, so that the first reads tell a small input from a larger one.
static_assert(header_size + small_input < read_size);
// The buffer is aligned, and its first read starts so that the header
// ends where a cache line begins: every block counted in it is aligned.
constexpr std::size_t line = 64;
static_assert(header_size <= line);

// The first way of counting this CPU can use: asked of it once, as each
// question may trap to a hypervisor, and the same answer for every thread.
const bytefreq::way *way_for_this_cpu = nullptr;
pthread_once_t way_chosen = PTHREAD_ONCE_INIT;
void choose_way() { way_for_this_cpu = &bytefreq::first_usable_way(); }
const bytefreq::way &usable_way()
{
    (void)pthread_once(&way_chosen, choose_way);
    return *way_for_this_cpu;
}

// What one thread reads and counts with, from one input to the next: the
// counters, made only once an input needs them, are zero between inputs.
struct reader {
    unsigned char *buffer = nullptr;  // line + read_size bytes, aligned to a line
    unsigned char *pieces[2] = {};    // piece_size bytes each, for a large file
    bytefreq::counters_ptr counters;
    // Whether a large file is counted by two threads (below): not where
    // every CPU is counting already.
    bool split = true;

    reader() = default;
    reader(const reader &) = delete;
    reader &operator=(const reader &) = delete;
    ~reader()
    {
        std::free(buffer);
        std::free(pieces[0]);
        std::free(pieces[1]);
    }
};

// Reads into `to` up to `size` bytes, retrying reads that a signal cut
// short: the bytes read, 0 at the end, -1 with errno on a failure.
ssize_t read_some(int fd, unsigned char *to, std::size_t size)
{
    ssize_t n;
    do
        n = read(fd, to, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// The same, from offset `at`, with pread.
ssize_t pread_some(int fd, unsigned char *to, std::size_t size, off_t at)
{
    ssize_t n;
    do
        n = pread(fd, to, size, at);
    while (n < 0 && errno == EINTR);
    return n;
}

// A large regular file is counted by two threads, each of which reads and
// counts every other piece: the copies from the page cache and the counting
// run on two cores at once, and each piece is counted in the cache of the
// core that copied it. Starting the thread costs less than that saves.
// One of the two threads: the pieces of `fd` from `from` on whose index is
// `first`, `first` + 2, ... until one ends short, each read with pread, so
// that neither waits for the other.
struct half {
    int fd;
    off_t from;
    unsigned first;
    unsigned char *buffer;  // piece_size bytes
    bytefreq::counters *counters;
    const bytefreq::way *way;
    std::uint64_t totals[256];
    off_t end;  // where its first short piece ended: the end, or a piece past it
    int error;
};

void *count_half(void *work)
{
    auto &h = *static_cast<half *>(work);
    for (off_t at = h.from + off_t(h.first) * off_t(piece_size);; at += 2 * off_t(piece_size)) {
        std::size_t got = 0;
        ssize_t n = 1;
        while (got < piece_size &&
               (n = pread_some(h.fd, h.buffer + got, piece_size - got, at + off_t(got))) > 0)
            got += std::size_t(n);
        if (n < 0)
            h.error = errno;
        h.way->count_in_place(*h.counters, h.buffer, got, h.totals);
        if (got < piece_size || h.error != 0) {
            h.end = at + off_t(got);
            break;
        }
    }
    h.way->finish(*h.counters, h.totals);  // and leaves the counters zero
    return nullptr;
}

// Counts the rest of the regular file `fd` after the `first` bytes in the
// reader's buffer, in two threads, and leaves the file's offset at its end,
// as reading it would: 0, or the errno of a failure; not_split, having
// counted nothing, where there is no memory or no thread for it.
constexpr int not_split = -1;
int count_in_halves(reader &r, int fd, std::size_t first, const bytefreq::way &way,
                    std::uint64_t *totals)
{
    const off_t from = lseek(fd, 0, SEEK_CUR);
    if (from < 0)
        return not_split;
    for (unsigned char *&piece : r.pieces)
        if (piece == nullptr &&
            posix_memalign(reinterpret_cast<void **>(&piece), line, piece_size) != 0)
            return not_split;
    const bytefreq::counters_ptr other = bytefreq::new_counters();
    if (!other)
        return not_split;
    half halves[2] = {{fd, from, 0, r.pieces[0], r.counters.get(), &way, {}, 0, 0},
                      {fd, from, 1, r.pieces[1], other.get(), &way, {}, 0, 0}};
    pthread_t second;
    if (pthread_create(&second, nullptr, count_half, &halves[1]) != 0)
        return not_split;
    way.count_in_place(*r.counters, r.buffer + line, first, halves[0].totals);
    (void)count_half(&halves[0]);
    (void)pthread_join(second, nullptr);
    for (const half &h : halves)
        if (h.error != 0)
            return h.error;
    for (std::size_t v = 0; v < 256; v++)
        totals[v] += halves[0].totals[v] + halves[1].totals[v];
    (void)lseek(fd, std::min(halves[0].end, halves[1].end), SEEK_SET);
    return 0;
}

bool large_file(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
           std::uint64_t(st.st_size) >= bytefreq::split_from;
}

// Counts what `fd` delivers after its header into `counts`, which are not
// touched where this fails: 0, or the errno of the failure. A small input
// is counted in tables on the stack, unless the reader has counters
// already: then, in pages touched before, the way of counting is faster
// on any input (doc/performance.md, The library).
int count_fd(reader &r, int fd, std::uint64_t *counts)
{
    if (r.buffer == nullptr &&
        posix_memalign(reinterpret_cast<void **>(&r.buffer), line, line + read_size) != 0)
        return ENOMEM;
    unsigned char *const body = r.buffer + line;
    unsigned char *const end = body + read_size;

    // Up to the end, or until more than a small input has come.
    unsigned char *const start = body - header_size;
    std::size_t got = 0;
    for (ssize_t n = 1; n > 0 && got <= header_size + small_input; got += std::size_t(n))
        if ((n = read_some(fd, start + got, std::size_t(end - start) - got)) < 0)
            return errno;
    std::uint64_t totals[256] = {};
    if (got <= header_size || (got <= header_size + small_input && !r.counters)) {
        if (got > header_size)
            bytefreq::count_small(body, got - header_size, totals);
        std::memcpy(counts, totals, sizeof totals);
        return 0;
    }

    if (!r.counters && !(r.counters = bytefreq::new_counters()))
        return ENOMEM;
    const bytefreq::way &way = usable_way();
    std::size_t waiting = got - header_size;
    if (r.split && large_file(fd)) {
        const int error = count_in_halves(r, fd, waiting, way, totals);
        if (error == 0)
            std::memcpy(counts, totals, sizeof totals);
        if (error != not_split)
            return error;
    }
    // Whole blocks are counted as they come; a part block waits at the
    // front of the buffer for the rest of itself.
    for (ssize_t n = 1; n > 0; waiting += std::size_t(n)) {
        const std::size_t whole = waiting - waiting % block_size;
        way.count_in_place(*r.counters, body, whole, totals);
        std::memmove(body, body + whole, waiting - whole);
        waiting -= whole;
        if ((n = read_some(fd, body + waiting, std::size_t(end - body) - waiting)) < 0) {
            const int error = errno;
            way.finish(*r.counters, totals);  // to leave the counters zero
            return error;
        }
    }
    way.count_in_place(*r.counters, body, waiting, totals);
    way.finish(*r.counters, totals);
    std::memcpy(counts, totals, sizeof totals);
    return 0;
}

int count_file(reader &r, const char *path, std::uint64_t *counts)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno;
    const int error = count_fd(r, fd, counts);
    (void)close(fd);  // read only: nothing to lose
    return error;
}

// The work of bytefreq_count_files, shared by its threads, which take the
// files in turn, in the order given.
struct many_files {
    const char *const *paths;
    std::size_t n;
    std::uint64_t (*table)[256];
    int *errors;
    std::atomic<std::size_t> next{0};
    // The first file, in the order given, that failed so far, and its errno.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<std::size_t> first_failed{0};
    int first_error = 0;
};

void *count_files_in_turn(void *work)
{
    auto &w = *static_cast<many_files *>(work);
    reader r;
    r.counters = bytefreq::new_counters();  // for every file; null is no failure
    r.split = false;                        // every thread counts
    for (std::size_t i; (i = w.next.fetch_add(1, std::memory_order_relaxed)) < w.n;) {
        // Without `errors`, a file after one that failed is passed over.
        // Every file before that one was taken before it, and is counted,
        // so the first to fail is found whichever thread took it.
        const int error = w.errors == nullptr && i > w.first_failed.load()
                              ? -1
                              : count_file(r, w.paths[i], w.table[i]);
        if (w.errors != nullptr)
            w.errors[i] = error;
        if (error == 0)
            continue;
        std::memset(w.table[i], 0, sizeof w.table[i]);
        if (error < 0)
            continue;
        (void)pthread_mutex_lock(&w.lock);
        if (i < w.first_failed.load()) {
            w.first_failed.store(i);
            w.first_error = error;
        }
        (void)pthread_mutex_unlock(&w.lock);
    }
    return nullptr;
}

unsigned usable_cpus()
{
    cpu_set_t cpus;
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? unsigned(CPU_COUNT(&cpus)) : 1;
}
// bytefreq_count_files starts at most this many threads, itself among them.
constexpr std::size_t most_threads = 256;

// Writes n in decimal at `out`, two digits at a time from the right, and
// returns the end: printf takes several times as long.
char *decimal(std::uint64_t n, char *out)
{
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[20];  // 2^64 - 1 has 20
    char *at = std::end(digits);
    for (; n >= 100; n /= 100) {
        at -= 2;
        std::memcpy(at, pairs + 2 * (n % 100), 2);
    }
    if (n >= 10) {
        at -= 2;
        std::memcpy(at, pairs + 2 * n, 2);
    } else {
        *--at = char('0' + n);
    }
    const std::size_t length = std::size_t(std::end(digits) - at);
    std::memcpy(out, at, length);
    return out + length;
}

// errno is set only where a call fails, as C's own functions do.
int failed(int error)
{
    if (error == 0)
        return 0;
    errno = error;
    return -1;
}

}  // namespace

void bytefreq_count(const void *data, std::size_t size, std::uint64_t counts[256])
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    const bytefreq::counters_ptr counters = size > small_input ? bytefreq::new_counters() : nullptr;
    if (counters) {
        const bytefreq::way &way = usable_way();
        way.count_in_place(*counters, bytes, size, counts);
        way.finish(*counters, counts);
        return;
    }
    // Small, or no memory for the counters: as slow, as exact.
    for (std::size_t done = 0; done < size; done += small_input)
        bytefreq::count_small(bytes + done, std::min(small_input, size - done), counts);
}

int bytefreq_count_fd(int fd, std::uint64_t counts[256])
{
    reader r;
    return failed(count_fd(r, fd, counts));
}

int bytefreq_count_file(const char *path, std::uint64_t counts[256])
{
    reader r;
    return failed(count_file(r, path, counts));
}

std::size_t
bytefreq_count_files(const char *const *paths, std::size_t n, std::uint64_t (*table)[256],
                     int *errors,  // NOLINT(readability-non-const-parameter): threads write it
                     unsigned threads)
{
    many_files w{paths, n, table, errors};
    w.first_failed = n;
    if (threads == 0)
        threads = usable_cpus();
    threads = unsigned(std::min<std::size_t>({threads, n, most_threads}));
    // This thread counts too; a thread that cannot be started leaves its
    // share to the others.
    pthread_t helpers[most_threads];
    unsigned started = 0;
    while (started + 1 < threads &&
           pthread_create(&helpers[started], nullptr, count_files_in_turn, &w) == 0)
        started++;
    assert(started < most_threads);
    (void)count_files_in_turn(&w);
    for (unsigned t = 0; t < started; t++)
        (void)pthread_join(helpers[t], nullptr);
    if (w.first_failed < n)
        errno = w.first_error;
    return w.first_failed;
}

std::size_t bytefreq_format(const std::uint64_t counts[256], const char *separator, char *text)
{
    const std::size_t between = std::strlen(separator);
    char *out = text;
    for (std::size_t v = 0; v < 256; v++) {
        if (v > 0) {
            std::memcpy(out, separator, between);  // NOLINT(bugprone-not-null-terminated-result)
            out += between;
        }
        out = decimal(counts[v], out);
    }
    return std::size_t(out - text);
}

const char *bytefreq_version(void) { return BYTEFREQ_VERSION; }
