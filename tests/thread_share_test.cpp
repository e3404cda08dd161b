// How the renderer's threads share the work: the choice, made from measurement, of sharing a
// piece of work or doing it alone, and the pictures, exact whichever way each piece went.
#include "render/renderer.hpp"
#include "render/renderer_state.hpp"
#include "tests/canvas.hpp"
#include "tests/fake_ticks.hpp"
#include "tests/kernel_configs.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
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
    const auto first = ways(choice, 6, 100, 300);
    EXPECT_EQ(first, (std::vector<bool>{true, true, true, false, false, false}))
        << "sharing first, then alone, a few pieces each";
    const auto settled = ways(choice, 2000, 100, 300);
    // Each try of the worse way is `tried` pieces long.
    EXPECT_GT(count_shared(settled), 2000 - 20 * thread_choice::tried) << "sharing is quicker here";
    EXPECT_LT(count_shared(settled), 2000) << "but being alone is tried again now and then";
    // The worse way is tried at doubling intervals: few tries in the last thousand.
    const auto later = ways(choice, 1000, 100, 300);
    EXPECT_GE(count_shared(later), 1000 - 5 * thread_choice::tried);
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

// On a busy core most shared pieces go quickly and one in four waits long for a worker taken off
// its core: by their mean sharing is the slower way (325 against 300), but the typical piece is
// three times quicker shared, and that is what the choice keeps to.
TEST(ThreadChoice, GoesByTheTypicalTimeNotByRareLongWaits) {
    thread_choice choice;
    int shared = 0;
    for (int i = 0; i < 1000; ++i) {
        const bool share = choice.share(0);
        choice.record(0, share, !share ? 300 : i % 4 == 3 ? 1000 : 100);
        shared += share;
    }
    EXPECT_GT(shared, 950);
}

// After a while alone the first shared piece finds the workers asleep and pays for waking them;
// the pieces after it show what sharing costs. Judged by that first piece alone, sharing would
// never be taken up again once a busy spell is over.
TEST(ThreadChoice, ASharedTryIsNotJudgedByWakingTheWorkers) {
    thread_choice choice;
    ways(choice, 300, 900, 300); // a busy spell: alone wins
    bool last_shared = false;
    int shared = 0;
    for (int i = 0; i < 1000; ++i) {
        const bool share = choice.share(0);
        choice.record(0, share, !share ? 300 : last_shared ? 100 : 1000);
        last_shared = share;
        shared += i >= 500 && share;
    }
    EXPECT_GT(shared, 450) << "sharing taken up again in the last 500 pieces";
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

// Frame `frame` of a turn through the modes (default, depth, depth with eye-dome lighting),
// drawn and finished by `r` and by `one`, each then clearing it: how many pixels differ.
int frame_differences(renderer &r, renderer &one, const std::vector<float> &object, int frame,
                      const view &v, int point_size = 1) {
    draw_mode mode;
    mode.point_size = point_size;
    mode.depth = frame % 3 != 0;
    mode.edl = frame % 3 == 2;
    std::vector<std::uint32_t> pictures[2];
    for (int k = 0; k < 2; ++k) {
        canvas cv;
        depth_plane plane(screen_frame());
        render_device device{screen_frame(), v, mode};
        device.target.depth = &plane;
        renderer &drawing = k == 0 ? r : one;
        drawing.draw(device, object.data(), int(object.size() / 4));
        drawing.finish(device);
        pictures[k] = cv.memory;
        drawing.clear(device.target);
        EXPECT_EQ(cv.lit(), 0) << "cleared";
    }
    return differences(pictures[0], pictures[1]);
}

// Whatever each piece of work did, the pictures are the plain loop's (record order) and the same
// as one thread's (depth, eye-dome lighting), frame after frame, and the waits are counted.
TEST(MeasuredThreads, PicturesAreExactWhicheverWayEachPieceGoes) {
    const std::vector<float> object = cube(30);
    for (const kernel_config &c : kernel_configs({2})) {
        renderer measured(c.threads), one(1);
        measured.set_thread_use(renderer::thread_use::measured);
        measured.set_strategy({.parallel_from = 64,
                               .layered_from = 1 << 19,
                               .streaming_from = 4 << 20,
                               .binned_from = 1 << 19});
        for (renderer *r : {&measured, &one}) {
            r->set_simd_level(c.level);
        }
        for (int frame = 0; frame < 40; ++frame) {
            const view v = view_from_angles(-float(frame), 0, float(frame) * 3);
            ASSERT_EQ(frame_differences(measured, one, object, frame, v), 0)
                << c.name() << ", frame " << frame;
        }
        const wait_stats w = measured.waits();
        EXPECT_EQ(w.jobs, 40u * 2 + 26u) << "a draw and a clear a frame, and a finish with depth";
        EXPECT_LE(w.shared_jobs, w.jobs);
        EXPECT_LE(w.jobs_waited, w.shared_jobs);
        EXPECT_EQ(one.waits().shared_jobs, 0u);
    }
}

// Workers that keep leaving draws for ticks (every 40 us, on a core always shared, so that they
// leave in the middle of every kind of work) and joining again leave every picture exactly as one
// thread draws it: chunks in bands, runs in layers, with and without depth and eye-dome lighting,
// points and squares (those with depth spread from points), whether every piece is shared or the
// renderer chooses.
TEST(TickPacing, WorkersLeavingAndJoiningDrawsKeepEveryPictureExact) {
    const auto busy = std::make_shared<busy_core_ticks>();
    const std::vector<float> object = cube(40); // 512,000 points
    const draw_strategy chunks{.parallel_from = 64,
                               .layered_from = 1 << 30,
                               .streaming_from = 4 << 20,
                               .binned_from = 1 << 19},
        layers{.parallel_from = 64,
               .layered_from = 4096,
               .streaming_from = 4 << 20,
               .binned_from = 1 << 19};
    for (const auto &[strategy, name] :
         {std::pair{chunks, "chunks"}, std::pair{layers, "layers"}}) {
        for (renderer::thread_use use :
             {renderer::thread_use::all, renderer::thread_use::measured}) {
            renderer paced(3), one(1);
            paced.set_tick_source(busy);
            paced.set_strategy(strategy);
            paced.set_thread_use(use);
            for (int frame = 0; frame < 12; ++frame) {
                const view v = view_from_angles(-float(frame) * 7, 10, float(frame) * 11);
                const int size = frame % 2 == 0 ? 1 : 2 + frame % 8;
                ASSERT_EQ(frame_differences(paced, one, object, frame, v, size), 0)
                    << name << ", frame " << frame << ", size " << size
                    << (use == renderer::thread_use::all ? ", all" : ", measured");
            }
            if (use == renderer::thread_use::all) {
                EXPECT_GT(paced.waits().ticks_let_pass, 0u) << name << ": the workers never left";
            }
        }
    }
}

} // namespace
