// The runner's script parser on long input: a malformed line of millions of fields, which is
// refused after one pass over it, and a script of a million well-formed frame lines.
#include <benchmark/benchmark.h>

#include <string>

#include "tools/isoterra_tool_script.h"

namespace {
void malformedLongLine(benchmark::State& state) {
  const std::size_t fields = static_cast<std::size_t>(state.range(0));
  std::string text = "frame";
  text.reserve(5 + 2 * fields + 1);
  for (std::size_t i = 0; i < fields; ++i) text += " 1";
  text += '\n';
  for (auto _ : state) {
    Script script;
    std::string error;
    benchmark::DoNotOptimize(parseScript(text, script, error));
    benchmark::DoNotOptimize(error.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(malformedLongLine)->Arg(5'000'000)->Unit(benchmark::kMillisecond);

void manyFrameLines(benchmark::State& state) {
  std::string text;
  for (std::int64_t i = 0; i < state.range(0); ++i) text += "frame 700 300 1 ff48\n";
  for (auto _ : state) {
    Script script;
    std::string error;
    benchmark::DoNotOptimize(parseScript(text, script, error));
    benchmark::DoNotOptimize(script.frames.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(manyFrameLines)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
}  // namespace
