// The renderer's settings: which kernels this CPU runs, and the threads. The drawing itself is
// in draw.cpp.
#include "render/renderer_state.hpp"

#include <algorithm>
#include <utility>

namespace {

// What the machine may run, lowered by `limit_simd_levels` to try a lesser CPU's path.
simd_level &simd_ceiling() {
    static simd_level ceiling = simd_level::avx512;
    return ceiling;
}

} // namespace

kernel_set kernels_for(simd_level level) {
#if defined(__x86_64__)
    switch (level) {
    case simd_level::avx512:
        return {draw_points_avx512,    project_points_avx512,
                store_points_avx512,   store_depth_avx512,
                draw_layer_avx512,     merge_layers_avx512,
                bin_points_avx512,     spread_row_avx512,
                spread_columns_avx512, true};
    case simd_level::avx2:
        return {draw_points_avx2,    project_points_avx2,
                store_points_avx2,   store_depth_scalar,
                draw_layer_avx2,     merge_layers_scalar,
                bin_points_scalar,   spread_row_avx2,
                spread_columns_avx2, false};
    case simd_level::scalar:
        break;
    }
#else
    (void)level;
#endif
    return {draw_points_scalar,  project_points_scalar,
            store_points_scalar, store_depth_scalar,
            draw_layer_scalar,   merge_layers_scalar,
            bin_points_scalar,   spread_row,
            spread_columns,      false};
}

bool simd_level_supported(simd_level level) {
    if (level > simd_ceiling()) {
        return false;
    }
#if defined(__x86_64__)
    // Asked possibly during static initialisation, before libgcc has read the CPU.
    __builtin_cpu_init();
    switch (level) {
    case simd_level::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd");
    case simd_level::avx2:
        return __builtin_cpu_supports("avx2");
    case simd_level::scalar:
        return true;
    }
#endif
    return level == simd_level::scalar;
}

void limit_simd_levels(simd_level widest) {
    simd_ceiling() = widest;
}

simd_level best_simd_level() {
    for (simd_level level : {simd_level::avx512, simd_level::avx2}) {
        if (simd_level_supported(level)) {
            return level;
        }
    }
    return simd_level::scalar;
}

const char *simd_level_name(simd_level level) {
    switch (level) {
    case simd_level::avx512:
        return "avx512";
    case simd_level::avx2:
        return "avx2";
    case simd_level::scalar:
        break;
    }
    return "scalar";
}

std::optional<simd_level> simd_level_named(std::string_view name) {
    for (simd_level level : {simd_level::scalar, simd_level::avx2, simd_level::avx512}) {
        if (name == simd_level_name(level)) {
            return level;
        }
    }
    return std::nullopt;
}

renderer::renderer(int threads) : s_(std::make_unique<state>()) {
    set_simd_level(best_simd_level());
    set_threads(threads);
}

renderer::~renderer() = default;

void renderer::set_simd_level(simd_level level) {
    s_->level = simd_level_supported(level) ? level : simd_level::scalar;
    s_->active = kernels_for(s_->level);
}

simd_level renderer::simd() const {
    return s_->level;
}

void renderer::set_strategy(const draw_strategy &strategy) {
    s_->strategy = strategy;
}

void renderer::set_threads(int threads) {
    threads = std::clamp(threads, 1, max_bands);
    if (threads == s_->threads()) {
        return;
    }
    s_->layers.clear();
    s_->layer_words = 0;
    s_->sharing.set_threads(threads);
    s_->sorting.resize(std::size_t(threads));
}

void renderer::set_tick_source(std::shared_ptr<const tick_pacing::tick_source> ticks) {
    s_->sharing.set_tick_source(std::move(ticks));
}

void renderer::set_thread_use(thread_use use) {
    s_->sharing.set_measured(use == thread_use::measured);
}

wait_stats renderer::waits() const {
    return s_->sharing.waits();
}

int renderer::threads() const {
    return s_->threads();
}

renderer &default_renderer() {
    static renderer instance;
    return instance;
}
