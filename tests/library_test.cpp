// Tests libbytefreq through its C interface, include/bytefreq.h, as a
// program linked with the shared library calls it: against a plain count,
// on the shaped inputs the tool is tested on, in memory, in files and
// through pipes; its errors, which leave the counts as they were; and
// threads counting at once.

#include "shapes.h"

#include <bytefreq.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Counts = std::array<std::uint64_t, 256>;
using bytes = shapes::bytes;

constexpr std::size_t header = bytefreq::header_size;
// A body up to this size is counted in tables on the stack.
constexpr std::size_t small_input = bytefreq::small_file_blocks * bytefreq::block_size;

Counts filled(std::uint64_t v)
{
    Counts c;
    c.fill(v);
    return c;
}

Counts plain_count(const unsigned char *data, std::size_t n)
{
    Counts c{};
    for (std::size_t i = 0; i < n; i++)
        c[data[i]]++;
    return c;
}

// The counts the library owes for a file holding `data`, header and all.
Counts file_counts(const bytes &data)
{
    return data.size() <= header ? Counts{}
                                 : plain_count(data.data() + header, data.size() - header);
}

std::vector<const char *> c_strings(const std::vector<std::string> &strings)
{
    std::vector<const char *> c;
    c.reserve(strings.size());
    for (const std::string &s : strings)
        c.push_back(s.c_str());
    return c;
}

class Library : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        std::string t = (fs::temp_directory_path() / "bytefreq-library-XXXXXX").string();
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write(const std::string &name, const bytes &data)
    {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
        return dir / name;
    }
};

// Bodies of every shape and of sizes where the library changes how it
// counts (the tables on the stack, its reads, the pieces of a file counted
// by two threads), each after a header of 20 bytes.
std::vector<std::pair<std::string, bytes>> inputs()
{
    std::mt19937_64 rng(37);  // NOLINT(cert-msc32-c,cert-msc51-cpp): fixed, so that failures repeat
    std::vector<std::pair<std::string, bytes>> cases;
    const std::size_t reads = bytefreq::read_size, piece = bytefreq::piece_size;
    const std::size_t split = bytefreq::split_from;
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{1}, header - 1, header, header + 1, header + 255,
          header + small_input - 1, header + small_input, header + small_input + 1, reads - 1,
          reads, reads + 1, 2 * reads + 255, 5 * reads + header + 7, split - 1, split,
          split + 2 * piece + 1, split + 3 * piece + 777}) {
        bytes data(n);
        for (unsigned char &b : data)
            b = static_cast<unsigned char>(rng() % 7 == 0 ? 0xFF : rng());
        cases.emplace_back(std::to_string(n) + " bytes", data);
    }
    for (auto &[name, body] : shapes::edge_cases()) {
        bytes data(header + body.size(), 'h');
        std::copy(body.begin(), body.end(), data.begin() + header);
        cases.emplace_back(name, data);
    }
    return cases;
}

TEST_F(Library, CountsInMemoryInFilesAndThroughPipesAlike)
{
    // Each also in a table of them all, whose threads count even small
    // files with the counters they keep from one file to the next.
    std::vector<std::string> paths;
    std::vector<Counts> wants;
    for (const auto &[name, data] : inputs()) {
        SCOPED_TRACE(name);
        const Counts want = file_counts(data);
        paths.push_back(write(std::to_string(paths.size()), data).string());
        wants.push_back(want);

        // In memory, everything counted, and added to what counts held.
        Counts counts{};
        counts[7] = 1000;
        bytefreq_count(data.data() + std::min(header, data.size()),
                       data.size() - std::min(header, data.size()), counts.data());
        counts[7] -= 1000;
        EXPECT_EQ(counts, want) << "in memory";

        counts.fill(12345);
        const fs::path file = write("data", data);
        EXPECT_EQ(bytefreq_count_file(file.c_str(), counts.data()), 0);
        EXPECT_EQ(counts, want) << "file";

        // A descriptor, from where it stands, and left at the end as read.
        const int fd = open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const std::size_t skip = std::min<std::size_t>(7, data.size());
        ASSERT_EQ(lseek(fd, off_t(skip), SEEK_SET), off_t(skip));
        counts.fill(12345);
        EXPECT_EQ(bytefreq_count_fd(fd, counts.data()), 0);
        const std::size_t after = std::min(skip + header, data.size());
        EXPECT_EQ(counts, plain_count(data.data() + after, data.size() - after)) << "descriptor";
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), off_t(data.size())) << "descriptor left short of the end";
        close(fd);

        // Through a pipe, written in pieces that end anywhere.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::thread writer([&input = data, fd = fds[1]] {
            for (std::size_t done = 0, piece = 1; done < input.size(); piece = piece * 3 + 1) {
                const ssize_t w = ::write(fd, input.data() + done,
                                          std::min(piece % 70000 + 1, input.size() - done));
                if (w <= 0)
                    break;
                done += std::size_t(w);
            }
            close(fd);
        });
        counts.fill(12345);
        EXPECT_EQ(bytefreq_count_fd(fds[0], counts.data()), 0);
        writer.join();
        close(fds[0]);
        EXPECT_EQ(counts, want) << "pipe";
    }
    const std::vector<const char *> names = c_strings(paths);
    std::vector<Counts> table(paths.size());
    EXPECT_EQ(bytefreq_count_files(names.data(), names.size(),
                                   reinterpret_cast<std::uint64_t(*)[256]>(table.data()), nullptr,
                                   2),
              paths.size());
    for (std::size_t i = 0; i < paths.size(); i++)
        EXPECT_EQ(table[i], wants[i]) << "in the table: " << inputs()[i].first;
}

// A descriptor that delivers `good` bytes, then fails to read (EIO): the
// memory of this process, read through /proc/self/mem, up to a page of a
// file mapping that lies past the file's end. Empty where /proc/self/mem
// does not read this process's memory (under qemu-user).
struct failing_fd {
    int fd = -1;
    void *map = MAP_FAILED;
    std::size_t length = 0;

    explicit failing_fd(std::size_t good)
    {
        const long page = sysconf(_SC_PAGESIZE);
        const int memory = memfd_create("bytefreq-test", 0);
        if (memory < 0 || ftruncate(memory, off_t(good)) != 0)
            return;
        length = good + std::size_t(page);
        map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
        close(memory);
        if (map == MAP_FAILED)
            return;
        std::memset(map, 'x', good);
        fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        char first = 0;
        if (fd >= 0 && (pread(fd, &first, 1, off_t(reinterpret_cast<std::uintptr_t>(map))) != 1 ||
                        first != 'x')) {
            close(fd);
            fd = -1;
        }
        if (fd >= 0)
            (void)lseek(fd, off_t(reinterpret_cast<std::uintptr_t>(map)), SEEK_SET);
    }
    failing_fd(const failing_fd &) = delete;
    failing_fd &operator=(const failing_fd &) = delete;
    ~failing_fd()
    {
        if (fd >= 0)
            close(fd);
        if (map != MAP_FAILED)
            munmap(map, length);
    }
};

TEST_F(Library, FailsWithErrnoAndLeavesTheCountsAsTheyWere)
{
    fs::create_directory(dir / "folder");
    const fs::path unreadable = write("unreadable", bytes(100, 'u'));
    fs::permissions(unreadable, fs::perms::none);
    const bool can_read_anything = access(unreadable.c_str(), R_OK) == 0;  // root
    const struct {
        const char *name;
        std::string path;
        int error;
    } files[] = {
        {"no such file", (dir / "missing").string(), ENOENT},
        {"empty path", "", ENOENT},
        {"a folder", (dir / "folder").string(), EISDIR},
        {"unreadable", unreadable.string(), can_read_anything ? 0 : EACCES},
        {"a path through a file", (unreadable / "x").string(), ENOTDIR},
    };
    Counts counts;
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        if (f.error == 0)
            continue;  // root reads it
        counts.fill(777);
        errno = 0;
        EXPECT_EQ(bytefreq_count_file(f.path.c_str(), counts.data()), -1);
        EXPECT_EQ(errno, f.error);
        EXPECT_EQ(counts, filled(777)) << "counts changed";
    }

    const struct {
        const char *name;
        std::size_t good;  // bytes read before the failure
    } parts[] = {{"a failure in the header", 10},
                 {"in a small input", 4096},
                 {"past the tables on the stack", 300000}};
    for (const auto &p : parts) {
        SCOPED_TRACE(p.name);
        const failing_fd f(p.good);
        if (f.fd < 0)
            GTEST_SKIP() << "/proc/self/mem does not read this process's memory";
        counts.fill(777);
        errno = 0;
        EXPECT_EQ(bytefreq_count_fd(f.fd, counts.data()), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(counts, filled(777)) << "counts changed";
    }
    counts.fill(777);
    EXPECT_EQ(bytefreq_count_fd(-1, counts.data()), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(Library, CountsFromManyThreadsAtOnce)
{
    std::mt19937_64 rng(11);  // NOLINT(cert-msc32-c,cert-msc51-cpp): fixed, so that failures repeat
    std::vector<std::string> paths;
    std::vector<Counts> want;
    for (int i = 0; i < 40; i++) {
        bytes data(i % 4 == 0 ? std::size_t(1 + rng() % (3 << 20)) : std::size_t(rng() % 90000));
        for (unsigned char &b : data)
            b = static_cast<unsigned char>(rng() >> (i % 60));
        paths.push_back(write(std::to_string(i), data).string());
        want.push_back(file_counts(data));
    }

    // Each thread counts every large file in turn, from a different one.
    std::vector<std::thread> threads;
    std::vector<std::string> wrong(4);
    for (std::size_t t = 0; t < wrong.size(); t++)
        threads.emplace_back([&, t] {
            for (std::size_t k = 0; k < paths.size(); k += 4) {
                const std::size_t i = (k + 4 * t) % paths.size();
                Counts counts{};
                if (bytefreq_count_file(paths[i].c_str(), counts.data()) != 0 || counts != want[i])
                    wrong[t] += ' ' + std::to_string(i);
            }
        });
    for (std::thread &t : threads)
        t.join();
    for (const std::string &w : wrong)
        EXPECT_EQ(w, "") << "miscounted files";

    // The table of them all, two missing among them, with and without errors.
    const std::size_t missing[] = {17, 31};
    for (const std::size_t m : missing)
        paths[m] = (dir / ("missing" + std::to_string(m))).string();
    const std::vector<const char *> names = c_strings(paths);
    for (const unsigned threads_asked : {0U, 1U, 3U, 1000U}) {
        SCOPED_TRACE("threads " + std::to_string(threads_asked));
        std::vector<Counts> table(paths.size());
        std::vector<int> errors(paths.size(), -1);
        errno = 0;
        EXPECT_EQ(bytefreq_count_files(names.data(), names.size(),
                                       reinterpret_cast<std::uint64_t(*)[256]>(table.data()),
                                       errors.data(), threads_asked),
                  missing[0]);
        EXPECT_EQ(errno, ENOENT);
        for (std::size_t i = 0; i < paths.size(); i++) {
            const bool lost = i == missing[0] || i == missing[1];
            EXPECT_EQ(errors[i], lost ? ENOENT : 0) << i;
            EXPECT_EQ(table[i], lost ? Counts{} : want[i]) << i;
        }
        // Without errors: the first failure alone, the files before it counted.
        table.assign(paths.size(), filled(5));
        EXPECT_EQ(bytefreq_count_files(names.data(), names.size(),
                                       reinterpret_cast<std::uint64_t(*)[256]>(table.data()),
                                       nullptr, threads_asked),
                  missing[0]);
        EXPECT_EQ(errno, ENOENT);
        for (std::size_t i = 0; i < paths.size(); i++) {
            if (i < missing[0]) {
                EXPECT_EQ(table[i], want[i]) << i;
            } else if (table[i] != want[i]) {
                EXPECT_EQ(table[i], Counts{}) << i << " is neither counted nor zero";
            }
        }
    }
    EXPECT_EQ(bytefreq_count_files(nullptr, 0, nullptr, nullptr, 0), 0U);
}

TEST(LibraryFormat, WritesEveryCountInDecimal)
{
    Counts counts{};
    std::string want;
    for (std::size_t v = 0; v < 256; v++) {
        // Each number of digits, and each edge between two.
        counts[v] = v < 20 ? (std::uint64_t{1} << (3 * v + 2)) - v % 2 : v == 20 ? UINT64_MAX : v;
        want += (v > 0 ? " | " : "") + std::to_string(counts[v]);
    }
    for (const std::string separator : {" | ", ""}) {
        SCOPED_TRACE("separator \"" + separator + '"');
        std::string text(BYTEFREQ_FORMAT_SIZE(separator.size()) + 1, '@');
        const std::size_t n = bytefreq_format(counts.data(), separator.c_str(), text.data());
        std::string expected = want;
        if (separator.empty())
            std::erase(expected, ' '), std::erase(expected, '|');
        EXPECT_EQ(text.substr(0, n), expected);
        EXPECT_EQ(text[n], '@') << "wrote past its end";
    }
    counts.fill(UINT64_MAX);
    std::string text(BYTEFREQ_FORMAT_SIZE(1), '@');
    EXPECT_EQ(bytefreq_format(counts.data(), ",", text.data()), text.size()) << "the most it needs";
}

TEST(LibraryVersion, IsThisBuildsVersion) { EXPECT_STREQ(bytefreq_version(), BYTEFREQ_VERSION); }

}  // namespace
