// The generation run, headless and whole (initHeights on a fresh grid to the end of the
// exposure marking), beside one memset of an already touched grid-sized buffer, the literal
// reading, and the full-grid sweeps one by one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "generation_reference.h"
#include "platform/window_headless.h"
#include "world/column_fill.h"
#include "world/world_generation.h"

namespace {

constexpr std::uint64_t Seeds[] = {5, 1, 20261222};

void BM_MemsetGrid(benchmark::State& state) {
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(GridBytes));
  std::memset(buffer, 1, GridBytes);
  int value = 0;
  for (auto _ : state) {
    std::memset(buffer, value++ & 0xFF, GridBytes);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(GridBytes));
  std::free(buffer);
}
BENCHMARK(BM_MemsetGrid)->Unit(benchmark::kMillisecond);

// The first touch of a fresh grid with the same stride as initHeights.
void BM_FirstTouch(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    BlockGrid grid;
    if (!createBlockGrid(grid)) {
      state.SkipWithError("no grid");
      break;
    }
    state.ResumeTiming();
    initHeights(grid);
    benchmark::ClobberMemory();
    state.PauseTiming();
    releaseBlockGrid(grid);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstTouch)->Unit(benchmark::kMillisecond);

template <class Generate>
void runWhole(benchmark::State& state, Generate generate) {
  const std::uint64_t seed = Seeds[state.range(0)];
  for (auto _ : state) {
    state.PauseTiming();
    BlockGrid grid;
    if (!createBlockGrid(grid)) {
      state.SkipWithError("no grid");
      break;
    }
    HeadlessWindow window(1366, 700);
    clearWindow(window.framebuffer());
    Random random = randomWithFixedSeed(seed);
    const Clock clock = simulatedClock();
    WorldStats stats;
    ImageBuffer* minimap = nullptr;
    state.ResumeTiming();
    initHeights(grid);
    generate(grid, stats, minimap, window, random, clock);
    benchmark::ClobberMemory();
    state.PauseTiming();
    releaseImage(minimap);
    releaseBlockGrid(grid);
    state.ResumeTiming();
  }
}

using Generator = GenerationEnd (*)(BlockGrid&, WorldStats&, ImageBuffer*&, Window&, Random&, const Clock&);

void BM_GenerationRun(benchmark::State& state) { runWhole(state, Generator{generateWorld}); }
BENCHMARK(BM_GenerationRun)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_GenerationRunLiteral(benchmark::State& state) { runWhole(state, reference::generateWorld); }
BENCHMARK(BM_GenerationRunLiteral)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);

// One generated world for the sweeps below.
struct GeneratedWorld {
  BlockGrid grid;
  GeneratedWorld() {
    createBlockGrid(grid);
    initHeights(grid);
    HeadlessWindow window(1366, 700);
    Random random = randomWithFixedSeed(Seeds[0]);
    WorldStats stats;
    ImageBuffer* minimap = nullptr;
    generateWorld(grid, stats, minimap, window, random, simulatedClock());
    releaseImage(minimap);
  }
  ~GeneratedWorld() { releaseBlockGrid(grid); }
};
GeneratedWorld& world() {
  static GeneratedWorld w;
  return w;
}

void BM_StatisticsSweep(benchmark::State& state) {
  BlockGrid& grid = world().grid;
  WorldStats stats;
  for (auto _ : state) {
    computeWorldStats(grid, stats);
    benchmark::DoNotOptimize(stats);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(GridBytes));
}
BENCHMARK(BM_StatisticsSweep)->Unit(benchmark::kMillisecond);

// Refilling a filled world rewrites the same cells with the same work.
void BM_FillSweep(benchmark::State& state) {
  BlockGrid& grid = world().grid;
  ColumnFillTable table;
  buildColumnFillTable(table);
  Random random = randomWithFixedSeed(1);
  for (auto _ : state) {
    fillColumns(grid, random, table, bestKernel());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(GridBytes));
}
BENCHMARK(BM_FillSweep)->Unit(benchmark::kMillisecond);

using FinishSweep = void (*)(BlockGrid&, const std::uint8_t*, Random&, const ColumnFillTable&, Kernel);

// The sweep the run ends with: flag reset, fill and exposure in one pass; `finishFreshColumns`
// is the same for the fresh grid that generation meets, rows built in a buffer and streamed out.
template <FinishSweep Finish>
void BM_Finish(benchmark::State& state) {
  BlockGrid& grid = world().grid;
  std::vector<std::uint8_t> heights(GridColumns);
  for (std::size_t i = 0; i < GridColumns; ++i) heights[i] = grid.cells[i * ColumnCells];
  ColumnFillTable table;
  buildColumnFillTable(table);
  Random random = randomWithFixedSeed(1);
  for (auto _ : state) {
    Finish(grid, heights.data(), random, table, bestKernel());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(GridBytes));
}
void BM_FinishSweep(benchmark::State& state) { BM_Finish<finishColumns>(state); }
void BM_FinishFreshSweep(benchmark::State& state) { BM_Finish<finishFreshColumns>(state); }
BENCHMARK(BM_FinishSweep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinishFreshSweep)->Unit(benchmark::kMillisecond);

void BM_ExposureSweep(benchmark::State& state) {
  BlockGrid& grid = world().grid;
  for (auto _ : state) {
    markExposure(grid, bestKernel());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(GridBytes));
}
BENCHMARK(BM_ExposureSweep)->Unit(benchmark::kMillisecond);

}  // namespace
