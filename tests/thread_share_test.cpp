// How the renderer's threads share the work: the choice, made from measurement, of sharing a
// piece of work or doing it alone, and the pictures, exact whichever way each piece went.
#include "canvas.hpp"
#include "renderer.hpp"
#include "renderer_state.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Which way `choice` goes for the next `n` pieces of one class, each taking what `ns` says.
std::vector<bool> ways(thread_choice &choice, int n, double shared_ns, double alone_ns) {
    std::vector<bool> out;
    for (int i = 0; i < n; ++i) {
        const bool shared = choice.share(0);
        choice.record(0, shared, shared ? shared_ns : alone_ns);
        out.push_back(shared);
    }
    return out;
}

int count_shared(const std::vector<bool> &w) {
    return int(std::count(w.begin(), w.end(), true));
}

TEST(ThreadChoice, TriesEachWayThenKeepsToTheQuickerAndLooksAgainLessAndLessOften) {
    thread_choice choice;
    const auto first = ways(choice, 2, 100, 300);
    EXPECT_EQ(first, (std::vector<bool>{true, false})) << "sharing first, then alone, once each";
    const auto settled = ways(choice, 2000, 100, 300);
    EXPECT_GT(count_shared(settled), 1980) << "sharing is quicker here";
    EXPECT_LT(count_shared(settled), 2000) << "but being alone is tried again now and then";
    // The worse way is tried at doubling intervals: few tries in the last thousand.
    const auto later = ways(choice, 1000, 100, 300);
    EXPECT_GE(count_shared(later), 995);
}

TEST(ThreadChoice, FollowsTheMachineWhenAnotherProgramTakesACoreAndGivesItBack) {
    thread_choice choice;
    ways(choice, 500, 100, 300); // a quiet machine: sharing wins
    // A busy core: the worker rarely runs, so sharing now takes longer than working alone.
    const auto busy = ways(choice, 1000, 900, 300);
    EXPECT_LT(count_shared(busy), 60) << "most pieces done alone within a few tries";
    const auto quiet = ways(choice, 1000, 100, 300);
    EXPECT_GT(count_shared(quiet), 900) << "and back to sharing once the core is free again";
}

TEST(ThreadChoice, ClassesAreKeptApart) {
    thread_choice choice;
    for (int i = 0; i < 200; ++i) {
        for (int work : {3, 7}) {
            const bool shared = choice.share(work);
            // Class 3 is quicker shared, class 7 alone.
            choice.record(work, shared, (work == 3) == shared ? 100 : 400);
        }
    }
    int shared3 = 0, shared7 = 0;
    for (int i = 0; i < 100; ++i) {
        shared3 += choice.share(3);
        shared7 += choice.share(7);
    }
    EXPECT_GT(shared3, 90);
    EXPECT_LT(shared7, 10);
}

// Whatever each piece of work did, the pictures are the plain loop's (record order) and the same
// as one thread's (depth, eye-dome lighting), frame after frame, and the waits are counted.
TEST(MeasuredThreads, PicturesAreExactWhicheverWayEachPieceGoes) {
    const std::vector<float> object = cube(30);
    for (simd_level level : {simd_level::scalar, simd_level::avx2, simd_level::avx512}) {
        if (!simd_level_supported(level)) {
            continue;
        }
        renderer measured(2), one(1);
        measured.set_thread_use(renderer::thread_use::measured);
        measured.set_strategy({64, 1 << 19, 4 << 20, 1 << 19});
        for (renderer *r : {&measured, &one}) {
            r->set_simd_level(level);
        }
        for (int frame = 0; frame < 40; ++frame) {
            draw_mode mode;
            mode.depth = frame % 3 != 0;
            mode.edl = frame % 3 == 2;
            const view v = view_from_angles(-float(frame), 0, float(frame) * 3);
            std::vector<std::uint32_t> pictures[2];
            for (int k = 0; k < 2; ++k) {
                canvas cv;
                depth_plane plane(screen_frame());
                render_device device{screen_frame(), v, mode};
                device.target.depth = &plane;
                renderer &r = k == 0 ? measured : one;
                r.draw(device, object.data(), int(object.size() / 4));
                r.finish(device);
                pictures[k] = cv.memory;
                r.clear(device.target);
                EXPECT_EQ(cv.lit(), 0) << "cleared";
            }
            ASSERT_EQ(differences(pictures[0], pictures[1]), 0)
                << simd_level_name(level) << ", frame " << frame;
        }
        const wait_stats w = measured.waits();
        EXPECT_EQ(w.jobs, 40u * 2 + 26u) << "a draw and a clear a frame, and a finish with depth";
        EXPECT_LE(w.shared_jobs, w.jobs);
        EXPECT_LE(w.jobs_waited, w.shared_jobs);
        EXPECT_EQ(one.waits().shared_jobs, 0u);
    }
}

} // namespace
