// The whole-world map of a generated world (seed 1): our PNG encoder on its tiles beside
// zlib at its default and other levels (on the plain rows, on rows filtered by the usual
// smallest-signed-sum choice or all by Up) and beside libpng's own writer; and the whole
// pyramid on 1 to 8 threads beside encoding the same tiles alone with the same encoder and
// threads. Run from assets/, where the sprites are.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/window_headless.h"
#include "png/png_unfilter.h"
#include "tools/isoterra_tool_map_pyramid.h"
#include "viewer/viewer.h"

namespace {
struct MapWorld {
  std::unique_ptr<Viewer> viewer = std::make_unique<Viewer>();
  std::unique_ptr<HeadlessWindow> window = std::make_unique<HeadlessWindow>(WindowWidth, WindowHeight);
  WorldMapLayout layout;
  MapPyramid pyramid;
  std::vector<std::vector<std::uint32_t>> tiles;  // every tile the pyramid writes, by zoom, x, y
  std::vector<std::size_t> sample;                // every 16th of them, for the encoder alone
  bool ready = false;
};

MapWorld& world() {
  static MapWorld* w = [] {
    auto* made = new MapWorld;
    Services services = replayServices(1);
    if (!prepareViewer(*made->viewer, nullptr) || startWorld(*made->viewer, *made->window, services).ended) {
      return made;
    }
    made->layout = worldMapLayout(*made->viewer);
    made->pyramid = planPyramid(made->layout);
    std::mutex lock;
    std::vector<std::pair<std::array<int, 3>, std::vector<std::uint32_t>>> found;
    PyramidRun run;
    run.jobs = 8;
    run.encode = false;
    run.takeTile = [&](const MapTile& tile) {
      std::lock_guard<std::mutex> hold(lock);
      found.emplace_back(std::array<int, 3>{tile.zoom, tile.x, tile.y},
                         std::vector<std::uint32_t>(tile.pixels, tile.pixels + MapTilePixels));
      return true;
    };
    made->ready = buildPyramid(*made->viewer, made->layout, made->pyramid, run) && !found.empty();
    // The threads hand tiles over in any order; the sample must not depend on it.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& tile : found) made->tiles.push_back(std::move(tile.second));
    for (std::size_t i = 0; i < made->tiles.size(); i += 16) made->sample.push_back(i);
    return made;
  }();
  return *w;
}

void reportSizes(benchmark::State& state, std::size_t bytes, std::size_t count) {
  state.counters["bytes_per_tile"] = static_cast<double>(bytes) / static_cast<double>(count);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * MapTilePixels * 3));
}

void ourEncoder(benchmark::State& state) {
  MapWorld& w = world();
  if (!w.ready) return state.SkipWithError("no world");
  PngEncoder encoder;
  std::vector<std::uint8_t> png;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const std::size_t i : w.sample) {
      encodeMapTile(w.tiles[i].data(), encoder, png);
      bytes += png.size();
    }
  }
  reportSizes(state, bytes, w.sample.size());
}

// How the rows are filtered before deflating: not at all, each by the filter whose bytes
// have the smallest signed sum, or every row by Up.
enum class Rows { Plain, SignedSum, Up };

// The five scanline filters of one row, one after the other in `trial`.
void filterRowAllTypes(const std::uint8_t* row, const std::uint8_t* previous, int rowBytes, std::uint8_t* trial) {
  for (int i = 0; i < rowBytes; ++i) {
    const int x = row[i];
    const int a = i >= 3 ? row[i - 3] : 0;
    const int b = previous != nullptr ? previous[i] : 0;
    const int c = i >= 3 && previous != nullptr ? previous[i - 3] : 0;
    trial[i] = static_cast<std::uint8_t>(x);
    trial[rowBytes + i] = static_cast<std::uint8_t>(x - a);
    trial[2 * rowBytes + i] = static_cast<std::uint8_t>(x - b);
    trial[3 * rowBytes + i] = static_cast<std::uint8_t>(x - ((a + b) >> 1));
    trial[4 * rowBytes + i] = static_cast<std::uint8_t>(x - paethPredictor(a, b, c));
  }
}

// The rows as the writer lays them out, filtered as asked, deflated in one call at `level`:
// the zlib side of the comparison, without the chunk framing.
std::size_t deflateRows(const std::uint32_t* pixels, int level, int strategy, Rows filter,
                        std::vector<std::uint8_t>& plain, std::vector<std::uint8_t>& rows,
                        std::vector<std::uint8_t>& trial, std::vector<std::uint8_t>& packed) {
  constexpr int RowBytes = MapTileSize * 3;
  plain.resize(RowBytes * MapTileSize);
  rows.resize((RowBytes + 1) * MapTileSize);
  trial.resize(RowBytes * 5);
  for (std::int64_t p = 0; p < MapTilePixels; ++p) {
    plain[3 * p] = static_cast<std::uint8_t>(pixels[p] >> 16);
    plain[3 * p + 1] = static_cast<std::uint8_t>(pixels[p] >> 8);
    plain[3 * p + 2] = static_cast<std::uint8_t>(pixels[p]);
  }
  for (int y = 0; y < MapTileSize; ++y) {
    const std::uint8_t* row = plain.data() + RowBytes * y;
    std::uint8_t* out = rows.data() + (RowBytes + 1) * y;
    int best = 0;
    if (filter == Rows::Up) {
      filterRowAllTypes(row, y == 0 ? nullptr : row - RowBytes, RowBytes, trial.data());
      best = 2;
      row = trial.data() + RowBytes * best;
    } else if (filter == Rows::SignedSum) {
      filterRowAllTypes(row, y == 0 ? nullptr : row - RowBytes, RowBytes, trial.data());
      std::uint64_t bestSum = UINT64_MAX;
      for (int type = 0; type < 5; ++type) {
        std::uint64_t sum = 0;
        for (int i = 0; i < RowBytes; ++i) {
          const std::uint8_t b = trial[RowBytes * type + i];
          sum += b < 128 ? b : 256 - b;
        }
        if (sum < bestSum) {
          bestSum = sum;
          best = type;
        }
      }
      row = trial.data() + RowBytes * best;
    }
    out[0] = static_cast<std::uint8_t>(best);
    std::copy(row, row + RowBytes, out + 1);
  }
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, 15, 8, strategy);
  packed.resize(deflateBound(&stream, rows.size()));
  stream.next_in = rows.data();
  stream.avail_in = static_cast<uInt>(rows.size());
  stream.next_out = packed.data();
  stream.avail_out = static_cast<uInt>(packed.size());
  deflate(&stream, Z_FINISH);
  const std::size_t size = stream.total_out;
  deflateEnd(&stream);
  return size;
}

void zlibRows(benchmark::State& state, int level, int strategy, Rows filter) {
  MapWorld& w = world();
  if (!w.ready) return state.SkipWithError("no world");
  std::vector<std::uint8_t> plain, rows, trial, packed;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const std::size_t i : w.sample) {
      bytes += deflateRows(w.tiles[i].data(), level, strategy, filter, plain, rows, trial, packed);
    }
  }
  reportSizes(state, bytes, w.sample.size());
}

void appendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void noFlush(png_structp) {}

// libpng's writer with its defaults: zlib's default level and its adaptive filters.
void libpngWriter(benchmark::State& state) {
  MapWorld& w = world();
  if (!w.ready) return state.SkipWithError("no world");
  std::vector<std::uint8_t> rgb(MapTilePixels * 3), out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const std::size_t i : w.sample) {
      for (std::int64_t p = 0; p < MapTilePixels; ++p) {
        const std::uint32_t v = w.tiles[i][p];
        rgb[3 * p] = static_cast<std::uint8_t>(v >> 16);
        rgb[3 * p + 1] = static_cast<std::uint8_t>(v >> 8);
        rgb[3 * p + 2] = static_cast<std::uint8_t>(v);
      }
      out.clear();
      png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
      png_infop info = png_create_info_struct(png);
      png_set_write_fn(png, &out, appendToVector, noFlush);
      png_set_IHDR(png, info, MapTileSize, MapTileSize, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      for (int y = 0; y < MapTileSize; ++y) png_write_row(png, rgb.data() + y * MapTileSize * 3);
      png_write_end(png, nullptr);
      png_destroy_write_struct(&png, &info);
      bytes += out.size();
    }
  }
  reportSizes(state, bytes, w.sample.size());
}

BENCHMARK(ourEncoder)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(zlibRows, level6_signed_sum_filters, 6, Z_DEFAULT_STRATEGY, Rows::SignedSum)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(zlibRows, level6_no_filter, 6, Z_DEFAULT_STRATEGY, Rows::Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(zlibRows, level1_signed_sum_filters, 1, Z_DEFAULT_STRATEGY, Rows::SignedSum)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(zlibRows, rle_signed_sum_filters, 6, Z_RLE, Rows::SignedSum)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(zlibRows, level1_no_filter, 1, Z_DEFAULT_STRATEGY, Rows::Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(zlibRows, level6_up_filter, 6, Z_DEFAULT_STRATEGY, Rows::Up)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(zlibRows, level4_no_filter, 4, Z_DEFAULT_STRATEGY, Rows::Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(zlibRows, level5_no_filter, 5, Z_DEFAULT_STRATEGY, Rows::Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(libpngWriter)->Unit(benchmark::kMillisecond);

// The whole pyramid, rendered, halved and encoded, the bytes dropped.
void wholePyramid(benchmark::State& state) {
  MapWorld& w = world();
  if (!w.ready) return state.SkipWithError("no world");
  std::atomic<std::int64_t> bytes{0};
  for (auto _ : state) {
    bytes = 0;
    PyramidRun run;
    run.jobs = static_cast<int>(state.range(0));
    run.takeTile = [&](const MapTile& tile) {
      bytes += static_cast<std::int64_t>(tile.png->size());
      return true;
    };
    buildPyramid(*w.viewer, w.layout, w.pyramid, run);
  }
  state.counters["tiles"] = static_cast<double>(w.tiles.size());
  state.counters["MB"] = static_cast<double>(bytes.load()) / 1e6;
}

// The same tiles encoded alone on as many threads, with the same encoder.
void encodeAlone(benchmark::State& state) {
  MapWorld& w = world();
  if (!w.ready) return state.SkipWithError("no world");
  const int jobs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < jobs; ++t) {
      threads.emplace_back([&] {
        PngEncoder encoder;
        std::vector<std::uint8_t> png;
        for (std::size_t i = next++; i < w.tiles.size(); i = next++) {
          encodeMapTile(w.tiles[i].data(), encoder, png);
          benchmark::DoNotOptimize(png.data());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  state.counters["tiles"] = static_cast<double>(w.tiles.size());
}

BENCHMARK(wholePyramid)->ArgName("jobs")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(encodeAlone)->ArgName("jobs")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
