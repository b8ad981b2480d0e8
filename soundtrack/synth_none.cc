// The build without FluidSynth or libsndfile: no synthesizer, no FLAC writer.

#include "soundtrack/synth.h"

bool synthBuilt() { return false; }

bool synthAvailable() { return false; }

std::unique_ptr<RenderSynth> RenderSynth::open(const std::string&) { return nullptr; }

std::unique_ptr<FlacWriter> FlacWriter::open(const std::string&) { return nullptr; }
