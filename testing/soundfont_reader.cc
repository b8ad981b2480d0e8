/*
 * Parses a soundfont strictly, so that a test can both look at its contents and learn the first
 * thing wrong with it. The RIFF body is split into lists and these into sub-chunks; the fixed-size
 * records are then followed from presets and instruments through bags to generators. Sizes and
 * indices are checked before the data they lead to is read, and links between the tables last,
 * once all of them are filled. On an error the result holds its message and whatever was read up
 * to then.
 */
#include "testing/soundfont_reader.h"

#include <climits>
#include <cstring>

namespace {

uint32_t le32(const std::string& b, size_t at) {
  // The top byte is widened to unsigned before its shift, as a promoted int would be shifted into
  // its sign bit.
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
                               static_cast<uint8_t>(b[at + 2]) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}
uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
// A name that fills all 20 bytes has no terminator; find then gives npos and the whole field is
// kept.
std::string name20(const std::string& b, size_t at) {
  std::string n = b.substr(at, 20);
  return n.substr(0, n.find('\0'));
}

struct Chunk {
  std::string id;
  std::string data;
};

// The sub-chunks of `body`, or an error.
bool chunks(const std::string& body, std::vector<Chunk>& out, std::string& error) {
  size_t at = 0;
  while (at < body.size()) {
    // The comma expression stores the message and returns false.
    if (at + 8 > body.size()) return error = "truncated chunk header", false;
    uint32_t size = le32(body, at + 4);
    // Compared with the bytes left, which can't wrap because the header was just found to fit.
    if (size > body.size() - at - 8)
      return error = "chunk " + body.substr(at, 4) + " overruns", false;
    out.push_back({body.substr(at, 4), body.substr(at + 8, size)});
    // Chunks are padded to even length: a size of 5 advances by 14. If the pad byte is missing at
    // the very end, the loop simply stops.
    at += 8 + size + (size % 2);
  }
  return true;
}

// Zones from bag records [first, last) of `bags` over `gens`.
bool zones(const std::string& bags, const std::string& gens, size_t first, size_t last,
           std::vector<SoundFontZone>& out, std::string& error) {
  for (size_t b = first; b < last; ++b) {
    // A bag's generators end where the next bag's begin, so record `last` is read as well. The
    // caller must keep `last` within the index of the terminal bag.
    uint16_t from = le16(bags, 4 * b), to = le16(bags, 4 * b + 4);
    // Generator `to` must exist too, if only as the terminal record: with 12 bytes of generators,
    // `to` may be 2 but not 3.
    if (from > to || 4u * to + 4 > gens.size()) return error = "bad bag generator index", false;
    SoundFontZone zone;
    for (size_t g = from; g < to; ++g)
      zone.generators.push_back({le16(gens, 4 * g), le16(gens, 4 * g + 2)});
    out.push_back(zone);
  }
  return true;
}

}  // namespace

// The first generator with this operator wins.
int32_t SoundFontZone::get(uint16_t op, int32_t absent) const {
  for (const SoundFontGenerator& g : generators)
    if (g.op == op) return g.amount;
  return absent;
}

SoundFontFile readSoundFont(const std::string& bytes) {
  SoundFontFile sf;
  // A reference into the result, so `return error = ..., sf` sets the message before `sf` is
  // returned.
  std::string& error = sf.error;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "sfbk") != 0)
    return error = "not a RIFF sfbk", sf;
  if (le32(bytes, 4) != bytes.size() - 8) return error = "RIFF size is not the file size", sf;
  std::vector<Chunk> lists;
  if (!chunks(bytes.substr(12), lists, error)) return sf;
  std::map<std::string, std::vector<Chunk>> content;
  for (const Chunk& list : lists) {
    if (list.id != "LIST" || list.data.size() < 4) return error = "top chunk is not a LIST", sf;
    std::string type = list.data.substr(0, 4);
    sf.listOrder.push_back(type);
    // Lists of the same type add their chunks to one entry.
    if (!chunks(list.data.substr(4), content[type], error)) return sf;
  }
  for (const Chunk& c : content["INFO"]) {
    sf.infoIds.push_back(c.id);
    sf.info[c.id] = c.data;
  }
  if (content["sdta"].size() != 1 || content["sdta"][0].id != "smpl")
    return error = "sdta is not one smpl", sf;
  const std::string& smpl = content["sdta"][0].data;
  for (size_t at = 0; at + 1 < smpl.size(); at += 2)
    sf.points.push_back(static_cast<int16_t>(le16(smpl, at)));
  std::map<std::string, std::string> p;
  for (const Chunk& c : content["pdta"]) {
    sf.pdtaIds.push_back(c.id);
    // When an id repeats, the last chunk's data is used, while `pdtaIds` records each occurrence.
    p[c.id] = c.data;
  }
  const std::pair<const char*, size_t> sizes[] = {{"phdr", 38}, {"pbag", 4},  {"pmod", 10},
                                                  {"pgen", 4},  {"inst", 22}, {"ibag", 4},
                                                  {"imod", 10}, {"igen", 4},  {"shdr", 46}};
  // Besides whole records, this ensures at least one in each table, so the `- 1` in the counts
  // below can't wrap.
  for (auto [id, size] : sizes)
    if (p[id].empty() || p[id].size() % size != 0)
      return error = std::string(id) + " has a bad size", sf;
  sf.presetModulators = p["pmod"].size() / 10;
  sf.instrumentModulators = p["imod"].size() / 10;

  // The last record of each table is a terminator and is not counted: 114 bytes of phdr are three
  // records, so two presets.
  const size_t presets = p["phdr"].size() / 38 - 1, pbags = p["pbag"].size() / 4 - 1;
  for (size_t i = 0; i < presets; ++i) {
    const size_t at = 38 * i;
    SoundFontPreset preset{
        name20(p["phdr"], at), le16(p["phdr"], at + 20), le16(p["phdr"], at + 22), {}};
    // The end comes from the following record's bag index; for the last preset that is the
    // terminator's.
    size_t from = le16(p["phdr"], at + 24), to = le16(p["phdr"], at + 38 + 24);
    if (from > to || to > pbags) return error = "bad preset bag index", sf;
    if (!zones(p["pbag"], p["pgen"], from, to, preset.zones, error)) return sf;
    sf.presets.push_back(preset);
  }
  const size_t insts = p["inst"].size() / 22 - 1, ibags = p["ibag"].size() / 4 - 1;
  for (size_t i = 0; i < insts; ++i) {
    const size_t at = 22 * i;
    SoundFontInstrument inst{name20(p["inst"], at), {}};
    size_t from = le16(p["inst"], at + 20), to = le16(p["inst"], at + 22 + 20);
    if (from > to || to > ibags) return error = "bad instrument bag index", sf;
    if (!zones(p["ibag"], p["igen"], from, to, inst.zones, error)) return sf;
    sf.instruments.push_back(inst);
  }
  const size_t samples = p["shdr"].size() / 46 - 1;
  // Runs one past the real samples to check the name of the terminator, which is not added to the
  // result.
  for (size_t i = 0; i <= samples; ++i) {
    const std::string& s = p["shdr"];
    const size_t at = 46 * i;
    SoundFontSample sample{name20(s, at),
                           le32(s, at + 20),
                           le32(s, at + 24),
                           le32(s, at + 28),
                           le32(s, at + 32),
                           le32(s, at + 36),
                           static_cast<uint8_t>(s[at + 40]),
                           static_cast<int8_t>(s[at + 41]),
                           le16(s, at + 42),
                           le16(s, at + 44)};
    if (i == samples) {
      if (sample.name != "EOS") return error = "no EOS record", sf;
      break;
    }
    // Positions count 16-bit points, not bytes, and `end` is exclusive, so it may equal the number
    // of points.
    if (sample.start > sample.end || sample.end > sf.points.size())
      return error = "sample outside smpl", sf;
    sf.samples.push_back(sample);
  }
  if (name20(p["phdr"], 38 * presets) != "EOP" || name20(p["inst"], 22 * insts) != "EOI")
    return error = "missing terminal record", sf;
  // Operator 41 links a preset zone to an instrument, and 53 below links an instrument zone to a
  // sample. A zone without the link counts as 0, which passes as long as the target table has an
  // entry.
  for (const SoundFontPreset& preset : sf.presets)
    for (const SoundFontZone& zone : preset.zones)
      if (zone.get(41, 0) >= static_cast<int32_t>(insts))
        return error = "preset links no instrument", sf;
  for (const SoundFontInstrument& inst : sf.instruments)
    for (const SoundFontZone& zone : inst.zones)
      if (zone.get(53, 0) >= static_cast<int32_t>(sf.samples.size()))
        return error = "zone links no sample", sf;
  return sf;
}
