/*
 * Renders soundfonts and MIDI files to 16-bit samples in memory through FluidSynth, measures such
 * samples, and copies a WAV file's instrument data out of libsndfile. Synth keeps one synthesizer
 * for its lifetime and plays single notes on it, while playMidiFile builds a second synthesizer
 * with a player and frees both before it returns. The measuring functions take the sample vectors
 * that either path yields and clip their range to the vector's end.
 */
#include "testing/clients.h"

#include <fluidsynth.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>

struct Synth::Parts {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
};

Synth::Synth(const std::string& soundFontPath) : parts_(new Parts) {
  // A null function discards a level's messages. The setting belongs to the process, not to one
  // synthesizer, so it outlasts this object.
  for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
    fluid_set_log_function(level, nullptr, nullptr);
  parts_->settings = new_fluid_settings();
  // The synthesizer takes its sample rate from the settings when it is created, so these calls
  // come before new_fluid_synth.
  fluid_settings_setnum(parts_->settings, "synth.sample-rate", kRate);
  fluid_settings_setint(parts_->settings, "synth.reverb.active", 0);
  fluid_settings_setint(parts_->settings, "synth.chorus.active", 0);
  parts_->synth = new_fluid_synth(parts_->settings);
  // The final 0 leaves the channels' presets as they are; play selects its preset explicitly.
  id_ = fluid_synth_sfload(parts_->synth, soundFontPath.c_str(), 0);
  if (id_ == FLUID_FAILED) id_ = -1;
}

Synth::~Synth() {
  // The synthesizer refers to its settings, so it is deleted first.
  if (parts_->synth) delete_fluid_synth(parts_->synth);
  if (parts_->settings) delete_fluid_settings(parts_->settings);
}

std::vector<SynthPreset> Synth::presets() const {
  std::vector<SynthPreset> out;
  fluid_sfont_t* sfont = fluid_synth_get_sfont_by_id(parts_->synth, id_);
  if (sfont == nullptr) return out;
  fluid_sfont_iteration_start(sfont);
  while (fluid_preset_t* preset = fluid_sfont_iteration_next(sfont))
    out.push_back({fluid_preset_get_banknum(preset), fluid_preset_get_num(preset),
                   fluid_preset_get_name(preset)});
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<int16_t> Synth::play(int bank, int program, int key, size_t frames, int velocity) {
  // Both buffers start as zeros, so a preset that cannot be selected gives silence of the full
  // length, not a shorter vector.
  std::vector<int16_t> left(frames), right(frames);
  // Stops the voices an earlier call left sounding, which would otherwise mix into this note.
  fluid_synth_system_reset(parts_->synth);
  if (fluid_synth_program_select(parts_->synth, 0, id_, bank, program) != FLUID_OK) return left;
  fluid_synth_noteon(parts_->synth, 0, key, velocity);
  fluid_synth_write_s16(parts_->synth, static_cast<int>(frames), left.data(), 0, 1, right.data(), 0,
                        1);
  // Released only after rendering, so the release phase is not in the result.
  fluid_synth_noteoff(parts_->synth, 0, key);
  return left;
}

MidiPlayback playMidiFile(const std::string& soundFontPath, const std::string& midiPath,
                          size_t maxFrames) {
  MidiPlayback out;
  out.midiFile = fluid_is_midifile(midiPath.c_str()) != 0;
  Synth synth(soundFontPath);  // silences the log; its settings are not the player's
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setnum(settings, "synth.sample-rate", Synth::kRate);
  fluid_settings_setint(settings, "synth.reverb.active", 0);
  fluid_settings_setint(settings, "synth.chorus.active", 0);
  // The player advances with the samples rendered, not with the clock.
  fluid_settings_setstr(settings, "player.timing-source", "sample");
  fluid_synth_t* fluid = new_fluid_synth(settings);
  fluid_player_t* player = nullptr;
  // The final 1 reassigns the channels' presets from the new soundfont, so a file without program
  // changes can sound too.
  if (fluid_synth_sfload(fluid, soundFontPath.c_str(), 1) != FLUID_FAILED) {
    player = new_fluid_player(fluid);
    if (fluid_player_add(player, midiPath.c_str()) == FLUID_OK &&
        fluid_player_play(player) == FLUID_OK) {
      constexpr size_t kChunk = 512;
      std::vector<int16_t> left(kChunk), right(kChunk);
      // The limit is tested before each whole chunk, so the result can exceed it: with maxFrames
      // 1000 the loop stops at 1024 samples.
      while (out.left.size() < maxFrames &&
             fluid_player_get_status(player) == FLUID_PLAYER_PLAYING) {
        fluid_synth_write_s16(fluid, static_cast<int>(kChunk), left.data(), 0, 1, right.data(), 0,
                              1);
        out.left.insert(out.left.end(), left.begin(), left.end());
      }
      // A player cut off by maxFrames is still playing here, which leaves finished false.
      out.finished = fluid_player_get_status(player) == FLUID_PLAYER_DONE;
      out.totalTicks = fluid_player_get_total_ticks(player);
    }
  }
  // The player drives the synthesizer, so it goes first, then the synthesizer, then the settings.
  if (player) delete_fluid_player(player);
  delete_fluid_synth(fluid);
  delete_fluid_settings(settings);
  return out;
}

int risingCrossings(const std::vector<int16_t>& s, size_t from, size_t to) {
  int count = 0;
  // Zero counts as non-negative: -5, 0, 3 is one crossing, at the 0. The first pair is from and
  // from + 1, so nothing before the range is read.
  for (size_t i = from + 1; i < to && i < s.size(); ++i) count += s[i - 1] < 0 && s[i] >= 0;
  return count;
}

double rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; i < to && i < s.size(); ++i, ++n) sum += static_cast<double>(s[i]) * s[i];
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

WavInstrument readWavInstrument(const std::string& path) {
  WavInstrument out;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return out;
  out.opened = true;
  out.frames = info.frames;
  out.sampleRate = info.samplerate;
  SF_INSTRUMENT inst{};
  if (sf_command(file, SFC_GET_INSTRUMENT, &inst, sizeof inst) == SF_TRUE) {
    out.present = true;
    out.baseNote = inst.basenote;
    out.detune = inst.detune;
    out.loopCount = inst.loop_count;
    // Only the first loop is copied; without one the loop fields keep their zeros.
    if (inst.loop_count > 0) {
      out.loopMode = inst.loops[0].mode;
      out.loopStart = inst.loops[0].start;
      out.loopEnd = inst.loops[0].end;
      out.playCount = inst.loops[0].count;
    }
  }
  sf_close(file);
  return out;
}
