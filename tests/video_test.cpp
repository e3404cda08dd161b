// Videos written through FFmpeg's libraries, checked with FFmpeg's own tools: what ffprobe reports,
// how near each decoded frame is to the PNG frame, and that a run that fails or is stopped leaves
// no video and an existing one as it was.
#include "tests/program.hpp"
#include "tests/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

// Whether the build made the video module, which the program finds beside itself.
bool video_built() {
#ifdef VOXEL_HAS_VIDEO
    return true;
#else
    return false;
#endif
}

bool have_ffmpeg_tools() {
    return std::system("ffprobe -version >/dev/null 2>&1 && ffmpeg -version >/dev/null 2>&1") == 0;
}

// What ffprobe says of the video's stream: codec, size, frames counted by decoding, frame rate.
std::string probe(const std::string &video) {
    return run_command("ffprobe -v error -count_frames -show_entries "
                       "stream=codec_name,width,height,nb_read_frames,r_frame_rate -of "
                       "compact=p=0:nk=1 '" +
                       video + "'")
        .out;
}

// The lowest PSNR of any frame of the video against the PNG frames, measured as FFmpeg measures
// a video's quality: in the video's own 4:2:0 YUV, each PNG converted the way the video was, from
// RGB (a PNG of few colours is indexed, and FFmpeg converts those by another path).
struct psnr_range {
    double lowest = 1e9;
    int frames = 0;
};
psnr_range lowest_psnr(const std::string &video, const std::string &pngs, const temp_dir &dir) {
    const std::string stats = dir.path("psnr.txt");
    const auto run = run_command(
        "ffmpeg -v error -i '" + video + "' -framerate 30 -i '" + pngs +
        "' -lavfi "
        "'[1:v]format=rgb24,scale=out_color_matrix=bt709:out_range=limited,format=yuv420p[b];"
        "[0:v][b]psnr=stats_file=" +
        stats + "' -f null -");
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream lines(slurp(stats));
    psnr_range range;
    for (std::string word; lines >> word;) {
        if (word.rfind("psnr_avg:", 0) == 0) {
            const std::string value = word.substr(9);
            range.lowest = std::min(range.lowest, value == "inf" ? 1e9 : std::stod(value));
            ++range.frames;
        }
    }
    return range;
}

TEST(Video, EachContainerHoldsTheFramesAskedForAtTheRateAskedFor) {
    if (!video_built() || !have_ffmpeg_tools()) {
        GTEST_SKIP() << "this build has no video, or ffmpeg and ffprobe are not installed";
    }
    temp_dir dir;
    const struct {
        std::string name, args, probed;
    } rows[] = {
        {"t.mp4", "--turntable 12", "h264|320|240|30/1|12"},
        {"t.mkv", "--turntable 12 --fps 24", "h264|320|240|24/1|12"},
        {"t.webm", "--frames 7 --fps 10 --quality 40", "vp9|320|240|10/1|7"},
        {"t.gif", "--turntable 5", "gif|320|240|30/1|5"},
        {"T.MP4", "--frames 3 --quality 0", "h264|320|240|30/1|3"},
    };
    for (const auto &r : rows) {
        const std::string video = dir.path(r.name);
        const auto run = run_demo("--headless --size 320x240 --depth --view iso " + r.args +
                                  " --output '" + video + "'");
        ASSERT_EQ(run.status, 0) << r.name << ": " << run.err;
        EXPECT_EQ(run.err, "") << r.name;
        std::string probed = probe(video);
        probed.erase(std::remove(probed.begin(), probed.end(), '\n'), probed.end());
        // ffprobe lists the frame rate before the count.
        EXPECT_EQ(probed, r.probed) << r.name;
    }
    const auto leftovers = std::distance(std::filesystem::directory_iterator(dir.path("")),
                                         std::filesystem::directory_iterator());
    EXPECT_EQ(leftovers, 5) << "no temporary file stays";
}

// Every frame decoded is within 40 dB of the PNG the same run writes as a frame: the LiDAR-like
// scene with eye-dome lighting, and the cube's single blue pixels, the hardest for a codec.
TEST(Video, EveryDecodedFrameIsNearThePngFrame) {
    if (!video_built() || !have_ffmpeg_tools()) {
        GTEST_SKIP() << "this build has no video, or ffmpeg and ffprobe are not installed";
    }
    temp_dir dir;
    const std::string scene = dir.path("scene.las");
    std::string make = MAKE_SCENE_PATH;
    make += " las";
    ASSERT_EQ(run_command(make, ">'" + scene + "'").status, 0);
    for (const std::string &what : {"--edl '" + scene + "'", std::string("--depth")}) {
        const std::string args = "--headless --size 640x360 --turntable 24 " + what;
        const auto pngs = run_demo(args + " --output '" + dir.path("f_%02d.png") + "'");
        ASSERT_EQ(pngs.status, 0) << pngs.err;
        const auto video = run_demo(args + " --output '" + dir.path("v.mp4") + "'");
        ASSERT_EQ(video.status, 0) << video.err;
        const psnr_range psnr = lowest_psnr(dir.path("v.mp4"), dir.path("f_%02d.png"), dir);
        EXPECT_EQ(psnr.frames, 24) << what;
        EXPECT_GE(psnr.lowest, 40.0) << what;
    }
}

// Stopped by a signal, or failing to write, a run leaves no video, and the one already there as
// it was.
TEST(Video, AStoppedOrFailedRunLeavesNoPartialVideo) {
    if (!video_built()) {
        GTEST_SKIP() << "this build has no video";
    }
    temp_dir dir;
    const std::string video = dir.write("v.mp4", "an earlier video");
    const auto stopped =
        run_command("timeout --preserve-status -s INT 1 '" + std::string(VOXEL_DEMO_PATH) +
                    "' --headless --turntable 1000000 --output '" + video + "'");
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    EXPECT_EQ(slurp(video), "an earlier video");
    // A file size limit: writes fail with EFBIG (the signal it would send is ignored).
    const auto failed =
        run_command("trap '' XFSZ; ulimit -f 64; '" + std::string(VOXEL_DEMO_PATH) +
                    "' --headless --size 640x480 --turntable 200 --output '" + video + "'");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err.rfind("voxel-demo: --output: cannot write the video '" + video + "': ", 0),
              0u)
        << failed.err;
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
    EXPECT_EQ(slurp(video), "an earlier video");
    const auto entries = std::distance(std::filesystem::directory_iterator(dir.path("")),
                                       std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 1) << "no temporary file stays";
}

// A program without its video module (a build without FFmpeg's libraries, or one copied away
// from it) says so in one line before anything is drawn, and writes nothing.
TEST(Video, WithoutTheModuleTheOptionSaysSoInOneLine) {
    temp_dir dir;
    const std::string alone = dir.path("voxel-demo");
    std::filesystem::copy_file(VOXEL_DEMO_PATH, alone);
    std::filesystem::permissions(alone, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    const auto run =
        run_command("'" + alone + "' --headless --frames 2 --output '" + dir.path("v.mp4") + "'");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("voxel-demo: option --output: this build has no video", 0), 0u)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << "the line and the hint";
    EXPECT_FALSE(std::filesystem::exists(dir.path("v.mp4")));
}

} // namespace
