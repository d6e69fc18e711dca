// The pitch against the set of bench/pitch_set.sh: the right-note rate over the
// steady stretch of each note, per instrument, side by side with the text (the
// dominant frequency read as a note) and with aubiopitch (yin, yinfft); the
// errors on synthetic tones; the share of zeros on silence and noise; and when
// a tone starting mid-buffer is first read.
//   pitch_eval [--direct] [--set DIR] [--library PATH] [--jobs N] [--wrong [--source S]] [--only TEXT]
// --direct calls CPitchTracker::Estimate on each 4096-sample block of each file.
// Without it each file plays through the library's file source at real-time
// pace, one process a file and many at once (at fast pace the buffers come
// faster than a host can poll), and every reading is compared with the direct one.
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exports.h"
#include "library.h"
#include "pitch_tracker.h"
#include "quenlo_hzdetect.h"
#include "result_text.h"
#include "spectrum_analyzer.h"

namespace {

// One buffer is 4096 samples at 16384 Hz, so kBufferSeconds comes out as exactly 0.25 and buffer k
// covers the seconds from k / 4 to (k + 1) / 4.
constexpr int kBuffer = 4096;
constexpr int kRate = 16384;
constexpr double kBufferSeconds = double(kBuffer) / kRate;
// Half a semitone either way, so a reading within it is nearer to the note played than to either
// neighbour.
constexpr double kCents = 50.0;
// NaN keeps "not read" apart from a reading of 0, which is a verdict and is counted. NaN compares
// unequal even to itself, so it has to be tested with std::isnan.
const double kNone = std::nan("");  // no reading at that buffer (the text's skipped ones)

// The values index Entry::reading and kSourceNames alike, so the names must stay in this order;
// Dump's header and the table columns rely on it too. kSources is the count, not a source.
enum Source { kPitch, kText, kYin, kYinFft, kSources };
const char* const kSourceNames[kSources] = {"pitch", "text", "yin", "yinfft"};

// ReadSet fills the text and the times (from and to in seconds), Direct sets buffers, and the
// readings come last because each vector is sized by buffers. The tables read all of them up to
// buffers without a further check.
struct Entry {
  std::string path, kind, group;
  double hz = 0, from = 0, to = 0;
  int buffers = 0;
  // Hertz per buffer and source: 0 for none heard, kNone where not read.
  std::vector<double> reading[kSources];
};

// Signed distance: 880 against 440 gives 1200, 220 against 440 gives -1200. Both arguments must be
// above zero for the logarithm to be finite.
double Cents(double got, double want) { return 1200.0 * std::log2(got / want); }
// The test for got > 0 comes first, so a 0 and a NaN are both "not near" and do not reach the
// logarithm. Around 440 Hz the band is about 427.5 to 452.9 Hz, ends included.
bool Near(double got, double want) { return got > 0 && std::fabs(Cents(got, want)) <= kCents; }

std::string NoteName(double hz) {
  static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  // The MIDI number, 69 being A4: 261.63 Hz gives 69 - 9 = 60, whose remainder 0 is C and whose
  // octave is 60 / 12 - 1 = 4, so "C4". The pitch must be high enough (above about 8 Hz) for the
  // number not to be negative.
  int midi = int(std::lround(69 + 12 * std::log2(hz / 440.0)));
  return std::string(names[midi % 12]) + std::to_string(midi / 12 - 1);
}

std::string Hz(double hz) {
  char s[32];
  if (std::isnan(hz)) return "-";
  std::snprintf(s, sizeof s, "%.2f Hz", hz);
  return s;
}

// Fills set with the entries whose path holds `only` (an empty one keeps everything). False means
// no list or nothing left of it; what follows needs at least one entry, since the shared mapping
// of HearAll cannot be empty.
bool ReadSet(const std::string& dir, const std::string& only, std::vector<Entry>* set) {
  std::ifstream in(dir + "/set.tsv");
  if (!in)
    return std::fprintf(stderr, "pitch_eval: no %s/set.tsv (run bench/pitch_set.sh)\n", dir.c_str()), false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Entry e;
    // Fields split at any white space, so none of them may hold a space. A line without three
    // words and three numbers, such as a heading or a blank one, is passed over, and columns after
    // the sixth are ignored.
    if (!(f >> e.path >> e.kind >> e.group >> e.hz >> e.from >> e.to)) continue;
    if (!only.empty() && e.path.find(only) == std::string::npos) continue;
    set->push_back(std::move(e));
  }
  return !set->empty();
}

// Insists on 16384 Hz mono because callers cut the samples into 4096-sample blocks and take each
// for a quarter of a second; another rate would shift every time and pitch without any error
// showing.
bool ReadSamples(const std::string& path, std::vector<int16_t>* out) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr)
    return std::fprintf(stderr, "pitch_eval: %s: %s\n", path.c_str(), sf_strerror(nullptr)), false;
  bool ok = info.samplerate == kRate && info.channels == 1;
  if (!ok) std::fprintf(stderr, "pitch_eval: %s is not %d Hz mono\n", path.c_str(), kRate);
  out->resize(size_t(info.frames));
  // With one channel a frame is one sample, so the item count that sf_read_short takes and returns
  // can be compared with the frame count. A short read counts as failure.
  if (ok) ok = sf_read_short(f, out->data(), info.frames) == info.frames;
  sf_close(f);
  return ok;
}

// aubiopitch's "seconds hertz" lines, one a buffer with -B 4096 -H 4096.
void ReadAubio(const std::string& path, Entry* e, Source s) {
  // Needs e->buffers, so it runs after Direct. A file that is absent leaves the whole row at
  // kNone, and the tables then show "-" for that source instead of counting it wrong.
  e->reading[s].assign(size_t(e->buffers), kNone);
  std::ifstream in(path);
  double t, hz;
  while (in >> t >> hz) {
    // Rounding to the nearest buffer absorbs the rounding of the printed times: 0.2499 and 0.25
    // both give buffer 1. Lines beyond the buffers counted by Direct are dropped.
    long k = std::lround(t / kBufferSeconds);
    if (k >= 0 && k < e->buffers) e->reading[s][size_t(k)] = hz;
  }
}

// The text as the library makes it from a buffer: each analysis value pairs two
// samples (the later one's 65536 times plus the earlier one's 16-bit pattern),
// then as many zeros, and the strongest bin halved is whole hertz.
double TextOf(CSpectrumAnalyzer* analyzer, const int16_t* s) {
  // One scratch array per worker thread, allocated on that thread's first call and reused after
  // it; the workers of Direct call this at the same time.
  static thread_local std::vector<float> words(kBuffer);
  for (int i = 0; i < kBuffer / 2; ++i) {
    // Through unsigned types, so that a negative earlier sample does not spread its sign over the
    // upper half. The pair 3, -1 gives 0xFFFF0003, which as a signed word is -65533, that is -1 *
    // 65536 + 3.
    uint32_t w = uint32_t(uint16_t(s[2 * i])) | (uint32_t(uint16_t(s[2 * i + 1])) << 16);
    words[size_t(i)] = float(int32_t(w));
  }
  std::fill(words.begin() + kBuffer / 2, words.end(), 0.0f);
  analyzer->Analyze(words.data(), kBuffer, 4 * kBuffer, 1);
  // Pairing halves the rate to 8192 values a second, so over 16384 points a bin is half a hertz
  // wide: a peak at bin 880 reads 440, and so does one at bin 881.
  return double(analyzer->m_peakBin >> 1);
}

// The estimator on each block, and the text on the buffers the library analyses
// (every other one, from the first).
// Returns the seconds spent in Estimate, all threads together.
double Direct(const std::string& dir, unsigned threads, std::vector<Entry>* set,
              std::vector<std::vector<double>>* pitch, std::vector<std::vector<double>>* text) {
  // Both outer vectors get their full size before any thread starts. A worker then touches just
  // the elements of the index it drew, which is why the results need no lock.
  pitch->assign(set->size(), {});
  text->assign(set->size(), {});
  // Hands out the files: each next++ gives a different index, so no file is done twice and a
  // thread that drew short files simply draws more. Each worker stops at its first index past the
  // end.
  std::atomic<size_t> next{0};
  std::atomic<int64_t> spent{0};
  auto work = [&] {
    // Summed locally and added to the shared total once, when the worker runs out of files.
    std::chrono::steady_clock::duration own{};
    // Tracker, analyzer and sample buffer belong to one thread and are reused from file to file,
    // so their set-up is outside the time measured.
    CPitchTracker tracker;
    CSpectrumAnalyzer analyzer;
    std::vector<int16_t> s;
    for (size_t i; (i = next++) < set->size();) {
      Entry& e = (*set)[i];
      // Ends the whole process, not just this thread: figures over part of a set would not be
      // comparable with those over all of it.
      if (!ReadSamples(dir + "/" + e.path, &s)) std::exit(1);
      // Whole buffers; the tail is left out. 10000 samples make 2 buffers and the last 1808 are
      // not looked at. All later sizes and loops go by this number.
      e.buffers = int(s.size() / kBuffer);
      for (int k = 0; k < e.buffers; ++k) {
        const int16_t* b = s.data() + size_t(k) * kBuffer;
        // The clock is read right around Estimate, so neither the file reading nor the text's
        // analysis enters the time per buffer. The result is in hundredths of a hertz: 44000 is
        // stored as 440.0.
        auto t0 = std::chrono::steady_clock::now();
        int32_t centi = tracker.Estimate(b);
        own += std::chrono::steady_clock::now() - t0;
        (*pitch)[i].push_back(centi / 100.0);
        (*text)[i].push_back(k % 2 == 0 ? TextOf(&analyzer, b) : kNone);
      }
    }
    spent += std::chrono::duration_cast<std::chrono::nanoseconds>(own).count();
  };
  std::vector<std::thread> pool(threads);
  for (auto& t : pool) t = std::thread(work);
  // The joins also make the workers' writes visible here, and leave the process with its main
  // thread alone before HearAll forks.
  for (auto& t : pool) t.join();
  return double(spent.load()) * 1e-9;
}

// What one process hears of a file through the library, buffer by buffer.
struct Heard {
  int32_t count;     // HZCheckStop's
  int32_t unsteady;  // buffers whose reading moved while it was being taken
  int32_t status;    // HZCheckStart's, or -1: the library or an export did not load
  int32_t done;      // the process came to the end: it did not crash
  // Fixed arrays, not vectors: the struct lives in memory shared between processes, where a vector
  // would hold a pointer into the child's private heap.
  int32_t pitch[64];
  int32_t text[64];  // -1: empty
};
// Must equal the length of the arrays in Heard. It allows 16 seconds of audio, and main turns
// longer files away before anything is played.
constexpr int kMaxBuffers = 64;

// An empty text becomes -1 so that it stays distinct from a text of "0"; main turns it into kNone.
int32_t TextValue(const QuenloChar* text) {
  std::string v = hostkit::ReadResultText(text);
  return v.empty() ? -1 : std::atoi(v.c_str());
}

// Buffer k is handed over (k + 1) buffers after the start; its reading stands
// until the next one, a buffer later. Polls every 4 ms and takes the values seen
// from 60 ms after the handover (room for the analysis) to 30 ms before the next.
void Hear(const std::string& library, const std::string& file, int buffers, Heard* out) {
  // The file to play is named through the environment, which belongs to the process: this is what
  // makes it one process a file.
  setenv("QUENLO_WAVEIN_FILE", file.c_str(), 1);
  setenv("QUENLO_WAVEIN_PACE", "realtime", 1);
  // Stands until start() has returned, so that leaving early because of a library that does not
  // bind is reported as that.
  out->status = -1;
  hostkit::Library lib(library);
  hostkit::DetectorExports detector;
  if (!detector.Bind(lib)) return;
  using Clock = std::chrono::steady_clock;
  // Taken before the start, so the time start() itself needs comes out of the 60 ms of room that
  // each window leaves after the handover.
  auto t0 = Clock::now();
  out->status = detector.start();
  if (out->status != QUENLO_HZ_STARTED) return;
  std::vector<bool> seen(size_t(buffers), false);
  for (int k = 0; k < buffers && k < kMaxBuffers;) {
    double t = std::chrono::duration<double>(Clock::now() - t0).count();
    // Buffer 0 is read from 0.31 to 0.47 s and buffer 1 from 0.56 to 0.72 s. The gaps between the
    // windows keep a poll near a handover from being booked to the wrong buffer.
    double from = (k + 1) * kBufferSeconds + 0.060, to = (k + 2) * kBufferSeconds - 0.030;
    // Moves on without sleeping, so a process that was woken late catches up with the clock at
    // once.
    if (t > to) {
      ++k;
      continue;
    }
    if (t >= from) {
      int32_t p = detector.pitch(), v = TextValue(detector.text());
      // A changed reading is counted and its mark cleared, so that the next line stores the newer
      // pair. Pitch and text are compared together, and every change adds one, also a second one
      // within the same buffer.
      if (seen[size_t(k)] && (p != out->pitch[k] || v != out->text[k]))
        ++out->unsteady, seen[size_t(k)] = false;
      if (!seen[size_t(k)]) out->pitch[k] = p, out->text[k] = v, seen[size_t(k)] = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  // Reached once the last buffer's window has passed, so the whole file has been handed over by
  // then and the count can be checked against its buffers.
  out->count = detector.stop();
  lib.KeepLoaded();
}

// One process a file, `jobs` at a time; their readings come back in shared memory.
// original: play the 44.1 kHz stereo render of a note where the set kept one,
// which the library decodes and resamples itself.
std::string Played(const std::string& dir, const Entry& e, bool original) {
  // Cuts the last four characters, a dot and a three-letter extension, and looks for the same name
  // under original/: a/b.wav becomes original/a/b.flac.
  std::string flac = dir + "/original/" + e.path.substr(0, e.path.size() - 4) + ".flac";
  // Without a readable render the set's own file is played instead. main calls this again with the
  // same arguments to learn which of the two it was.
  return original && access(flac.c_str(), R_OK) == 0 ? flac : dir + "/" + e.path;
}

std::vector<Heard> HearAll(const std::string& library, const std::string& dir, const std::vector<Entry>& set,
                           int jobs, bool original) {
  size_t bytes = set.size() * sizeof(Heard);
  // Shared, so that what a child writes is seen here, and anonymous, so that it starts as zeros:
  // `done` is 0 until a child sets it. One slot per entry, at the entry's index, whatever order
  // the children finish in.
  void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) std::perror("mmap"), std::exit(1);
  Heard* heard = static_cast<Heard*>(shared);
  // The longest files first, so the last ones to finish are short.
  std::vector<size_t> order(set.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices and leaves the set alone, so heard[i] still belongs to set[i]. The lengths come
  // from Direct, which has to have run.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return set[a].buffers > set[b].buffers; });
  int running = 0;
  // Output still buffered here would be copied into each child and printed again when the child
  // flushes.
  std::fflush(nullptr);
  for (size_t i : order) {
    // At the limit, waits for any one child to end before starting the next. How it ended is not
    // asked here; `done` tells.
    if (running == jobs) wait(nullptr), --running;
    pid_t pid = fork();
    if (pid < 0) std::perror("fork"), std::exit(1);
    if (pid == 0) {
      Hear(library, Played(dir, set[i], original), set[i].buffers, &heard[i]);
      // Written after Hear has returned, so a crash or an exit inside it leaves the 0.
      heard[i].done = 1;
      std::fflush(nullptr);
      // Leaves without running the exit handlers and static destructors that the child inherited
      // from the parent; the flush above is needed because _exit does not do it.
      _exit(0);
    }
    ++running;
  }
  while (running > 0) wait(nullptr), --running;
  // Copied out before the mapping goes away. All children have been waited for, so nobody is
  // writing any more.
  std::vector<Heard> result(heard, heard + set.size());
  munmap(shared, bytes);
  return result;
}

// ---- figures ----

struct Tally {
  // Rate gives "-" when nothing was counted, which keeps "not measured" apart from 0.0 %.
  long right = 0, all = 0;
  void Add(bool ok) { right += ok, ++all; }
  std::string Rate() const {
    char s[32];
    if (all == 0) return "-";
    std::snprintf(s, sizeof s, "%.1f %%", 100.0 * double(right) / double(all));
    return s;
  }
};

bool Steady(const Entry& e, int k) {
  // The buffer has to lie wholly inside the stretch: from 0.25 to 1.75 s takes buffers 1 to 6. The
  // small margin keeps a boundary that falls exactly on a buffer's edge from being lost to
  // rounding.
  return k * kBufferSeconds >= e.from - 1e-9 && (k + 1) * kBufferSeconds <= e.to + 1e-9;
}

// Whether a reading is right, for every kind but the onsets.
bool Right(const Entry& e, double got) {
  // Silence and noise ask for exactly 0. For an organ stop the key's note and the ones one and two
  // octaves below all count as right.
  if (e.kind == "none") return got == 0;
  if (e.kind == "organ") return Near(got, e.hz) || Near(got, e.hz / 2) || Near(got, e.hz / 4);
  return Near(got, e.hz);
}

double Median(std::vector<double> v) {
  // Takes a copy, so the caller's order stays. For an even count it is the upper of the middle
  // two: 1, 2, 3, 4 gives 3. The values must hold no NaN, which would upset the sort; callers
  // filter them out first.
  if (v.empty()) return kNone;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// What the lists of wrong readings show: `source` is an index of type Source, and `listed` caps
// the notes printed when `wrong` is off.
struct Options {
  bool wrong = false;
  int source = kPitch;
  size_t listed = 40;
};

// What the closing summary gives of each table: the pitch's.
struct Summary {
  // Each table adds its own share while printing, so these are complete only after all the tables
  // have run. A kind absent from the set stays empty and prints as "-".
  Tally notes, organ, synth, noise, onsets;
};

std::string CentsText(const std::vector<double>& cents) {
  char s[32];
  double m = Median(cents);
  if (std::isnan(m)) return "-";
  std::snprintf(s, sizeof s, "%.1f", m);
  return s;
}

// The notes of a kind wrong in most of their steady readings, with their median reading.
void PrintWrongNotes(const std::vector<Entry>& set, const char* kind, const char* title, const Options& o) {
  std::vector<std::string> lines;
  for (const Entry& e : set) {
    if (e.kind != kind) continue;
    std::vector<double> got;
    int wrong = 0;
    for (int k = 0; k < e.buffers; ++k) {
      double v = e.reading[o.source][size_t(k)];
      // Buffers the source did not read are left out of both counts, so the text is judged on
      // about half as many as the pitch.
      if (!Steady(e, k) || std::isnan(v)) continue;
      got.push_back(v);
      wrong += !Right(e, v);
    }
    // More than half must be wrong: 4 of 8 is not listed, 5 of 8 is. A note without any reading
    // drops out here too, so the median below has something to work on.
    if (2 * wrong <= int(got.size())) continue;
    double m = Median(got);
    char s[200];
    // The strings made inside the call live until it returns, so their c_str() pointers hold that
    // long. A median of 0 has no distance in cents and gets no bracket.
    std::snprintf(s, sizeof s, "  %-20s %-4s %9s: %d of %zu wrong, median reading %s%s", e.group.c_str(),
                  NoteName(e.hz).c_str(), Hz(e.hz).c_str(), wrong, got.size(), Hz(m).c_str(),
                  m > 0 ? (" (" + std::to_string(std::lround(Cents(m, e.hz))) + " cents)").c_str() : "");
    lines.push_back(s);
  }
  std::printf("\n%s wrong in most of their readings (%s): %zu\n", title, kSourceNames[o.source],
              lines.size());
  for (size_t i = 0; i < lines.size() && (o.wrong || i < o.listed); ++i)
    std::printf("%s\n", lines[i].c_str());
  if (!o.wrong && lines.size() > o.listed)
    std::printf("  ... %zu more (--wrong lists all)\n", lines.size() - o.listed);
}

void PrintNotes(const std::vector<Entry>& set, const Options& o, Summary* sum) {
  // The map sorts by name, so `order` keeps the groups as they first appear in set.tsv, and the
  // rows follow that.
  std::map<std::string, Tally[kSources]> by;
  // How far the right pitch readings are from the note, in cents.
  std::map<std::string, std::vector<double>> off;
  std::vector<double> allOff;
  std::vector<std::string> order;
  std::map<std::string, int> notes;
  Tally all[kSources];
  int allNotes = 0;
  for (const Entry& e : set) {
    if (e.kind != "note") continue;
    // Has to be asked before the loop below, where indexing the map creates the group.
    if (!by.count(e.group)) order.push_back(e.group);
    ++notes[e.group];
    // A '+' in the group's name marks a variant: it gets its own row and error distances but stays
    // out of the overall row, the closing summary and the counts of error kinds.
    bool variant = e.group.find('+') != std::string::npos;
    allNotes += !variant;
    for (int s = 0; s < kSources; ++s)
      for (int k = 0; k < e.buffers; ++k) {
        double got = e.reading[s][size_t(k)];
        if (!Steady(e, k) || std::isnan(got)) continue;
        by[e.group][s].Add(Near(got, e.hz));
        if (!variant) all[s].Add(Near(got, e.hz));
        // Distances are gathered for right readings alone, so they say how fine the pitch is and
        // stay at or below 50; octave errors show in the rates instead.
        if (s != kPitch || !Near(got, e.hz)) continue;
        off[e.group].push_back(std::fabs(Cents(got, e.hz)));
        if (!variant) allOff.push_back(std::fabs(Cents(got, e.hz)));
      }
  }
  // With no notes in the set, for example after --only, the whole section is left out.
  if (order.empty()) return;
  sum->notes = all[kPitch];
  std::printf("\nNotes: right-note rate (within %.0f cents of the note played) over the buffers inside\n",
              kCents);
  std::printf("[0.25 s, note off - 0.25 s]; the text on every other buffer, as the library analyses;\n");
  std::printf("cents: the median distance of the right pitch readings from the note\n");
  std::printf("%-20s %5s %8s %9s %6s %9s %9s %9s\n", "instrument", "notes", "buffers", "pitch", "cents",
              "text", "yin", "yinfft");
  // The buffers column is the pitch's count. Rates of sources that read fewer buffers are over
  // their own counts.
  auto row = [](const std::string& name, int n, const Tally* t, const std::vector<double>& cents) {
    std::printf("%-20s %5d %8ld %9s %6s %9s %9s %9s\n", name.c_str(), n, t[kPitch].all,
                t[kPitch].Rate().c_str(), CentsText(cents).c_str(), t[kText].Rate().c_str(),
                t[kYin].Rate().c_str(), t[kYinFft].Rate().c_str());
  };
  // Plain instruments first, then their total, then the variants below it, so that the total
  // stands under the rows it sums.
  for (const std::string& g : order)
    if (g.find('+') == std::string::npos) row(g, notes[g], by[g], off[g]);
  row("all instruments", allNotes, all, allOff);
  for (const std::string& g : order)
    if (g.find('+') != std::string::npos) row(g, notes[g], by[g], off[g]);

  // Where the wrong readings of the instruments went: the kind of error says what to tune.
  long kinds[kSources][5] = {};
  for (const Entry& e : set) {
    if (e.kind != "note" || e.group.find('+') != std::string::npos) continue;
    for (int s = 0; s < kSources; ++s)
      for (int k = 0; k < e.buffers; ++k) {
        double got = e.reading[s][size_t(k)];
        if (!Steady(e, k) || std::isnan(got) || Near(got, e.hz)) continue;
        // For a note of 440 Hz, 0 is kind 1, 880 is kind 2, 220 is kind 3 and 660 is kind 4. Right
        // readings were skipped above.
        int kind = got == 0 ? 1 : Near(got, 2 * e.hz) ? 2 : Near(got, e.hz / 2) ? 3 : 4;
        ++kinds[s][0], ++kinds[s][kind];
      }
  }
  std::printf("\nWrong readings of the instruments: read 0 / an octave up / an octave down / other\n");
  for (int s = 0; s < kSources; ++s)
    std::printf("  %-7s %5ld: %ld / %ld / %ld / %ld\n", kSourceNames[s], kinds[s][0], kinds[s][1],
                kinds[s][2], kinds[s][3], kinds[s][4]);

  PrintWrongNotes(set, "note", "Notes", o);
}

void PrintOrgan(const std::vector<Entry>& set, const Options& o, Summary* sum) {
  // One tally each for the key's note, an octave below and two below. A reading can be near at
  // most one of them, as they lie 1200 cents apart, so the percentages printed add up to at most
  // 100 before rounding.
  std::map<std::string, Tally[kSources][3]> by;
  std::vector<std::string> order;
  for (const Entry& e : set) {
    if (e.kind != "organ") continue;
    if (!by.count(e.group)) order.push_back(e.group);
    for (int s = 0; s < kSources; ++s)
      for (int k = 0; k < e.buffers; ++k) {
        double got = e.reading[s][size_t(k)];
        if (!Steady(e, k) || std::isnan(got)) continue;
        by[e.group][s][0].Add(Near(got, e.hz));
        by[e.group][s][1].Add(Near(got, e.hz / 2));
        by[e.group][s][2].Add(Near(got, e.hz / 4));
        // The summary takes a match with any of the three as right.
        if (s == kPitch) sum->organ.Add(Right(e, got));
      }
  }
  if (order.empty()) return;
  std::printf("\nOrgan stops (ambiguous: some sound one or two octaves below the key): right-note rate\n");
  std::printf("against the key played, an octave below, two octaves below (%%)\n");
  std::printf("%-18s %7s %15s %15s %15s %15s\n", "stop", "buffers", "pitch", "text", "yin", "yinfft");
  for (const std::string& g : order) {
    std::printf("%-18s %7ld", g.c_str(), by[g][0][0].all);
    for (int s = 0; s < kSources; ++s) {
      char c[64];
      auto pc = [](const Tally& t) { return t.all ? 100.0 * double(t.right) / double(t.all) : 0.0; };
      std::snprintf(c, sizeof c, "%.0f/%.0f/%.0f", pc(by[g][s][0]), pc(by[g][s][1]), pc(by[g][s][2]));
      std::printf(" %15s", c);
    }
    std::printf("\n");
  }
  PrintWrongNotes(set, "organ", "Organ notes (at none of those)", o);
}

void PrintSynth(const std::vector<Entry>& set, Summary* sum) {
  std::vector<std::string> order;
  for (const Entry& e : set)
    if (e.kind == "synth" && std::find(order.begin(), order.end(), e.group) == order.end())
      order.push_back(e.group);
  if (order.empty()) return;
  std::printf("\nSynthetic tones (41 to 2093 Hz, white noise at 20 dB SNR): readings within %.0f cents,\n",
              kCents);
  std::printf(
      "median and 99th percentile of the error in cents (inf: read as 0), tones read wrong at least once\n");
  std::printf("%-8s %-7s %8s %9s %5s %8s %8s  %s\n", "kind", "source", "buffers", "within", "all?", "median",
              "p99", "wrong at (Hz)");
  for (const std::string& g : order)
    for (int s = 0; s < kSources; ++s) {
      Tally t;
      std::vector<double> errors;
      std::string at;
      int tones = 0;
      for (const Entry& e : set) {
        if (e.kind != "synth" || e.group != g) continue;
        bool wrong = false;
        for (int k = 0; k < e.buffers; ++k) {
          double got = e.reading[s][size_t(k)];
          if (!Steady(e, k) || std::isnan(got)) continue;
          t.Add(Near(got, e.hz));
          if (s == kPitch) sum->synth.Add(Near(got, e.hz));
          // A tone is wrong from a single bad steady reading; it is counted once however many it
          // has.
          wrong |= !Near(got, e.hz);
          // A reading of 0 has no distance in cents. As infinity it sorts last and pushes the
          // percentiles up, where leaving it out would flatter a source that often hears nothing.
          errors.push_back(got > 0 ? std::fabs(Cents(got, e.hz)) : INFINITY);
        }
        // The count rises for wrong tones alone, as && stops before it otherwise. The first eight
        // are named, the ninth adds the dots, and later ones just raise the count.
        if (wrong && ++tones <= 8) at += (at.empty() ? "" : " ") + std::to_string(std::lround(e.hz));
        if (wrong && tones == 9) at += " ...";
      }
      std::sort(errors.begin(), errors.end());
      auto pct = [&](double p) {
        if (errors.empty()) return std::string("-");
        // The smallest error that at least the share p of the readings does not exceed: of 10
        // errors the median is the fifth and the 99th percentile the tenth. It needs the sort
        // above.
        double v = errors[std::min(errors.size() - 1, size_t(std::ceil(p * double(errors.size()))) - 1)];
        char c[32];
        std::snprintf(c, sizeof c, "%.2f", v);
        return std::isinf(v) ? std::string("inf") : std::string(c);
      };
      std::string summary = tones == 0 ? at : std::to_string(tones) + " tones: " + at;
      std::printf("%-8s %-7s %8ld %9s %5s %8s %8s  %s\n", s == 0 ? g.c_str() : "", kSourceNames[s], t.all,
                  t.Rate().c_str(), t.right == t.all ? "yes" : "no", pct(0.5).c_str(), pct(0.99).c_str(),
                  summary.c_str());
    }
}

void PrintNoise(const std::vector<Entry>& set, Summary* sum) {
  bool any = false;
  for (const Entry& e : set) {
    if (e.kind != "none") continue;
    if (!any) {
      std::printf("\nSilence and noise (-20 dBFS): share of readings that are 0\n");
      std::printf("%-20s %8s %9s %9s %9s %9s\n", "file", "buffers", "pitch", "text", "yin", "yinfft");
      any = true;
    }
    Tally t[kSources];
    // No test for a steady stretch here: silence and noise ought to read 0 from the first buffer
    // to the last.
    for (int s = 0; s < kSources; ++s)
      for (int k = 0; k < e.buffers; ++k)
        if (!std::isnan(e.reading[s][size_t(k)])) t[s].Add(e.reading[s][size_t(k)] == 0);
    sum->noise.right += t[kPitch].right, sum->noise.all += t[kPitch].all;
    std::printf("%-20s %8ld %9s %9s %9s %9s\n", e.group.c_str(), t[kPitch].all, t[kPitch].Rate().c_str(),
                t[kText].Rate().c_str(), t[kYin].Rate().c_str(), t[kYinFft].Rate().c_str());
  }
}

void PrintOnsets(const std::vector<Entry>& set, Summary* sum) {
  bool any = false;
  for (const Entry& e : set) {
    if (e.kind != "onset") continue;
    // The onset as a sample number, and the buffer holding it: 1.1 s is sample 18022, which lies
    // in buffer 4 (samples 16384 to 20479).
    long at = std::lround(e.from * kRate);
    int onset = int(at / kBuffer);
    if (!any) {
      std::printf("\nOnsets: buffer of the first reading that is not 0 / of the first right one; ok when\n");
      std::printf(
          "nothing is read before the onset's buffer and it is right by the next (the text: the one "
          "after)\n");
      std::printf("%-24s %8s %6s %11s %11s %11s %11s\n", "file", "onset at", "buffer", "pitch", "text", "yin",
                  "yinfft");
      any = true;
    }
    std::printf("%-24s %8ld %6d", (e.group + " " + NoteName(e.hz)).c_str(), at, onset);
    for (int s = 0; s < kSources; ++s) {
      // -1 stands for "did not happen". The two differ when the first sound is misread, as it can
      // be while the tone fills just part of the buffer.
      int first = -1, right = -1;
      for (int k = 0; k < e.buffers; ++k) {
        double got = e.reading[s][size_t(k)];
        if (std::isnan(got)) continue;
        if (first < 0 && got != 0) first = k;
        if (right < 0 && Near(got, e.hz)) right = k;
      }
      // With the onset in buffer 4, nothing may be read in buffers 0 to 3 and the pitch must be
      // right by buffer 5. The text gets until 6, because it is made on even buffers and 5 has
      // none. A wrong reading in buffer 4 itself does not count against a source.
      bool ok = (first < 0 || first >= onset) && right >= 0 && right <= onset + 1 + (s == kText);
      if (s == kPitch) sum->onsets.Add(ok);
      std::string v = (first < 0 ? std::string("-") : std::to_string(first)) + "/" +
                      (right < 0 ? std::string("-") : std::to_string(right)) + (ok ? " ok" : " NO");
      std::printf(" %11s", v.c_str());
    }
    std::printf("\n");
  }
}

void PrintWrong(const std::vector<Entry>& set, int s) {
  std::printf("\nWrong readings (%s): file, buffer, expected, got\n", kSourceNames[s]);
  for (const Entry& e : set)
    for (int k = 0; k < e.buffers; ++k) {
      double got = e.reading[s][size_t(k)];
      if (std::isnan(got)) continue;
      bool wrong;
      std::string want;
      if (e.kind == "onset") {
        long at = std::lround(e.from * kRate);
        // For an onset at sample 18022, buffer 3 ends at 16384 and is before it, and buffer 5
        // starts at 20480 and is after it. The later ones must also be steady, so the end of the
        // tone is not judged.
        bool before = (k + 1) * kBuffer <= at, after = k * kBuffer >= at && Steady(e, k);
        if (!before && !after) continue;  // the onset's own buffer may read either way
        wrong = before ? got != 0 : !Near(got, e.hz);
        want = before ? "0" : Hz(e.hz);
      } else {
        // The same choice of buffers as in the tables: all of them for silence and noise, the
        // steady ones for the rest.
        if (e.kind != "none" && !Steady(e, k)) continue;
        wrong = !Right(e, got);
        want = e.kind == "none"    ? "0"
               : e.kind == "organ" ? Hz(e.hz) + ", " + Hz(e.hz / 2) + " or " + Hz(e.hz / 4)
                                   : Hz(e.hz);
      }
      if (wrong) std::printf("  %s %d %s %s\n", e.path.c_str(), k, want.c_str(), Hz(got).c_str());
    }
}

// Every reading, one line a buffer, for comparing runs with other tools.
bool Dump(const std::string& path, const std::vector<Entry>& set) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return std::perror(path.c_str()), false;
  std::fprintf(f, "path\tkind\tgroup\tbuffer\tsteady\texpected\tpitch\ttext\tyin\tyinfft\n");
  for (const Entry& e : set)
    for (int k = 0; k < e.buffers; ++k) {
      std::fprintf(f, "%s\t%s\t%s\t%d\t%d\t%.4f", e.path.c_str(), e.kind.c_str(), e.group.c_str(), k,
                   int(Steady(e, k)), e.hz);
      for (int s = 0; s < kSources; ++s) {
        double v = e.reading[s][size_t(k)];
        // A source without a reading leaves its column empty but keeps the tab, so the columns
        // stay in line; the value passed along is then ignored by the format.
        std::fprintf(f, std::isnan(v) ? "\t" : "\t%.2f", v);
      }
      std::fprintf(f, "\n");
    }
  // Closing writes out what is still buffered, so a full disk may show up only here.
  return std::fclose(f) == 0;
}

}  // namespace

// Direct runs in both modes, since it counts the buffers and gives the readings that playing is
// compared with. Then the pitch and text come from it or from the library, the aubiopitch files
// are added, and the tables print and fill the summary on the way. Exit status 1 means no set, a
// file that cannot be read or is too long, every playing failed, or the dump not written.
int main(int argc, char** argv) {
  CLI::App app{"The pitch (HZReturnPitch) against the set of bench/pitch_set.sh"};
  std::string dir = "build/pitchset", library, only, source = "pitch", dump;
  bool direct = false, original = false;
  // Each process sleeps between polls: even two cores keep well over a hundred on time.
  int jobs = 128;
  // hardware_concurrency may return 0 when the number is not known.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  Options o;
  CLI::Option* directFlag = app.add_flag(
      "--direct", direct, "Call CPitchTracker::Estimate on each block instead of playing the files");
  app.add_flag("--original", original,
               "Play each note from its 44.1 kHz stereo render: the library decodes and resamples it")
      ->excludes(directFlag);
  app.add_option("--set", dir, "The set's folder")->capture_default_str();
  app.add_option("--library", library, "The library (default: lib/libQuenloHZDetect.so beside bin/)");
  app.add_option("--jobs", jobs, "Files playing at once through the library")
      ->capture_default_str()
      ->check(CLI::Range(1, 4096));
  app.add_flag("--wrong", o.wrong, "List every wrong reading, and every note wrong in most of them");
  app.add_option("--source", source, "Whose wrong readings and notes to list")
      ->check(CLI::IsMember({"pitch", "text", "yin", "yinfft"}))
      ->capture_default_str();
  app.add_option("--threads", threads, "Threads of the direct run")
      ->capture_default_str()
      ->check(CLI::Range(1, 4096));
  app.add_option("--dump", dump, "Write every reading to this file, a line a buffer (tab-separated)");
  app.add_option("--only", only, "Only the files whose path holds this text");
  CLI11_PARSE(app, argc, argv);
  // The option's check has already limited the name to these four, so the search finds one and its
  // position is the Source value.
  o.source = int(std::find(kSourceNames, kSourceNames + kSources, source) - kSourceNames);
  if (library.empty()) {
    char self[4096];
    // readlink writes no terminating zero, hence the string built from the length it returned.
    // Should it fail, argv[0] serves instead.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string bin = n > 0 ? std::string(self, size_t(n)) : std::string(argv[0]);
    // Keeps everything up to the last slash: /x/bin/pitch_eval gives /x/bin/../lib/. Without a
    // slash rfind's npos plus one wraps to 0, and the path is relative to the working directory.
    library = bin.substr(0, bin.rfind('/') + 1) + "../lib/libQuenloHZDetect.so";
  }

  std::vector<Entry> set;
  if (!ReadSet(dir, only, &set)) return 1;
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::vector<double>> pitch, text;
  double estimating = Direct(dir, threads, &set, &pitch, &text);
  double directSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  long buffers = 0;
  for (const Entry& e : set) buffers += e.buffers;
  std::printf("pitch set %s: %zu files, %ld buffers\n", dir.c_str(), set.size(), buffers);
  std::printf("direct: CPitchTracker::Estimate on every block, the text's analysis on every other, %.2f s;\n",
              directSeconds);
  std::printf("  Estimate: %.1f us a buffer, %u thread%s at once\n", 1e6 * estimating / double(buffers),
              threads, threads == 1 ? "" : "s");

  if (direct) {
    for (size_t i = 0; i < set.size(); ++i)
      set[i].reading[kPitch] = pitch[i], set[i].reading[kText] = text[i];
  } else {
    // Checked for the whole set before the first process starts, because the arrays of Heard
    // cannot hold more.
    for (const Entry& e : set)
      if (e.buffers > kMaxBuffers)
        return std::fprintf(stderr, "pitch_eval: %s is too long\n", e.path.c_str()), 1;
    auto t1 = std::chrono::steady_clock::now();
    std::vector<Heard> heard = HearAll(library, dir, set, jobs, original);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    long pitchSame = 0, pitchNear = 0, originals = 0, textSame = 0, textAll = 0, held = 0, skipped = 0,
         unsteady = 0, miscounted = 0, failed = 0;
    for (size_t i = 0; i < set.size(); ++i) {
      Entry& e = set[i];
      const Heard& h = heard[i];
      // Start as unread, so a file whose process failed drops out of the tables instead of
      // counting as wrong.
      e.reading[kPitch].assign(size_t(e.buffers), kNone);
      e.reading[kText].assign(size_t(e.buffers), kNone);
      if (h.status != QUENLO_HZ_STARTED || !h.done) {
        // The first failure is explained and the rest are counted, since a missing library would
        // otherwise print the same line for every file.
        if (failed++ == 0)
          std::fprintf(stderr, "pitch_eval: %s: %s\n", e.path.c_str(),
                       !h.done          ? "its process ended before the recording did"
                       : h.status == -1 ? ("no " + library + " with the four exports").c_str()
                                        : hostkit::StartStatusText(h.status));
        continue;
      }
      unsteady += h.unsteady;
      // Resampled, the render may end a few samples short of its last buffer.
      bool resampled = Played(dir, e, original) != dir + "/" + e.path;
      originals += resampled;
      // A file of 12 buffers should count 13, as stopping hands back one more that is empty. A
      // resampled render that ends short may count 12.
      miscounted += h.count != e.buffers + 1 && !(resampled && h.count == e.buffers);
      for (int k = 0; k < e.buffers; ++k) {
        e.reading[kPitch][size_t(k)] = h.pitch[k] / 100.0;
        double got = e.reading[kPitch][size_t(k)], want = pitch[i][size_t(k)];
        // Both sides are a whole number of hundredths divided by 100.0, so equal readings are
        // equal doubles and == is exact.
        pitchSame += got == want;
        // Equality is tried first because two readings of 0 agree, yet Near turns a 0 down.
        pitchNear += got == want || Near(got, want);
        // The library analyses the even buffers, so over an odd one the text should stand as it
        // was. It is compared with the buffer before and stays kNone in the readings, as it does
        // in the direct run.
        if (k % 2 != 0) {
          ++skipped, held += h.text[k] == h.text[k - 1];
          continue;
        }
        e.reading[kText][size_t(k)] = h.text[k] < 0 ? kNone : h.text[k];
        ++textAll;
        // An empty text is NaN here and equals nothing, so it counts as different from the direct
        // one.
        textSame += e.reading[kText][size_t(k)] == text[i][size_t(k)];
      }
    }
    std::printf("library: %s, every file at real-time pace, %d at a time, %.1f s\n", library.c_str(), jobs,
                seconds);
    if (originals > 0)
      std::printf(
          "  %ld notes played from their 44.1 kHz stereo renders; the pitch within %.0f cents of direct"
          " on %ld of %ld buffers\n",
          originals, kCents, pitchNear, buffers);
    std::printf("  the same as direct: pitch on %ld of %ld buffers, text on %ld of %ld analysed ones;\n",
                pitchSame, buffers, textSame, textAll);
    std::printf("  the text unchanged over %ld of %ld buffers in between\n", held, skipped);
    std::printf(
        "  readings that moved while read (the later taken): %ld; files whose buffer count was off: %ld; "
        "failed: %ld\n",
        unsteady, miscounted, failed);
    // As long as one file was heard the tables are still worth printing; the failures are in the
    // line above.
    if (failed == long(set.size())) return 1;
  }
  for (Entry& e : set) {
    // Both modes read these: aubiopitch's output lies beside each file of the set, also when the
    // library played the stereo render.
    ReadAubio(dir + "/" + e.path + ".yin", &e, kYin);
    ReadAubio(dir + "/" + e.path + ".yinfft", &e, kYinFft);
  }
  Summary sum;
  PrintNotes(set, o, &sum);
  PrintOrgan(set, o, &sum);
  PrintSynth(set, &sum);
  PrintNoise(set, &sum);
  PrintOnsets(set, &sum);
  if (o.wrong) PrintWrong(set, o.source);
  if (!dump.empty() && !Dump(dump, set)) return 1;
  std::printf(
      "\npitch: notes %s right, organ %s (key, one or two octaves below), synthetic %s within %.0f cents,\n",
      sum.notes.Rate().c_str(), sum.organ.Rate().c_str(), sum.synth.Rate().c_str(), kCents);
  std::printf("  silence and noise %s read 0, onsets %ld of %ld ok\n", sum.noise.Rate().c_str(),
              sum.onsets.right, sum.onsets.all);
  return 0;
}
