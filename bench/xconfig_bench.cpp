// Reading and writing X configuration files; writing is measured as the
// formatting of the text apart from the durable replacement on disk.
// Reading is linear in the sections, the comment lines and the option lines
// of a file.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/lib/File.h"
#include "tools/lib/parser/write.h"
#include "tools/lib/parser/xconfig.h"

namespace {

// A file in the shape of a large multi-head configuration.
std::string MakeConfig(int screens) {
  std::string text = "# generated\n";
  text += "Section \"ServerLayout\"\n Identifier \"L\"\n";
  for (int i = 0; i < screens; ++i)
    text += " Screen " + std::to_string(i) + " \"S" + std::to_string(i) + "\" RightOf \"S0\"\n";
  text += "EndSection\n";
  for (int i = 0; i < screens; ++i) {
    std::string n = std::to_string(i);
    text += "Section \"Device\"\n Identifier \"D" + n + "\"\n Driver \"orv\"\n";
    text += " Option \"BusMastering\" \"on\" # dma\n Option \"OpenGL\"\n BusID \"PCI:1:0:0\"\n";
    text += "EndSection\n";
    text += "Section \"Monitor\"\n Identifier \"M" + n + "\"\n HorizSync 30-83.5, 90\n";
    text += " VertRefresh 56-76\n";
    for (int m = 0; m < 20; ++m)
      text += " ModeLine \"m" + std::to_string(m) +
              "\" 148.25 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync\n";
    text += "EndSection\n";
    text += "Section \"Screen\"\n Identifier \"S" + n + "\"\n Device \"D" + n + "\"\n Monitor \"M" +
            n + "\"\n SubSection \"Display\"\n  Depth 24\n  Modes \"1920x1080\" \"1024x768\"\n"
            " EndSubSection\nEndSection\n";
  }
  return text;
}

std::string TempPath(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/xconfig_bench_" + std::to_string(getpid()) +
         "_" + name;
}

void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// One whole read of the file, as the tools read it.
XConfFile* ReadOnce(const std::string& path) {
  xf86openConfigFile("%A", path.c_str(), nullptr);
  XConfFile* file = xf86readConfigFile();
  xf86closeConfigFile();
  return file;
}

void BM_ReadConfig(benchmark::State& state) {
  std::string path = TempPath("read.conf");
  std::string text = MakeConfig(static_cast<int>(state.range(0)));
  WriteText(path, text);
  for (auto _ : state) {
    XConfFile* file = ReadOnce(path);
    benchmark::DoNotOptimize(file);
    xf86freeConfig(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(std::to_string(text.size() / 1024) + " KiB");
  std::remove(path.c_str());
}
// 32 screens make a file of about 62 KB, 540 about 1 MB and 5,400 about
// 10 MB: reading must stay linear in the number of sections.
BENCHMARK(BM_ReadConfig)->Arg(1)->Arg(4)->Arg(32)->Arg(540)->Arg(5400)->Unit(benchmark::kMillisecond);

XConfFile* ReadText(const std::string& text) {
  std::string in = TempPath("in.conf");
  WriteText(in, text);
  XConfFile* file = ReadOnce(in);
  std::remove(in.c_str());
  return file;
}

// Formatting the tree into the file's text, in memory.
void BM_FormatConfig(benchmark::State& state) {
  XConfFile* file = ReadText(MakeConfig(static_cast<int>(state.range(0))));
  std::string text;
  for (auto _ : state) {
    text.clear();
    benchmark::DoNotOptimize(xconf::FormatConfigFile(file, &text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  xf86freeConfig(file);
}
BENCHMARK(BM_FormatConfig)->Arg(1)->Arg(4)->Arg(32);

// The durable replacement of the file with a finished text: temporary file,
// write, sync, rename, directory sync. Its cost is the disk's, not ours.
void BM_ReplaceConfig(benchmark::State& state) {
  XConfFile* file = ReadText(MakeConfig(static_cast<int>(state.range(0))));
  std::string text;
  xconf::FormatConfigFile(file, &text);
  xf86freeConfig(file);
  std::string out = TempPath("out.conf");
  for (auto _ : state) benchmark::DoNotOptimize(ReplaceFile(out.c_str(), text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  std::remove(out.c_str());
}
BENCHMARK(BM_ReplaceConfig)->Arg(4);

// Both, as the tools write a file.
void BM_WriteConfig(benchmark::State& state) {
  XConfFile* file = ReadText(MakeConfig(static_cast<int>(state.range(0))));
  std::string out = TempPath("out.conf");
  for (auto _ : state) benchmark::DoNotOptimize(xf86writeConfigFile(out.c_str(), file));
  xf86freeConfig(file);
  std::remove(out.c_str());
}
BENCHMARK(BM_WriteConfig)->Arg(4);

// A file of `lines` comment lines of 80 characters (with the line end):
// the file's own comment (the lines between two sections), a section's
// comment (lines inside a section), or the comment a dropped option leaves
// to the option of that name kept before it. The sections the file needs
// for a valid read come around them.
enum class CommentPlace { kBetweenSections, kInSection, kBehindRepeatedOption };

std::string MakeCommentFile(int64_t lines, CommentPlace place) {
  const std::string comment = "# " + std::string(77, 'c') + "\n";
  std::string text;
  text.reserve(static_cast<size_t>(lines) * (comment.size() + 20) + 1024);
  text += "Section \"Device\"\n Identifier \"D\"\n Driver \"orv\"\n";
  if (place == CommentPlace::kInSection) {
    for (int64_t i = 0; i < lines; ++i) text += comment;
  } else if (place == CommentPlace::kBehindRepeatedOption) {
    for (int64_t i = 0; i < lines; ++i) text += " Option \"Same\" \"on\" " + comment;
  }
  text += "EndSection\n";
  if (place == CommentPlace::kBetweenSections) {
    for (int64_t i = 0; i < lines; ++i) text += comment;
  }
  text += "Section \"Screen\"\n Identifier \"S\"\n Device \"D\"\nEndSection\n";
  return text;
}

// Run last: they change how the allocator keeps memory.
// Reads `text`, written to a file, again and again: the figures are per
// `count` of what it holds (lines, options), named `per`.
void MeasureReads(benchmark::State& state, const std::string& text, int64_t count, const char* per) {
  // Each read allocates and frees megabytes: the allocator keeps that
  // memory instead of giving it back to the system and faulting it in
  // again on the next read, so the figures are the reader's.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  std::string path = TempPath("read.conf");
  WriteText(path, text);
  for (auto _ : state) {
    XConfFile* file = ReadOnce(path);
    if (file == nullptr) state.SkipWithError("the file did not read");
    benchmark::DoNotOptimize(file);
    xf86freeConfig(file);
  }
  state.SetComplexityN(count);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters[per] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
  char label[32];
  std::snprintf(label, sizeof label, "%.2f MB", static_cast<double>(text.size()) / 1e6);
  state.SetLabel(label);
  std::remove(path.c_str());
}

// Reading a file of many comment lines costs time in proportion to the
// lines, as reading many sections does: the rate per line stays the same
// from a quarter megabyte to the reader's 16 MiB limit. (Each comment line
// used to copy the whole comment collected before it.)
void BM_ReadComments(benchmark::State& state, CommentPlace place) {
  MeasureReads(state, MakeCommentFile(state.range(0), place), state.range(0), "lines/s");
}
// 3,125 lines of 80 characters make 0.25 MB; 209,000 lines about 16.7 MB,
// just under the 16 MiB a configuration may hold.
void CommentSizes(benchmark::internal::Benchmark* b) {
  for (int64_t lines : {3125, 12500, 50000, 209000}) b->Arg(lines);
  b->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}
BENCHMARK_CAPTURE(BM_ReadComments, between_sections, CommentPlace::kBetweenSections)
    ->Apply(CommentSizes);
BENCHMARK_CAPTURE(BM_ReadComments, in_section, CommentPlace::kInSection)->Apply(CommentSizes);
// Each repeated option line is 100 bytes: 168,000 of them stay under the
// limit.
BENCHMARK_CAPTURE(BM_ReadComments, behind_repeated_option, CommentPlace::kBehindRepeatedOption)
    ->Arg(2500)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// A file whose Device section holds `options` Option lines of distinct
// names (about 28 bytes each), around the sections a valid read needs.
std::string MakeOptionFile(int64_t options) {
  std::string text;
  text.reserve(static_cast<size_t>(options) * 30 + 1024);
  text += "Section \"Device\"\n Identifier \"D\"\n Driver \"orv\"\n";
  for (int64_t i = 0; i < options; ++i) text += "    Option \"Name" + std::to_string(i) + "\" \"v\"\n";
  text += "EndSection\nSection \"Screen\"\n Identifier \"S\"\n Device \"D\"\nEndSection\n";
  return text;
}

// Reading a section of many options costs time in proportion to the
// options: the rate per option stays nearly the same from 2,500 options to
// a file at the reader's 16 MiB limit. (Each Option line used to search the
// whole list for its name and walk to the list's end.)
void BM_ReadOptions(benchmark::State& state) {
  MeasureReads(state, MakeOptionFile(state.range(0)), state.range(0), "options/s");
}
// 45,000 options make 1.2 MB; 580,000 about 16.1 MB, just under the
// 16 MiB a configuration may hold.
BENCHMARK(BM_ReadOptions)
    ->Arg(2500)
    ->Arg(10000)
    ->Arg(45000)
    ->Arg(180000)
    ->Arg(580000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
