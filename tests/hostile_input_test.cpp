// The program under hostile input and environment: it never loses a file, never hangs, never
// aborts, and never reports a failure as success.
#include "app/frame_stats.hpp"
#include "app/options.hpp"
#include "io/writers.hpp"
#include "tests/load_cloud.hpp"
#include "tests/program.hpp"
#include "tests/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>

extern char **environ;

namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true; // the sanitizer's shadow memory does not fit under a ulimit -v
#else
constexpr bool sanitized = false;
#endif

int lines_in(const std::string &text) {
    return int(std::count(text.begin(), text.end(), '\n'));
}

int lit_pixels(const rgb_image &image) {
    return int(std::count_if(image.pixels.begin(), image.pixels.end(),
                             [](std::uint32_t p) { return p != 0; }));
}

// ---- screenshots never destroy data ----

TEST(Screenshot, AFailedRunLeavesTheExistingFileAsItWas) {
    temp_dir dir;
    const std::string shot = dir.write("shot.png", "precious");
    const std::string bad = dir.write("bad.xyz", "1 2 3\nnot a point\n");
    const struct {
        std::string args, before;
    } runs[] = {
        {"--load '" + bad + "'", ""},
        {"", "env -u DISPLAY -u SDL_VIDEODRIVER"}, // no window can open
        {"--frames 0", ""},                        // a usage error
    };
    for (const auto &r : runs) {
        const auto run =
            run_demo("--frames 5 " + r.args + " --screenshot '" + shot + "'", r.before);
        EXPECT_NE(run.status, 0) << r.args << r.before;
        EXPECT_EQ(slurp(shot), "precious") << r.args << r.before;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()), {}), 2)
        << "no temporary file left behind";
}

TEST(Screenshot, TheLoadedFileIsNeverTheScreenshot) {
    temp_dir dir;
    const std::string cloud = dir.write("v.xyz", "1 2 3\n4 5 6\n");
    std::filesystem::create_hard_link(cloud, dir.path("link.png"));
    std::filesystem::create_directory(dir.path("sub"));
    const struct {
        std::string shot, message;
    } rows[] = {
        // The cloud's own name is no PNG name.
        {cloud, "option --screenshot writes PNG"},
        {dir.path("./v.xyz"), "option --screenshot writes PNG"},
        // Another name of the same file is found out.
        {dir.path("link.png"), "option --screenshot names the file given to --load"},
        {dir.path("sub/../link.png"), "option --screenshot names the file given to --load"},
    };
    for (const auto &r : rows) {
        const auto run =
            run_demo("--headless --frames 1 --load '" + cloud + "' --screenshot '" + r.shot + "'");
        EXPECT_EQ(run.status, 2) << r.shot;
        EXPECT_EQ(run.err.rfind("voxel-demo: " + r.message, 0), 0u) << run.err;
        EXPECT_EQ(slurp(cloud), "1 2 3\n4 5 6\n");
    }
}

TEST(Screenshot, PathsThatCannotTakeAFileAreRefusedBeforeTheFirstFrame) {
    temp_dir dir;
    const std::string fifo = dir.path("fifo.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path("sub.png"));
    std::filesystem::create_symlink("/dev/null", dir.path("null.png"));
    const struct {
        std::string path, reason;
    } rows[] = {
        {dir.path("sub.png"), "it is a directory"},
        {fifo, "it is not a regular file (a FIFO, socket or device)"},
        {dir.path("null.png"), "it is not a regular file (a FIFO, socket or device)"},
        {dir.path("missing/f.png"), dir.path("missing") + ": No such file or directory"},
    };
    for (const auto &r : rows) {
        const auto run =
            run_demo("--headless --frames 3 --screenshot '" + r.path + "'", "timeout 20");
        EXPECT_EQ(run.status, 1) << r.path;
        EXPECT_EQ(run.out, "") << "refused before the first frame";
        EXPECT_EQ(run.err,
                  "voxel-demo: cannot write screenshot '" + r.path + "': " + r.reason + "\n");
    }
}

TEST(Screenshot, AWriteErrorGivesItsReasonAndLeavesNoPartialFile) {
    temp_dir dir;
    const std::string shot = dir.write("shot.png", "precious");
    // Over the file size limit, as good as a full disk: the PNG of a frame is larger than 1 KiB.
    const auto run = run_demo("--headless --frames 2 --screenshot '" + shot + "'", "ulimit -f 1;");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "voxel-demo: cannot write screenshot '" + shot + "': File too large\n");
    EXPECT_EQ(slurp(shot), "precious");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()), {}), 1);
}

// ---- no display, no blocking, no aborts ----

TEST(Environment, NoDisplayIsAFailureUnlessTheUserChoseADriver) {
    const auto run = run_demo("--frames 3", "env -u DISPLAY -u SDL_VIDEODRIVER");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("voxel-demo: cannot open a window: ", 0), 0u) << run.err;
    EXPECT_TRUE(run.err.ends_with("; use --headless to run without one\n")) << run.err;
    EXPECT_EQ(lines_in(run.err), 1);

    const auto chosen = run_demo("--frames 3", "env -u DISPLAY SDL_VIDEODRIVER=dummy");
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(lines_in(chosen.out), 3);
}

TEST(Environment, AFifoIsRefusedNotWaitedOn) {
    temp_dir dir;
    const std::string fifo = dir.path("cloud.xyz");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto run = run_demo("--headless --frames 1 --load '" + fifo + "'", "timeout 20");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "voxel-demo: " + fifo + ": a FIFO, not a regular file\n");
}

// A folder the program may not search, as another user's private folder is, behind every path it
// reads or writes: one line and a failure, never an exception out of the file system library.
// Root is not stopped by permissions, so as root the program runs as nobody; anyone else shuts
// the folder to its owner as well.
TEST(Environment, AFolderThatMayNotBeSearchedIsOneLineNotAnAbort) {
    temp_dir dir;
    const std::string shut = dir.path("private");
    std::filesystem::create_directories(shut + "/sub");
    sample_cloud one;
    one.points.push_back({1, 2, 3});
    for (const char *name : {"/a.las", "/sub/b.las"}) {
        std::ofstream(shut + name, std::ios::binary) << write_las(one, {});
    }
    // A copy the other user may run, wherever the build lies.
    const std::string program = dir.path("voxel-demo");
    std::filesystem::copy_file(VOXEL_DEMO_PATH, program);
    const bool root = ::geteuid() == 0;
    const std::string as_other =
        root ? "setpriv --reuid=65534 --regid=65534 --clear-groups -- '" + program + "'"
             : "'" + program + "'";
    if (const auto probe = run_command(as_other + " --help"); probe.status != 0) {
        GTEST_SKIP() << "cannot run the program as another user: " << probe.err;
    }
    ASSERT_EQ(::chmod(shut.c_str(), root ? 0700 : 0000), 0);
    const struct reopen {
        std::string path;
        ~reopen() { ::chmod(path.c_str(), 0700); } // for temp_dir to remove it
    } reopened{shut};
    const std::string rows[] = {
        "--load '" + shut + "/a.las'",      "--load '" + shut + "'",
        "--load '" + shut + "/sub'",        "--screenshot '" + shut + "/x.png'",
        "--output '" + shut + "/f_%d.png'", "--screenshot '" + shut + "/sub/x.png'",
    };
    for (const std::string &args : rows) {
        const auto run = run_command("timeout 20 " + as_other + " --headless --frames 1 " + args);
        EXPECT_TRUE(run.status == 1 || run.status == 2) << args << ": status " << run.status;
        EXPECT_EQ(lines_in(run.err), 1) << args << ": " << run.err;
        EXPECT_TRUE(run.err.starts_with("voxel-demo: ")) << args << ": " << run.err;
        EXPECT_NE(run.err.find(std::strerror(EACCES)), std::string::npos)
            << args << ": " << run.err;
    }
}

TEST(Environment, RunningOutOfMemoryOrThreadsIsReportedNotAnAbort) {
    if (sanitized) {
        GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
    }
    temp_dir dir;
    // A header announcing 200 million points, in a sparse file that could hold them.
    const std::string huge = dir.write("huge.ply", "ply\nformat binary_little_endian 1.0\n"
                                                   "element vertex 200000000\nproperty float x\n"
                                                   "property float y\nproperty float z\n"
                                                   "end_header\n");
    std::filesystem::resize_file(huge, 2500000000);
    const struct {
        std::string args, before, message;
    } rows[] = {
        {"--threads 256", "ulimit -v 400000;",
         "voxel-demo: cannot start 256 threads: Resource temporarily unavailable\n"},
        {"--cube-size 100", "ulimit -v 100000;",
         "voxel-demo: not enough memory for 8,000,000 points (128 MB)\n"},
        {"--load '" + huge + "'", "ulimit -v 1000000;",
         "voxel-demo: " + huge + ": not enough memory for 200,000,000 points (3.2 GB)\n"},
    };
    for (const auto &r : rows) {
        const auto run = run_demo("--headless --frames 1 " + r.args, r.before);
        EXPECT_EQ(run.status, 1) << r.args;
        EXPECT_EQ(run.err, r.message);
    }
}

TEST(Environment, ACloudIsReservedOnceFromItsCount) {
    temp_dir dir;
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        text += std::to_string(i) + " 1 2\n";
    }
    const auto loaded = load_cloud(dir.write("c.xyz", text + "# done\n\n"), true);
    ASSERT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.cloud.records.capacity(), loaded.cloud.records.size());
}

// Small files whose records are large: a reader that sized its buffer for a whole batch of
// records, not for what the file holds, would take hundreds of megabytes to gigabytes for them.
// A single thread keeps the program's own needs small and the same on any machine; under
// AddressSanitizer, whose shadow memory does not fit under an address-space limit, the limit is
// on each allocation instead.
TEST(Memory, ReadBuffersAreSizedByWhatTheFileHolds) {
    temp_dir dir;
    sample_cloud three;
    three.attributes = {false, true, true};
    for (int i = 0; i < 3; ++i) {
        three.points.push_back({double(i), 2.0 * i, 3.0 * i, 0, float(10 * i), std::uint8_t(i)});
    }
    las_options widest;
    widest.format = 1;
    widest.extra_bytes = 65535 - 28;
    // PCD: x y z, then `wide` fields of 65,536 values each.
    const auto pcd = [](int wide, int size, const std::string &data) {
        std::string names = "x y z", sizes = "4 4 4", types = "F F F", counts = "1 1 1";
        for (int i = 0; i < wide; ++i) {
            names.append(" f").append(std::to_string(i));
            sizes.append(" ").append(std::to_string(size));
            types += " F";
            counts += " 65536";
        }
        return "VERSION 0.7\nFIELDS " + names + "\nSIZE " + sizes + "\nTYPE " + types + "\nCOUNT " +
               counts + "\nWIDTH 2\nHEIGHT 1\nPOINTS 2\nDATA " + data + "\n";
    };
    const auto binary_points = [](int wide) {
        return std::string(2 * (12 + std::size_t(wide) * 8 * 65536), '\0');
    };
    std::string text_lines;
    for (int i = 0; i < 2000; ++i) {
        text_lines += i % 1000 == 999 ? "0\n" : "0 ";
    }
    // PLY: a vertex of 30,000 doubles.
    std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex 3\n";
    for (int i = 0; i < 30000; ++i) {
        const std::string name =
            i < 3 ? std::string(1, "xyz"[i]) : std::string("p").append(std::to_string(i));
        ply.append("property double ").append(name).append("\n");
    }
    ply += "end_header\n" + std::string(3 * 30000 * 8, '\0');
    const struct {
        std::string name, bytes, error;
    } rows[] = {
        {"w.las", write_las(three, widest), ""},
        {"one.pcd", pcd(1, 8, "binary") + binary_points(1), ""},
        {"four.pcd", pcd(4, 8, "binary") + binary_points(4), ""},
        // Two lines of 1,000 values: enough bytes for a count check that counts fields.
        {"text.pcd", pcd(994, 4, "ascii") + text_lines,
         "line 9: the fields take 65142787 values a point, more than a line of 65536 characters "
         "can hold"},
        {"w.ply", ply, ""},
    };
    const std::string limit =
        sanitized ? "ASAN_OPTIONS=max_allocation_size_mb=64" : "ulimit -v 150000;";
    for (const auto &r : rows) {
        const std::string path = dir.write(r.name, r.bytes);
        const auto run =
            run_demo("--headless --frames 1 --threads 1 --up z --load '" + path + "'", limit);
        EXPECT_EQ(run.status, r.error.empty() ? 0 : 1) << r.name << ": " << run.err;
        EXPECT_EQ(run.err, r.error.empty() ? "" : "voxel-demo: " + path + ": " + r.error + "\n");
    }
}

// ---- coordinates far from the origin, and tiny extents ----

// A sphere of radius r around `centre`, as XYZ text with 17 significant digits.
std::string sphere_xyz(double centre, double radius) {
    std::mt19937 random(3);
    std::normal_distribution<double> normal;
    std::string text;
    char line[160];
    for (int i = 0; i < 20000; ++i) {
        double v[3] = {normal(random), normal(random), normal(random)};
        const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", centre + radius * v[0] / length,
                      centre + radius * v[1] / length, centre + radius * v[2] / length);
        text += line;
    }
    return text;
}

TEST(Fit, CloudsFarFromTheOriginOrTinyKeepTheirShape) {
    temp_dir dir;
    const auto draw = [&](const std::string &name, const std::string &text) {
        const std::string shot = dir.path(name + ".png");
        const auto run = run_demo("--headless --frames 1 --load '" + dir.write(name, text) +
                                  "' --screenshot '" + shot + "'");
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        rgb_image image;
        EXPECT_TRUE(read_png(shot, image)) << name;
        return image;
    };
    const rgb_image at_origin = draw("origin.xyz", sphere_xyz(0, 1));
    const int lit = lit_pixels(at_origin);
    ASSERT_GT(lit, 4000);
    for (const auto &[name, text] : {std::pair{"utm.xyz", sphere_xyz(1e7, 1)},
                                     {"far.xyz", sphere_xyz(5e10, 1000)},
                                     {"tiny.xyz", sphere_xyz(0, 1e-40)}}) {
        const rgb_image image = draw(name, text);
        int differ = 0;
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            differ += image.pixels[i] != at_origin.pixels[i];
        }
        // Rounding may move a few points by a pixel; the shape stays.
        EXPECT_LT(differ, lit / 50) << name << ": " << lit_pixels(image) << " pixels lit";
    }
}

// ---- standard streams, signals ----

TEST(Streams, ClosedDescriptorsAreNotTakenByTheScreenshot) {
    temp_dir dir;
    const std::string shot = dir.path("shot.png");
    const auto run = run_demo("--headless --frames 3 --screenshot '" + shot + "'", "", ">&- 0<&-");
    EXPECT_EQ(run.status, 0) << run.err;
    rgb_image image;
    EXPECT_TRUE(read_png(shot, image)) << "the FPS lines must not land in the picture";
    EXPECT_EQ(slurp(shot).find("FPS"), std::string::npos);
}

TEST(Streams, AFailedWriteToStandardOutputIsAFailure) {
    for (const char *args : {"--headless --frames 3", "--headless --frames 2000", "--help"}) {
        const auto run = run_demo(args, "", ">/dev/full");
        EXPECT_EQ(run.status, 1) << args;
        EXPECT_EQ(run.err, "voxel-demo: cannot write to standard output: No space left on device\n")
            << args;
    }
}

// Starts the demo without a shell in between, so that signals reach it directly.
struct spawned {
    pid_t pid = -1;
    std::string out_path;
};

spawned spawn_demo(const temp_dir &dir, const std::vector<std::string> &args) {
    spawned s;
    s.out_path = dir.path("out.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, s.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> words{VOXEL_DEMO_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&s.pid, VOXEL_DEMO_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // In the frame loop once it has printed a line.
    for (int i = 0; i < 400 && slurp(s.out_path).empty(); ++i) {
        std::this_thread::sleep_for(25ms);
    }
    return s;
}

TEST(Signals, InterruptAndTerminateEndTheRunCleanlyWithTheShellsStatus) {
    for (int signal : {SIGINT, SIGTERM}) {
        temp_dir dir;
        const std::string shot = dir.path("shot.png");
        const spawned s =
            spawn_demo(dir, {"--headless", "--frames", "1000000000", "--screenshot", shot});
        ASSERT_GT(s.pid, 0);
        ::kill(s.pid, signal);
        int raw = 0;
        ASSERT_EQ(::waitpid(s.pid, &raw, 0), s.pid);
        ASSERT_TRUE(WIFEXITED(raw)) << "killed by signal " << WTERMSIG(raw);
        EXPECT_EQ(WEXITSTATUS(raw), 128 + signal);
        rgb_image image;
        EXPECT_TRUE(read_png(shot, image)) << "the screenshot is still written";
        EXPECT_GT(lit_pixels(image), 10000);
    }
}

// ---- messages ----

TEST(Messages, CountsAgreeWithTheirNouns) {
    const auto one = run_demo("--headless --frames 1 --threads 1 --cube-size 1 --benchmark");
    EXPECT_EQ(one.err.rfind("benchmark: 1 frame, 8 points per frame, 1 thread, ", 0), 0u)
        << one.err;
}

TEST(Messages, PlyWithClassicMacLineEndsOrAByteOrderMarkIsReadAsPly) {
    temp_dir dir;
    const std::string header = "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
                               "property float y\nproperty float z\nend_header\n";
    std::string cr = header + "1 2 3\n";
    std::replace(cr.begin(), cr.end(), '\n', '\r');
    const struct {
        const char *name;
        std::string bytes;
    } rows[] = {
        {"CR line ends", cr},
        {"byte order mark", "\xEF\xBB\xBF" + header + "1 2 3\n"},
    };
    for (const auto &r : rows) {
        const auto loaded = load_cloud(dir.write("f.ply", r.bytes), false);
        EXPECT_EQ(loaded.error, "") << r.name;
        EXPECT_EQ(loaded.cloud.records, (std::vector<float>{1, 2, 3, 255})) << r.name;
    }
}

// ---- numbers and lines in the readers ----

TEST(Readers, NumbersOutOfRangeSaturateTheSameWayInEveryReader) {
    temp_dir dir;
    const std::string vertex = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                               "property float y\nproperty float z\nproperty float red\n"
                               "property float green\nproperty float blue\nend_header\n";
    const std::string points = "1e-400 -1e-400 1 1e-400 1 0\n"
                               "-1e999 0 0 0.5 0.5 0.5\n"
                               "2 3 4 1e-999 1.0 0.0\n";
    for (const std::string name : {"n.xyz", "n.ply"}) {
        const auto loaded =
            load_cloud(dir.write(name, name == "n.ply" ? vertex + points : points), false);
        ASSERT_EQ(loaded.error, "") << name;
        EXPECT_EQ(loaded.cloud.non_finite, 1u) << name << ": -1e999 is -infinity, left out";
        ASSERT_EQ(loaded.cloud.records.size(), 8u) << name;
        EXPECT_EQ(loaded.cloud.records[0], 0.0f) << name;
        EXPECT_TRUE(std::signbit(loaded.cloud.records[1])) << name;
        EXPECT_EQ(loaded.cloud.rgb, (std::vector<std::uint32_t>{0x00FF00, 0x00FF00})) << name;
    }
    // An 8-bit colour column in text can still hold any number: it is clamped like the rest.
    const auto wide =
        load_cloud(dir.write("u.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
                                      "property float y\nproperty float z\nproperty uchar red\n"
                                      "property uchar green\nproperty uchar blue\nend_header\n"
                                      "1 2 3 40216255 -7 63\n"),
                   false);
    ASSERT_EQ(wide.error, "");
    EXPECT_EQ(wide.cloud.rgb, (std::vector<std::uint32_t>{0xFF003F}));
}

TEST(Readers, AsciiPlyMayHaveBlankLinesBetweenElements) {
    temp_dir dir;
    const std::string header = "ply\nformat ascii 1.0\nelement face 1\n"
                               "property list uchar int idx\nelement vertex 2\nproperty float x\n"
                               "property float y\nproperty float z\nend_header\n";
    const auto ok = load_cloud(dir.write("b.ply", header + "3 0 1 1\n\n1 2 3\n\n4 5 6\n"), false);
    EXPECT_EQ(ok.error, "");
    EXPECT_EQ(ok.cloud.records, (std::vector<float>{1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST(Readers, XyzReadsClassicMacLinesAndAByteOrderMark) {
    temp_dir dir;
    const auto mac = load_cloud(dir.write("mac.xyz", "1 2 3\r4 5 6\r"), false);
    EXPECT_EQ(mac.error, "");
    EXPECT_EQ(mac.cloud.records, (std::vector<float>{1, 2, 3, 255, 4, 5, 6, 255}));
    const auto bom = load_cloud(dir.write("bom.xyz", "\xEF\xBB\xBF"
                                                     "1 2 3\n"),
                                false);
    EXPECT_EQ(bom.cloud.records, (std::vector<float>{1, 2, 3, 255}));
}

// ---- options and statistics ----

TEST(Options, AKernelTheCpuLacksIsABadOptionValue) {
    limit_simd_levels(simd_level::avx2);
    const char *argv[] = {"voxel-demo", "--simd", "avx512"};
    const auto parsed = parse_options(3, const_cast<char **>(argv));
    limit_simd_levels(simd_level::avx512);
    EXPECT_EQ(parsed.error.rfind("option --simd: this CPU or build lacks avx512 (it has scalar", 0),
              0u)
        << parsed.error;
}

TEST(FrameTimes, MedianAndPercentileStayWithinTheBucketWidthInFixedMemory) {
    auto times = std::make_unique<frame_times>();
    std::vector<double> exact;
    std::mt19937 random(11);
    std::lognormal_distribution<double> ms(-1.0, 0.6);
    for (int i = 0; i < 200000; ++i) {
        exact.push_back(ms(random));
        times->add(exact.back());
    }
    std::sort(exact.begin(), exact.end());
    const frame_summary s = times->summary();
    EXPECT_NEAR(s.median_ms, (exact[99999] + exact[100000]) / 2, exact[100000] * 0.003);
    EXPECT_NEAR(s.p90_ms, exact[179999], exact[179999] * 0.003);
    EXPECT_NEAR(s.mean_ms, std::accumulate(exact.begin(), exact.end(), 0.0) / 200000, 1e-9);
    EXPECT_EQ(times->frames(), 200000u);
}

} // namespace
