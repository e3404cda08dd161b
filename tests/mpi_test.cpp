// voxel-demo-mpi under mpirun: whatever the number of ranks, the picture is byte for byte the one
// voxel-demo draws alone; a rank that fails, or a stop signal, ends every rank without a hang;
// and outside mpirun it is one process.
#include "io/writers.hpp"
#include "tests/program.hpp"
#include "tests/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

namespace {

std::string quoted(const std::string &s) {
    return "'" + s + "'";
}

// mpirun as CI runs it: ranks may outnumber the cores, and root may run them.
std::string mpirun(int ranks) {
    return std::string("mpirun -q --oversubscribe") +
           (::geteuid() == 0 ? " --allow-run-as-root" : "") + " -n " + std::to_string(ranks) + " " +
           quoted(VOXEL_DEMO_MPI_PATH);
}

// Ground with houses of scattered points at map coordinates, coloured, with intensities and
// classes: the half `which` of it.
sample_cloud ground(int which, int points, unsigned seed = 5) {
    std::mt19937 random(seed + unsigned(which));
    std::uniform_real_distribution<double> u(0, 1);
    sample_cloud c;
    c.attributes = {true, true, true};
    for (int i = 0; i < points; ++i) {
        sample_point p;
        const auto grid = [](double v) { return std::round(v * 256) / 256; };
        p.x = grid(520000.0 + which * 120 + u(random) * 120);
        p.y = grid(4180000.0 + u(random) * 160);
        p.z = grid(80 + 15 * std::sin(p.x / 23) + (i % 7 == 0 ? 12 * u(random) : 0));
        p.rgb = std::uint32_t(random() & 0xFFFFFF);
        p.intensity = float(random() % 3000);
        p.classification = std::uint8_t(1 + i % 6);
        c.points.push_back(p);
    }
    return c;
}

las_options map_las() {
    las_options o;
    o.format = 3;
    o.offset = {520000, 4180000, 0};
    o.scale = 1.0 / 256;
    return o;
}

struct scenes {
    temp_dir dir;
    std::string a_las, b_las, xyz, ply, tiny_las, pcd_a, pcd_b;
    scenes() {
        a_las = dir.write("a.las", write_las(ground(0, 30000), map_las()));
        b_las = dir.write("b.las", write_las(ground(1, 25000), map_las()));
        xyz = dir.write("c.xyz", write_xyz(ground(2, 8000)));
        ply = dir.write("d.ply", write_ply(ground(3, 20000), "binary_little_endian"));
        tiny_las = dir.write("tiny.las", write_las(ground(4, 3), map_las()));
        pcd_a = dir.write("e.pcd", write_pcd(ground(5, 3000), "binary"));
        pcd_b = dir.write("f.pcd", write_pcd(ground(6, 2000), "ascii"));
    }
};

// A LAZ file of the tests' data.
std::string laz(const std::string &name) {
    return (std::filesystem::path(VOXEL_TEST_DATA) / "laz" / name).string();
}

std::string loads(const std::vector<std::string> &paths) {
    std::string args;
    for (const std::string &p : paths) {
        args += " --load " + quoted(p);
    }
    return args;
}

// The PNGs a run wrote: the screenshot and, for a turntable, every frame.
std::vector<std::string> pictures(const temp_dir &dir, const std::string &command,
                                  const std::string &args, int frames_written,
                                  const std::string &tag) {
    const std::string shot = dir.path(tag + ".png");
    const std::string pattern = dir.path(tag + "_%02d.png");
    const std::string output = frames_written > 0 ? " --output " + quoted(pattern) : "";
    const auto run = run_command("timeout 120 " + command + " --headless " + args + output +
                                 " --screenshot " + quoted(shot));
    EXPECT_EQ(run.status, 0) << command << args << "\n" << run.err;
    std::vector<std::string> out{slurp(shot)};
    for (int k = 0; k < frames_written; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "_%02d.png", k);
        out.push_back(slurp(dir.path(tag + name)));
    }
    return out;
}

TEST(Mpi, EveryModeDrawsTheSinglePicturesByteForByte) {
    const scenes s;
    const std::string tiles = loads({s.a_las, s.b_las});
    const std::string mixed = loads({s.xyz, s.ply, s.b_las});
    const struct {
        std::string args;
        int frames_written;
    } rows[] = {
        {"--frames 1 --view iso" + tiles, 0},
        {"--frames 1 --view iso --overwrite" + tiles, 0},
        {"--frames 1 --view top --overwrite --point-size 3 --object cube,axes" + mixed, 0},
        {"--frames 1 --view iso --edl --point-size 2 --color intensity" + tiles, 0},
        {"--frames 1 --view left --edl --color height" + mixed, 0},
        {"--frames 1 --view iso --color classification --point-size 4" + mixed, 0},
        {"--frames 1 --view front --overwrite --color height" + loads({s.ply, s.xyz}), 0},
        {"--turntable 5 --edl --point-size 2" + tiles, 5},
        {"--turntable 4 --overwrite --color intensity" + mixed, 4},
        // The turning cube, the demo's own view, with the objects over and under it.
        {"--frames 12 --object model,cube,axes", 0},
        {"--frames 2 --object cube,axes,cube,model,axes --point-size 2", 0},
        {"--frames 3 --cube-size 12 --depth --color height --point-size 2 --object cube,model", 0},
        // LAZ, cut by its chunks, beside LAS: chunks of varying size, and three chunks only.
        {"--frames 1 --view iso --edl" + loads({s.a_las, laz("f3_v12_20001_var_lazperf.laz")}), 0},
        {"--frames 1 --view top --overwrite --color classification --point-size 2" +
             loads({laz("f2_v12_7777_c3333_laszip.laz"), laz("f7_v14_2500_c1000_laszip.laz")}),
         0},
        // Ranks with nothing to draw: three points, two slabs, two files read whole.
        {"--frames 1 --view iso --point-size 5" + loads({s.tiny_las}), 0},
        {"--frames 2 --cube-size 1 --depth --object cube,axes", 0},
        {"--frames 1 --view iso --overwrite" + loads({s.pcd_a, s.pcd_b}), 0},
    };
    temp_dir out;
    for (const auto &row : rows) {
        const std::vector<std::string> alone =
            pictures(out, quoted(VOXEL_DEMO_PATH), row.args, row.frames_written, "alone");
        ASSERT_FALSE(alone.front().empty()) << row.args;
        for (int ranks = 1; ranks <= 4; ++ranks) {
            const std::vector<std::string> together =
                pictures(out, mpirun(ranks), row.args, row.frames_written, "together");
            for (std::size_t k = 0; k < alone.size(); ++k) {
                EXPECT_TRUE(together[k] == alone[k])
                    << ranks << " ranks: " << row.args << (k == 0 ? " (screenshot)" : " frame ")
                    << (k == 0 ? "" : std::to_string(k - 1));
            }
        }
    }
}

// Intensities are sampled every (count / 1 million)th point across all ranks' points: here every
// second one, the even places spread evenly, the odd ones all alike, so that a rank sampling the
// wrong places moves the percentiles.
TEST(Mpi, IntensityPercentilesOfMoreThanAMillionPoints) {
    temp_dir dir;
    sample_cloud big = ground(0, 2100000, 11);
    for (std::size_t i = 0; i < big.points.size(); ++i) {
        big.points[i].intensity = float(i % 2 == 0 ? (i * 7919) % 60000 : 30000);
    }
    const std::string las = dir.write("big.las", write_las(big, map_las()));
    const std::string args = "--frames 1 --view top --color intensity" + loads({las});
    const std::string alone = pictures(dir, quoted(VOXEL_DEMO_PATH), args, 0, "alone").front();
    for (int ranks : {2, 3}) {
        EXPECT_TRUE(pictures(dir, mpirun(ranks), args, 0, "together").front() == alone) << ranks;
    }
}

TEST(Mpi, ARankThatCannotReadItsPartEndsEveryRankWithItsLine) {
    temp_dir dir;
    const scenes s;
    const std::string bad = dir.write("bad.xyz", "1 2 3\n4 5 six\n7 8 9\n");
    const std::string empty = dir.write("empty.xyz", "# nothing\n\n");
    const struct {
        std::string args, line;
    } rows[] = {
        // Read by the last rank alone, then by the first.
        {loads({s.a_las, s.b_las, bad}), bad + ": line 2: not a number: 'six'"},
        {loads({bad, s.a_las, s.b_las}), bad + ": line 2: not a number: 'six'"},
        {loads({empty, dir.write("empty.ply", write_ply(sample_cloud{}, "ascii"))}),
         empty + ": the file holds no points"},
        {loads({s.a_las, dir.path("missing.las")}),
         dir.path("missing.las") + ": No such file or directory"},
    };
    for (const auto &row : rows) {
        for (int ranks = 1; ranks <= 4; ++ranks) {
            const auto run = run_command("timeout 60 " + mpirun(ranks) +
                                         " --headless --frames 1 --view iso" + row.args);
            EXPECT_EQ(run.status, 1) << ranks << " ranks:" << row.args;
            EXPECT_EQ(run.err, "voxel-demo: " + row.line + "\n") << ranks << " ranks";
            EXPECT_EQ(run.out, "") << ranks << " ranks";
        }
    }
}

// An empty tile among others is passed over with one warning, whichever rank reads it, and the
// rest is the picture one process draws.
TEST(Mpi, AnEmptyTileIsSkippedAsOneProcessSkipsIt) {
    temp_dir dir;
    const scenes s;
    const std::string empty = dir.write("empty.xyz", "# nothing\n\n");
    const std::string none = dir.write("none.ply", write_ply(sample_cloud{}, "ascii"));
    const std::string args = "--frames 1 --view iso" + loads({s.a_las, empty, s.b_las, none});
    const std::string alone = pictures(dir, quoted(VOXEL_DEMO_PATH), args, 0, "alone").front();
    const std::string warned = "voxel-demo: " + empty +
                               ": warning: the file holds no points; skipped\nvoxel-demo: " + none +
                               ": warning: the file holds no points; skipped\n";
    for (int ranks : {2, 3}) {
        const auto run = run_command("timeout 60 " + mpirun(ranks) + " --headless --screenshot '" +
                                     dir.path("m.png") + "' " + args);
        EXPECT_EQ(run.status, 0) << ranks << " ranks: " << run.err;
        EXPECT_EQ(run.err, warned) << ranks << " ranks";
        EXPECT_TRUE(slurp(dir.path("m.png")) == alone) << ranks << " ranks";
    }
}

TEST(Mpi, TheLeaderAloneSpeaksAndWrites) {
    const scenes s;
    // The cube prints its rate every frame (a loaded cloud's run, once a second).
    const auto run = run_command(mpirun(3) + " --headless --frames 7 --cube-size 10");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 7) << run.out;
    EXPECT_EQ(run.out.find("FPS = "), 0u);
    // A budget draws part of the cloud a frame, which ranks drawing together do not.
    const auto budget = run_command(mpirun(2) + " --headless --frames 1 --budget 1000");
    EXPECT_EQ(budget.status, 2);
    EXPECT_EQ(budget.err.rfind("voxel-demo: option --budget", 0), 0u) << budget.err;
}

TEST(Mpi, OutsideMpirunItIsOneProcess) {
    const scenes s;
    temp_dir dir;
    const std::string args = "--frames 4 --view iso --edl" + loads({s.a_las, s.xyz});
    const std::string alone = pictures(dir, quoted(VOXEL_DEMO_PATH), args, 0, "alone").front();
    EXPECT_TRUE(pictures(dir, quoted(VOXEL_DEMO_MPI_PATH), args, 0, "mpi").front() == alone);
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = slurp(entry.path() / "stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // After the name: state, then the parent.
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) {
            found.push_back(pid_t(std::stol(name)));
        }
    }
    return found;
}

// Gone, or a zombie nobody waits for: either way it runs no more.
bool ended(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || stat.at(close + 2) == 'Z' || stat.at(close + 2) == 'X';
}

TEST(Mpi, AStopSignalToMpirunEndsEveryRank) {
    const scenes s;
    for (const int sig : {SIGTERM, SIGINT}) {
        temp_dir dir;
        const std::string shot = dir.path("last.png"), out = dir.path("out");
        const pid_t launcher = ::fork();
        ASSERT_GE(launcher, 0);
        if (launcher == 0) {
            // mpirun itself, in a process group of its own, as a shell's job would be.
            ::setpgid(0, 0);
            const std::string command = "exec " + mpirun(3) +
                                        " --headless --frames 1000000000 --view iso" +
                                        loads({s.a_las, s.b_las}) + " --screenshot " +
                                        quoted(shot) + " >" + quoted(out) + " 2>/dev/null";
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // Until frames come out, and the ranks are all there.
        std::vector<pid_t> ranks;
        for (int k = 0;
             k < 600 && (slurp(out).find("FPS") == std::string::npos || ranks.size() < 3); ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ranks = children_of(launcher);
        }
        ASSERT_EQ(ranks.size(), 3u) << "mpirun started no ranks";
        ASSERT_NE(slurp(out).find("FPS"), std::string::npos) << "no frame drawn";
        ::kill(launcher, sig);
        int status = 0;
        pid_t waited = 0;
        for (int k = 0; k < 600 && waited == 0; ++k) {
            waited = ::waitpid(launcher, &status, WNOHANG);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (waited == 0) {
            ::kill(-launcher, SIGKILL);
            ::waitpid(launcher, &status, 0);
            FAIL() << "mpirun still running 30 s after signal " << sig;
        }
        for (pid_t rank : ranks) {
            bool gone = false;
            for (int k = 0; k < 200 && !(gone = ended(rank)); ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_TRUE(gone) << "rank process " << rank << " still running after signal " << sig;
        }
        // The leader finished its last frame and wrote it.
        rgb_image last;
        EXPECT_TRUE(read_png(shot, last)) << "signal " << sig;
    }
}

} // namespace
