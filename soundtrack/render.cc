#include "soundtrack/render.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>

#include "base/messages.h"      // printError, printOutput
#include "base/state.h"         // noteUnwritten
#include "rom/rom.h"            // outputIsImage
#include "sequence/sequence.h"  // SongReader
#include "soundtrack/synth.h"

RenderLimits renderLimits;

namespace {

constexpr uint64_t kTailFrames = 2 * kRenderRate;   // after a song without a forever loop
constexpr uint64_t kFadeFrames = 10 * kRenderRate;  // after the loop point
// The loudest sample's level: -1 dBFS.
const double kPeakLevel = std::pow(10.0, -1.0 / 20);
constexpr int kBlock = 4096;  // frames rendered, spooled or converted at a time

// Renders into an unnamed float spool (left and right interleaved) with the fade applied,
// keeping the peak.
class SpoolSink : public RenderSink {
 public:
  SpoolSink(RenderSynth& synth, FILE* spool) : synth_(synth), spool_(spool) {}

  // Splits a span into blocks that fit the buffers: 10,000 frames become 4096, 4096 and 1808. The
  // fade needs each frame's position in the whole song, so first advances with every block.
  void frames(uint64_t first, uint64_t count, const RenderPlan& plan) override {
    while (count > 0) {
      const int n = static_cast<int>(std::min<uint64_t>(count, kBlock));
      synth_.render(left_, right_, n);
      for (int i = 0; i < n; ++i) {
        const double gain = fadeGain(plan, first + static_cast<uint64_t>(i));
        const float l = static_cast<float>(left_[i] * gain),
                    r = static_cast<float>(right_[i] * gain);
        // Measured after the fade, so the scale later fits the samples as spooled.
        peak_ = std::max({peak_, std::fabs(l), std::fabs(r)});
        both_[2 * i] = l;
        both_[2 * i + 1] = r;
      }
      // A short write is only remembered here; the song plays on, and renderFile checks ok()
      // before it converts anything.
      if (std::fwrite(both_, sizeof(float) * 2, n, spool_) != static_cast<size_t>(n)) ok_ = false;
      first += static_cast<uint64_t>(n);
      count -= static_cast<uint64_t>(n);
    }
  }
  void message(const uint8_t* bytes, uint8_t length) override { synth_.message(bytes, length); }

  float peak() const { return peak_; }
  bool ok() const { return ok_; }

 private:
  RenderSynth& synth_;
  FILE* spool_;
  float left_[kBlock], right_[kBlock], both_[2 * kBlock];
  float peak_ = 0;
  bool ok_ = true;
};

// The spool has no name to clean up or to clash with those of parallel renders. Where the file
// system refuses O_TMPFILE, tmpfile() takes over.
FILE* openSpool() {
#ifdef O_TMPFILE
  // Beside the output, not in memory: a long render spools hundreds of MiB.
  const int fd = open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (FILE* file = fdopen(fd, "w+b")) return file;
    // A failed fdopen leaves the descriptor with its caller.
    close(fd);
  }
#endif
  return std::tmpfile();
}

// Converts the spool to 16-bit, its peak at -1 dBFS, into the FLAC file `path`.
bool writeFlac(FILE* spool, uint64_t frames, float peak, const std::string& path) {
  std::unique_ptr<FlacWriter> flac = FlacWriter::open(path);
  if (!flac || std::fseek(spool, 0, SEEK_SET) != 0) return false;
  // A peak of 0.5 gives a scale of about 58,407, which puts the loudest sample at 29,204. A silent
  // song has peak 0 and gets scale 0 instead of a division by zero.
  const double scale = peak > 0 ? kPeakLevel * 32767 / peak : 0;
  std::unique_ptr<float[]> in(new float[2 * kBlock]);
  std::unique_ptr<int16_t[]> out(new int16_t[2 * kBlock]);
  for (uint64_t done = 0; done < frames;) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(frames - done, kBlock));
    if (std::fread(in.get(), sizeof(float) * 2, n, spool) != n) return false;
    for (size_t i = 0; i < 2 * n; ++i)
      out[i] = static_cast<int16_t>(std::clamp(std::lround(in[i] * scale), -32768L, 32767L));
    if (!flac->write(out.get(), static_cast<int64_t>(n))) return false;
    done += n;
  }
  return flac->close();
}

// What the render of one song came to, shared with the process that rendered it.
struct Outcome {
  // Plain values only: a child fills this in shared memory, where a pointer or string would refer
  // to the child's own heap.
  bool image = false;  // the name is the image's: not written
  bool finished = false;
  // Stays false if the child dies early, so the parent then reports the file as unwritten.
  bool written = false;
  bool capped = false;
  bool cut = false;
  uint64_t frames = 0;
};

// The hidden name beside `name` that the process `pid` renders into until the file is whole.
std::string temporaryName(const std::string& name, pid_t pid) {
  return "." + name + ".molv" + std::to_string(pid);
}

// Renders `song` with `bank` of `soundFont` into the FLAC file `name`, under a temporary
// name beside it until complete.
void renderFile(const Song& song, int32_t bank, const std::string& soundFont,
                const std::string& name, Outcome& outcome) {
  std::unique_ptr<RenderSynth> synth = RenderSynth::open(soundFont);
  std::unique_ptr<FILE, int (*)(FILE*)> spool(synth ? openSpool() : nullptr, &std::fclose);
  if (!synth || !spool) {
    outcome.finished = true;
    return;
  }
  synth->selectBank(bank);
  SpoolSink sink(*synth, spool.get());
  const RenderPlan plan = playSong(song, &sink);
  outcome.frames = plan.frames;
  outcome.capped = plan.capped;
  outcome.cut = plan.cut;
  const std::string temporary = temporaryName(name, getpid());
  bool written = sink.ok() && std::fflush(spool.get()) == 0 &&
                 writeFlac(spool.get(), plan.frames, sink.peak(), temporary);
  written = written && std::rename(temporary.c_str(), name.c_str()) == 0;
  if (!written) std::remove(temporary.c_str());
  outcome.written = written;
  outcome.finished = true;
}

// One song to render.
struct Job {
  // This and match point into the caller's vector, which must not be resized while jobs exist.
  SongPlay* play;
  const SongMatch* match;
  std::string name;
  Outcome* outcome = nullptr;
  // The child rendering this job, or -1 when none is.
  pid_t pid = -1;
};

size_t cores() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  // At least 1: with no slots renderAll would loop without launching anything.
  return count > 0 ? static_cast<size_t>(count) : 1;
}

// Renders `job` with its song as read again from the image (none: it could not be read).
void renderJob(const Job& job, const Song* song) {
  if (!song) {
    job.outcome->finished = true;
    return;
  }
  renderFile(*song, job.match->bank, job.match->block->soundFont, job.name, *job.outcome);
}

// The order to render `jobs` in: the longest first, so that the last to finish are short.
// Each song is read and played once, however many entries name it.
std::vector<size_t> longestFirst(const std::vector<Job>& jobs) {
  std::vector<std::pair<uint64_t, size_t>> order;
  std::map<uint64_t, uint64_t> frames;  // by the song's bytes
  SongReader reader;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const SongEntry& entry = *jobs[i].play->song;
    const uint64_t key = uint64_t{entry.start} << 32 | entry.bytes;
    auto known = frames.find(key);
    if (known == frames.end()) {
      const Song* song = reader.read(entry);
      known = frames.emplace(key, song ? playSong(*song, nullptr).frames : 0).first;
    }
    order.push_back({known->second, i});
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<size_t> indices;
  for (const auto& [length, index] : order) indices.push_back(index);
  return indices;
}

// Starts `job` in a process of its own (without one to spare, renders it here); returns
// the process, or -1.
pid_t launch(Job& job, SongReader& reader) {
  // Read here, before the fork: the process gets its copy and this one holds one song.
  const Song* song = reader.read(*job.play->song);
  const pid_t pid = fork();
  if (pid == 0) {
    renderJob(job, song);
    _exit(0);
  }
  if (pid < 0) renderJob(job, song);
  return pid < 0 ? -1 : pid;
}

// Renders every job, as many at once as cores, each in a process of its own.
void renderAll(std::vector<Job>& jobs) {
  SongReader reader;
  if (!renderLimits.parallel) {
    for (Job& job : jobs) renderJob(job, reader.read(*job.play->song));
    return;
  }
  const std::vector<size_t> order = longestFirst(jobs);
  const size_t slots = cores();
  size_t launched = 0, running = 0;
  std::fflush(nullptr);
  while (launched < jobs.size() || running > 0) {
    while (running < slots && launched < jobs.size()) {
      Job& job = jobs[order[launched++]];
      job.pid = launch(job, reader);
      if (job.pid >= 0) ++running;
    }
    if (running == 0) continue;
    int status;
    const pid_t ended = wait(&status);
    if (ended < 0) break;
    for (Job& job : jobs)
      if (job.pid == ended) {
        // A process that died on the way leaves its hidden file: it goes.
        if (!job.outcome->written) std::remove(temporaryName(job.name, ended).c_str());
        job.pid = -1;
        --running;
      }
  }
}

// The songs of `plays` to render, each with its bank and file name; a bank without samples
// is reported and its song left out.
std::vector<Job> renderJobs(std::vector<SongPlay>& plays) {
  std::vector<Job> jobs;
  for (SongPlay& play : plays) {
    if (!play.match) continue;
    const SongMatch& match = *play.match;
    if (!match.block || match.block->wavs == 0) {
      printError("Song %s: bank %d of .ctl 0x%06X has no samples: not rendered\n",
                 play.song->file.c_str(), match.bank, match.control);
      continue;
    }
    jobs.push_back({&play, &match, renderName(*play.song)});
  }
  return jobs;
}

// The lines of one job's outcome; true when its file was written.
bool reportOutcome(Job& job, const Outcome& outcome, bool quiet) {
  const char* file = job.play->song->file.c_str();
  if (outcome.capped)
    printError("Song %s is longer than 30 minutes: rendered up to 30 minutes\n", file);
  if (outcome.cut)
    printError("Song %s plays more than %d events: rendered up to there\n", file,
               static_cast<int>(renderLimits.maxEvents));
  if (outcome.image) return false;
  if (!outcome.written) {
    printError("Unable to write %s\n", job.name.c_str());
    noteUnwritten(job.name);
    return false;
  }
  job.play->render = job.name;
  const uint64_t seconds = outcome.frames / kRenderRate;
  if (!quiet)
    printOutput("Rendered %s (%d:%02d)\n", job.name.c_str(), static_cast<int>(seconds / 60),
                static_cast<int>(seconds % 60));
  return true;
}

}  // namespace

double fadeGain(const RenderPlan& plan, uint64_t frame) {
  if (!plan.fades || frame < plan.fadeStart) return 1;
  const uint64_t into = frame - plan.fadeStart;
  // Half way through the fade the gain is 0.5. The cast keeps the division from being an integer
  // one.
  return into >= kFadeFrames ? 0 : 1 - static_cast<double>(into) / kFadeFrames;
}

RenderPlan playSong(const Song& song, RenderSink* sink) {
  RenderPlan plan;
  SongPlayer player(song);
  const uint64_t cap = renderLimits.maxFrames;
  uint64_t end = std::numeric_limits<uint64_t>::max();  // once known
  uint64_t now = 0, events = 0;
  PlayedEvent event;
  for (;;) {
    if (!player.next(event)) {
      // A song that ends by itself gets the tail; one that fades already has its end.
      if (!plan.fades) end = player.lastFrame() + kTailFrames;
      break;
    }
    if (++events > renderLimits.maxEvents) {
      plan.cut = true;
      // Keeps a fade's end if that comes before the event that broke the limit.
      end = std::min(end, event.frame);
      break;
    }
    // Checked before the frames leading up to this event are rendered, so the sink sees the fade
    // in time for them.
    if (!plan.fades && player.loopPointKnown()) {
      plan.fades = true;
      plan.fadeStart = player.loopFrame();
      end = plan.fadeStart + kFadeFrames;
    }
    // If the cap stops a song whose end is still unknown, end remains at its maximum and the test
    // after the loop marks it capped.
    if (event.frame >= std::min(end, cap)) break;
    // Sound up to the event comes first, so its message takes effect at exactly its frame.
    if (sink && event.frame > now) sink->frames(now, event.frame - now, plan);
    now = std::max(now, event.frame);
    if (sink && event.length != 0) sink->message(event.bytes, event.length);
  }
  if (end > cap) {
    end = cap;
    plan.capped = true;
    // The length cap overrides the event limit, so one song gets one of the two messages.
    plan.cut = false;
  }
  plan.frames = end;
  if (sink && end > now) sink->frames(now, end - now, plan);
  return plan;
}

std::string renderName(const SongEntry& song) {
  char name[32];
  std::snprintf(name, sizeof name, "seq_%06X_%03d.flac", song.bank, song.index);
  return name;
}

int renderSongs(std::vector<SongPlay>& plays, bool quiet) {
  std::vector<Job> jobs = renderJobs(plays);
  // Each outcome where the process that renders it can write it.
  const size_t bytes = sizeof(Outcome) * std::max<size_t>(jobs.size(), 1);
  void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) fatalError("Out of memory\n");
  auto* outcomes = static_cast<Outcome*>(shared);
  std::vector<Job> pending;
  for (size_t i = 0; i < jobs.size(); ++i) {
    outcomes[i] = Outcome{};
    jobs[i].outcome = &outcomes[i];
    // A name that is the image is reported as such and left out.
    outcomes[i].image = outputIsImage(jobs[i].name.c_str());
    if (!outcomes[i].image) pending.push_back(jobs[i]);
  }
  renderAll(pending);
  int rendered = 0;
  for (size_t i = 0; i < jobs.size(); ++i)
    if (reportOutcome(jobs[i], outcomes[i], quiet)) ++rendered;
  if (!quiet) printOutput("%d .flac files rendered\n", rendered);
  munmap(shared, bytes);
  return rendered;
}

std::vector<SongPlay> playSoundtrack(const std::vector<SequenceBank>& songs,
                                     const std::vector<BankResult>& blocks, bool render,
                                     bool quiet) {
  std::vector<SongPlay> plays = matchSongs(songs, blocks, quiet);
  if (render) renderSongs(plays, quiet);
  // Must follow the renders, which open these files; it also runs when nothing is rendered.
  removeRenderSoundFonts(blocks);
  return plays;
}

void removeRenderSoundFonts(const std::vector<BankResult>& blocks) {
  for (const BankResult& block : blocks)
    if (block.soundFontTemporary && !block.soundFont.empty()) std::remove(block.soundFont.c_str());
}

bool renderAvailable() {
  if (synthAvailable()) return true;
  if (synthBuilt())
    printError("FluidSynth or libsndfile cannot be loaded: /render ignored\n");
  else
    printError("This molv was built without FluidSynth: /render ignored\n");
  return false;
}
