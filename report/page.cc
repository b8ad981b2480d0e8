// The page: the run's description as one self-contained HTML file that reads without its
// script. Styles and script are inline, every link is relative, every drawing is an inline
// SVG with a <title> per shape; the script only adds sorting, filtering and play buttons.

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

#include "report/report.h"
#include "report/text.h"
#include "sample/wav.h"

namespace {

// Takes the text made so far (and may empty it), so a long page need not be held whole.
using PageFlush = std::function<void(std::string&)>;

// Bars a song's piano roll draws at most; a longer song is drawn up to there.
constexpr size_t kMaxRollBars = 4000;
// Width of the piano roll's time axis in drawing units.
constexpr int64_t kRollWidth = 1000;
// Width of one key in a key map drawing.
constexpr int kKeyWidth = 8;

// Class names here are the contract with the markup written below: renaming one means changing the
// function that writes it too. The waveform and the piano roll are stretched without keeping their
// proportions, so their strokes use non-scaling-stroke; otherwise line widths would be distorted
// along with the drawing.
constexpr const char* kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:1em 2em;color:#222;background:#fff}
h1{font-size:1.6em;margin:.2em 0}h2{margin-top:1.6em;border-bottom:1px solid #ccc}
table{border-collapse:collapse;margin:.5em 0}th,td{border:1px solid #ccc;padding:2px 6px;text-align:left;vertical-align:top}
th{background:#f0f0f0}th.sort{cursor:pointer}td.n{text-align:right;font-variant-numeric:tabular-nums}
.bad{color:#b00;font-weight:bold}.note{color:#666}
svg{display:block;background:#fafafa;border:1px solid #ddd}
svg.keys{width:100%;max-width:1024px;height:auto}svg.env{width:160px;height:40px}
svg.wave{width:100%;max-width:1024px;height:96px}svg.roll{width:100%;max-width:1024px;height:192px}
.key rect.s{fill:#4a7bd0;fill-opacity:.35;stroke:#2a4b90}.key line.b{stroke:#c00;stroke-width:2}
.key text{font-size:12px;fill:#000}.key text.o{font-size:9px;fill:#666}.key line.c{stroke:#ccc}
.wave path{stroke:#2a4b90;fill:none;vector-effect:non-scaling-stroke}.wave rect.loop{fill:#e8c840;fill-opacity:.35}
.env polyline{fill:none;stroke:#2a4b90;stroke-width:1.5}
.roll path{stroke-width:1;fill:none}.frame{fill:none;stroke:#999;vector-effect:non-scaling-stroke}
figure{margin:1em 0}figcaption{margin:.2em 0}.inst{margin-left:1em}
#filter{margin:.5em 0;padding:2px 4px;width:20em}
)";

// Sorting by a click on a column's head, a filter over rows and figures, and a play button
// per sound that plays its sample's player.
constexpr const char* kScript = R"(
(function(){
'use strict';
function cellValue(row,i){var c=row.cells[i];if(!c)return '';var t=c.getAttribute('data-v')||c.textContent;
var n=parseFloat(t);return isNaN(n)||!/^\s*-?[0-9.]/.test(t)?t.toLowerCase():n;}
document.querySelectorAll('table.sortable').forEach(function(table){
var heads=table.tHead?table.tHead.rows[0].cells:[];
Array.prototype.forEach.call(heads,function(th,i){th.classList.add('sort');th.title='Sort';
th.addEventListener('click',function(){var body=table.tBodies[0];var rows=Array.prototype.slice.call(body.rows);
var up=th.getAttribute('data-up')!=='1';th.setAttribute('data-up',up?'1':'0');
rows.sort(function(a,b){var x=cellValue(a,i),y=cellValue(b,i);return (x<y?-1:x>y?1:0)*(up?1:-1);});
rows.forEach(function(r){body.appendChild(r);});});});});
var box=document.createElement('input');box.type='search';box.id='filter';box.placeholder='Filter rows and samples';
var anchor=document.getElementById('tools');if(anchor)anchor.appendChild(box);
box.addEventListener('input',function(){var q=box.value.toLowerCase();
document.querySelectorAll('tbody tr, figure').forEach(function(e){
e.style.display=!q||e.textContent.toLowerCase().indexOf(q)>=0?'':'none';});});
document.querySelectorAll('[data-play]').forEach(function(cell){var player=document.getElementById(cell.getAttribute('data-play'));
if(!player)return;var b=document.createElement('button');b.type='button';b.textContent='\u25B6';b.title='Play';
b.addEventListener('click',function(){player.currentTime=0;var p=player.play();if(p&&p.catch)p.catch(function(){});});
cell.appendChild(b);});
})();
)";

// Declared apart from its definition because GCC takes the format attribute only on a declaration;
// with it the compiler checks each call's arguments against its format string.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a fixed buffer, so one call adds at most 511 bytes. Text is not escaped here;
// callers pass names through htmlText first.
void appendf(std::string& out, const char* format, ...) {
  char buffer[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  // vsnprintf returns the length the full text would need, not what it stored, so the count is
  // clamped to the buffer. A negative result, a formatting error, adds nothing.
  if (length > 0) out.append(buffer, std::min<size_t>(length, sizeof buffer - 1));
}

// Decimal digits of `value`, for the drawings' many coordinates (faster than a format).
void appendNumber(std::string& out, int64_t value) {
  // Digits are taken from the highest down, leaving out leading zeros: 305 gives '3', then 30 % 10
  // = '0', then '5'. The last digit is written unconditionally, so 0 still gives "0".
  if (value >= 0 && value < 1000) {  // nearly every coordinate
    char digits[3];
    int length = 0;
    if (value >= 100) digits[length++] = static_cast<char>('0' + value / 100);
    if (value >= 10) digits[length++] = static_cast<char>('0' + value / 10 % 10);
    digits[length++] = static_cast<char>('0' + value % 10);
    out.append(digits, static_cast<size_t>(length));
    return;
  }
  // A 64-bit value needs at most 20 characters with its sign, so to_chars cannot run out of room
  // and its error code need not be looked at. Negative values come this way too.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Pads to at least six digits, so 0x1B0 becomes 0x0001B0; a larger value keeps all its digits, at
// most eight.
std::string hex6(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", value);
  return text;
}

// The run's folder as seen from the page (RunDescription::linkBase), while a page is made.
std::string linkBase;

// The attribute value that links to the output `path` (named from the run's folder).
std::string linkTo(const std::string& path) {
  // `path` must not be empty, since front() is read first. An absolute path is left as it is; any
  // other gets linkBase in front. The HTML escaping comes last because the result stands inside a
  // quoted attribute.
  return htmlText(urlPath(path.front() == '/' ? path : linkBase + path));
}

// A link to an output, or nothing when there is none.
void appendLink(std::string& out, const std::string& path) {
  if (path.empty()) return;
  out += "<a href=\"" + linkTo(path) + "\">" + htmlText(path) + "</a>";
}

// The anchor of a block's section, such as ctl_0001B0. The table of control blocks links to it and
// the bank headings extend it, so all of them must get it from here.
std::string blockId(const BankResult& block) {
  char id[24];
  std::snprintf(id, sizeof id, "ctl_%06X", block.control);
  return id;
}

// Built from positions in run.blocks and in the block's samples, not from names, so it needs no
// escaping. Sample 3 of block 0 is s0_3; its figure has that id and its player the same with an
// "a" in front, as0_3.
std::string sampleId(size_t block, size_t sample) {
  char id[48];
  std::snprintf(id, sizeof id, "s%zu_%zu", block, sample);
  return id;
}

// The image's name shown, and its byte order in words.
void appendTop(std::string& out, const RunDescription& run) {
  out += "<header><h1>" + htmlText(run.image) + "</h1>\n";
  if (run.imageRead)
    appendf(out, "<p>%" PRId64 " bytes, %s</p>\n", run.bytes,
            run.byteSwapped ? "byte-swapped (every 16-bit word)" : "big-endian, as stored");
  else
    out += "<p class=\"bad\">The image could not be read.</p>\n";
  if (run.outcome != "ok")
    out += "<p class=\"bad\">The run ended: " + htmlText(trimLineEnds(run.outcome)) + "</p>\n";
  out += "<h2>Scan</h2>\n";
  // An empty list has two possible causes that cannot be told apart here, so the note names both.
  if (run.scanFindings.empty()) {
    out += "<p class=\"note\">No scan findings (offsets given, or none found).</p>\n";
  } else {
    out += "<ul>\n";
    for (const std::string& line : run.scanFindings)
      out += "<li>" + htmlText(trimLineEnds(line)) + "</li>\n";
    out += "</ul>\n";
  }
  out += "<h2>Control blocks</h2>\n";
  if (run.blocks.empty()) {
    out += "<p class=\"note\">No control block was read.</p>\n";
  } else {
    out +=
        "<table class=\"sortable\"><thead><tr><th>.ctl</th><th>.tbl</th><th>Style</th>"
        "<th>Outcome</th><th>Banks</th><th>Instruments</th><th>Sounds</th><th>Samples</th>"
        "</tr></thead><tbody>\n";
    for (const BankResult& block : run.blocks) {
      out += "<tr><td><a href=\"#" + blockId(block) + "\">" + hex6(block.control) + "</a></td>";
      // The table offset is shown only when the block had WAV output; otherwise the cell says
      // "none" rather than printing an offset that was not used.
      out += "<td>" + (block.wavOutput ? hex6(block.table) : std::string("none")) + "</td>";
      out += std::string("<td>") + styleName(block.style, "unknown") + "</td>";
      out += block.ok ? std::string("<td>ok</td>")
                      : "<td class=\"bad\">" + htmlText(trimLineEnds(block.outcome)) + "</td>";
      appendf(out, "<td class=\"n\">%zu</td><td class=\"n\">%d</td><td class=\"n\">%d</td>",
              block.banks.size(), block.instruments, block.sounds);
      appendf(out, "<td class=\"n\">%zu</td></tr>\n", block.samples.size());
    }
    out += "</tbody></table>\n";
  }
  // An empty place for the filter box, which the script creates; without the script nothing shows
  // here.
  out += "<div id=\"tools\"></div></header>\n";
}

// The key map of an instrument across the 128 keys: a box per sound from its lowest to its
// highest key, as high as its velocity range, labelled with its sample, the key base
// marked.
void appendKeyMap(std::string& out, const InstrumentResult& inst) {
  // 128 units for the velocities, one each, and 14 below them for the octave labels.
  constexpr int kHeight = 128 + 14;
  appendf(out, "<svg class=\"keys key\" viewBox=\"0 0 %d %d\" role=\"img\">", 128 * kKeyWidth,
          kHeight);
  out += "<title>Key map of " + htmlText(inst.name) + "</title>";
  for (int key = 0; key < 128; key += 12)
    appendf(out, "<line class=\"c\" x1=\"%d\" y1=\"0\" x2=\"%d\" y2=\"128\"/>", key * kKeyWidth,
            key * kKeyWidth);
  // Key 0 is labelled C-1 and key 60 is C4 (60 / 12 - 1).
  for (int key = 0; key < 128; key += 12)
    appendf(out, "<text class=\"o\" x=\"%d\" y=\"%d\">C%d</text>", key * kKeyWidth + 1, kHeight - 3,
            key / 12 - 1);
  for (const SoundResult& sound : inst.sounds) {
    if (!sound.keyMap) continue;
    const auto& map = *sound.keyMap;
    // Bounds stored the wrong way round are put in order, so the box never gets a negative width
    // or height.
    const int low = std::min(map.keyMin, map.keyMax), high = std::max(map.keyMin, map.keyMax);
    const int quiet = std::min(map.velocityMin, map.velocityMax);
    const int loud = std::max(map.velocityMin, map.velocityMax);
    // Keys above 127 are pulled back to the last column. Both ends count, hence the + 1: keys 60
    // to 71 give x = 480 and a width of 12 * 8 = 96.
    const int x = std::min(low, 127) * kKeyWidth;
    const int width = (std::min(high, 127) - std::min(low, 127) + 1) * kKeyWidth;
    // Velocity 127 is at the top, as y grows downwards. Velocities 64 to 127 give top 0 and height
    // 64; a single velocity still gives a box one unit high.
    const int top = 127 - std::min(loud, 127),
              height = std::min(loud, 127) - std::min(quiet, 127) + 1;
    const std::string label = sound.sample.empty() ? "no sample" : sound.sample;
    out += "<g>";
    appendf(out, "<rect class=\"s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\">", x, top, width,
            height);
    // The tooltip gives the bounds as they are stored, before they were ordered and clamped for
    // the drawing.
    appendf(out, "<title>%s: keys %d-%d, velocities %d-%d, key base %d, %s</title></rect>",
            htmlText(sound.name).c_str(), map.keyMin, map.keyMax, map.velocityMin, map.velocityMax,
            map.keyBase, htmlText(label).c_str());
    // A key base beyond the map gets no mark, but the tooltip still tells it. The mark runs
    // through the middle of its key: base 60 is drawn at 60 * 8 + 4 = 484, and may lie outside the
    // sound's own box.
    if (map.keyBase < 128) {
      const int base = map.keyBase * kKeyWidth + kKeyWidth / 2;
      appendf(out, "<line class=\"b\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>", base, top, base,
              top + height);
    }
    // The y of an SVG text is its baseline, so the label goes 12 units below the top of its box,
    // or at the bottom edge of a box lower than that.
    appendf(out, "<text x=\"%d\" y=\"%d\">%s</text></g>", x + 2, top + std::min(height, 12),
            htmlText(label).c_str());
  }
  out += "</svg>\n";
}

// The envelope as a line: attack to its volume over its time, decay to the decay volume
// over its time, a held sustain, and the release to silence.
void appendEnvelope(std::string& out, const SoundResult::Envelope& e) {
  // The three timed phases share 120 units and the sustain, which has no time of its own, gets a
  // fixed 40. Together they fill the 160 units of the view box.
  constexpr double kWidth = 120, kHold = 40, kHeight = 40;
  // Negative times count as zero, so the line never runs backwards; the tooltip still shows them
  // as stored.
  const double attack = std::max(0, e.attackTime), decay = std::max(0, e.decayTime);
  const double release = std::max(0, e.releaseTime);
  const double total = attack + decay + release;
  // Each envelope is scaled to its own total, so widths cannot be compared between sounds. When
  // all times are zero the scale is 0, which avoids a division by zero and leaves only the sustain
  // with any width.
  const double scale = total > 0 ? kWidth / total : 0;
  const auto y = [&](int volume) { return kHeight - std::min(volume, 127) * kHeight / 127; };
  // With attack 1000, decay 2000 and release 3000 the scale is 120 / 6000 = 0.02, and the corners
  // fall at x = 20, 60, 100 and 160.
  const double x1 = attack * scale, x2 = x1 + decay * scale, x3 = x2 + kHold;
  const double x4 = x3 + release * scale;
  appendf(out, "<svg class=\"env\" viewBox=\"0 0 %g %g\" role=\"img\">", kWidth + kHold, kHeight);
  appendf(out,
          "<title>attack %d us to %d, decay %d us to %d, release %d us</title>"
          "<polyline points=\"0,%g %.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%g\"/></svg>",
          e.attackTime, e.attackVolume, e.decayTime, e.decayVolume, e.releaseTime, kHeight, x1,
          y(e.attackVolume), x2, y(e.decayVolume), x3, y(e.decayVolume), x4, kHeight);
}

// The sample file that holds a sound's wave, by its index in the block's list.
int sampleIndex(const BankResult& block, const std::string& file) {
  // Compares file names exactly; the first match wins. Sounds that share a sample file therefore
  // lead to the same figure.
  for (size_t i = 0; i < block.samples.size(); ++i)
    if (block.samples[i].file == file) return static_cast<int>(i);
  return -1;
}

void appendSounds(std::string& out, const BankResult& block, size_t blockIndex,
                  const InstrumentResult& inst) {
  out +=
      "<table class=\"sortable\"><thead><tr><th>Sound</th><th>Offset</th><th>Keys</th>"
      "<th>Velocities</th><th>Key base</th><th>Detune</th><th>Volume</th><th>Pan</th>"
      "<th>Envelope</th><th>Sample</th></tr></thead><tbody>\n";
  for (const SoundResult& sound : inst.sounds) {
    out += "<tr><td>" + htmlText(sound.name) + "</td><td>" + hex6(sound.offset) + "</td>";
    // The four columns from Keys to Detune all come from the key map; without one a single cell
    // spans them, so the later columns stay in line.
    if (const auto& map = sound.keyMap) {
      appendf(out, "<td>%d-%d</td><td>%d-%d</td><td class=\"n\">%d</td><td class=\"n\">%d</td>",
              map->keyMin, map->keyMax, map->velocityMin, map->velocityMax, map->keyBase,
              map->detune);
    } else {
      out += "<td colspan=\"4\" class=\"note\">no key map</td>";
    }
    appendf(out, "<td class=\"n\">%d</td><td class=\"n\">%d</td><td>", sound.volume, sound.pan);
    if (sound.envelope)
      appendEnvelope(out, *sound.envelope);
    else
      out += "<span class=\"note\">none</span>";
    out += "</td>";
    const int sample = sampleIndex(block, sound.sample);
    // Must come before sampleId, where -1 would turn into a huge index. It also keeps links and
    // play buttons from pointing at a figure that is not on the page.
    if (sound.sample.empty() || sample < 0) {
      out += "<td class=\"bad\">not written</td>";
    } else {
      const std::string id = sampleId(blockIndex, sample);
      // data-play names the player's id, the figure's id with "a" in front. The script adds its
      // button at the end of this cell, and the space before the closing tag keeps it off the
      // link.
      out += "<td data-play=\"a" + id + "\"><a href=\"#" + id + "\">" + htmlText(sound.sample) +
             "</a> </td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody></table>\n";
}

void appendBank(std::string& out, const BankResult& block, size_t blockIndex,
                const BankIndexResult& bank, const PageFlush& flush) {
  appendf(out, "<h3 id=\"%s_bank%d\">Bank %d</h3>\n", blockId(block).c_str(), bank.index,
          bank.index);
  appendf(out, "<p>ALBank at %s, sample rate %d Hz, %zu instruments</p>\n",
          hex6(bank.offset).c_str(), bank.sampleRate, bank.instruments.size());
  // The heading above is kept even for a bank without instruments, so its anchor exists; only the
  // tables are left out.
  if (bank.instruments.empty()) return;
  out +=
      "<table class=\"sortable\"><thead><tr><th>Slot</th><th>Instrument</th><th>Offset</th>"
      "<th>Volume</th><th>Pan</th><th>Sounds</th></tr></thead><tbody>\n";
  for (const InstrumentResult& inst : bank.instruments) {
    out += "<tr><td>" + (inst.percussion ? std::string("percussion") : std::to_string(inst.slot)) +
           "</td>";
    out += "<td>" + htmlText(inst.name) + "</td><td>" + hex6(inst.offset) + "</td>";
    appendf(out, "<td class=\"n\">%d</td><td class=\"n\">%d</td><td class=\"n\">%zu</td></tr>\n",
            inst.volume, inst.pan, inst.sounds.size());
  }
  out += "</tbody></table>\n";
  // A second pass over the same instruments: the summary table has to be closed before the
  // details, each with a key map and a table of sounds, can follow.
  for (const InstrumentResult& inst : bank.instruments) {
    out += "<div class=\"inst\"><h4>" + htmlText(inst.name) + " (" +
           (inst.percussion ? std::string("percussion") : "slot " + std::to_string(inst.slot)) +
           ")</h4>\n";
    appendKeyMap(out, inst);
    appendSounds(out, block, blockIndex, inst);
    out += "</div>\n";
    // Called only between whole instruments. `out` may come back empty, so nothing above may rely
    // on text added earlier.
    flush(out);
  }
}

// The waveform: the minimum and maximum of each column of samples, the loop shaded.
void appendWaveform(std::string& out, const SampleResult& sample) {
  // Peaks come in pairs, minimum then maximum, one pair per column. At least one column is
  // assumed, so a sample without peaks still gets a valid view box and its middle line.
  const size_t columns = std::max<size_t>(sample.peaks.size() / 2, 1);
  appendf(out,
          "<svg class=\"wave\" viewBox=\"0 0 %zu 128\" preserveAspectRatio=\"none\" "
          "role=\"img\"><title>%s</title>",
          columns, htmlText(sample.file).c_str());
  // Without frames there is nothing to scale by, and the divisions below need a count above zero.
  if (sample.loop && sample.frames > 0) {
    // Loop points past the end are pulled back to it, and a loop left without length is not
    // shaded. A loop from 1000 to 3000 in 4000 frames over 800 columns gives x = 200 and width
    // 400.
    const double start = std::min<double>(sample.loop->start, sample.frames);
    const double end = std::min<double>(sample.loop->end, sample.frames);
    if (end > start)
      appendf(out, "<rect class=\"loop\" x=\"%.2f\" y=\"0\" width=\"%.2f\" height=\"128\"/>",
              start * columns / sample.frames, (end - start) * columns / sample.frames);
  }
  // The path starts with the middle line and stays open; the loop below adds one vertical stroke
  // per column to the same path, which keeps the page much smaller than an element per column
  // would.
  out += "<rect class=\"frame\" x=\"0\" y=\"0\" width=\"" + std::to_string(columns) +
         "\" height=\"128\"/><path d=\"M0,64H" + std::to_string(columns);
  // Steps by pairs; the bound on c + 1 drops an odd value left at the end.
  for (size_t c = 0; c + 1 < sample.peaks.size(); c += 2) {
    // Maps 16-bit samples around the middle line: 0 to 64, -32768 to 127 and 32767 to 2, so
    // strokes stay within the 128 units.
    const auto y = [](int v) { return 64 - (v * 63) / 32768; };
    const int top = y(sample.peaks[c + 1]), bottom = y(sample.peaks[c]);
    out += 'M';
    appendNumber(out, static_cast<int64_t>(c / 2));
    out += ',';
    appendNumber(out, top);
    out += 'V';
    // Each stroke is at least one unit long; a silent column, where both ends are 64, runs from 64
    // to 65 and stays visible.
    appendNumber(out, std::max(bottom, top + 1));
  }
  out += "\"/></svg>\n";
}

void appendSamples(std::string& out, const BankResult& block, size_t blockIndex,
                   const PageFlush& flush) {
  appendf(out, "<h3>Samples</h3>\n");
  if (block.samples.empty()) {
    out += std::string("<p class=\"note\">") +
           (block.wavOutput ? "No sample was written." : "No WAV output (no sample table).") +
           "</p>\n";
    return;
  }
  for (size_t i = 0; i < block.samples.size(); ++i) {
    const SampleResult& sample = block.samples[i];
    const std::string id = sampleId(blockIndex, i);
    const std::string path = outputPath(block, sample.file);
    out += "<figure id=\"" + id + "\"><figcaption>";
    appendLink(out, path);
    appendf(out, ": %s at %s, %u Hz, %u frames", sample.type == kTypeAdpcm ? "ADPCM" : "raw",
            hex6(sample.offset).c_str(), sample.rate, sample.frames);
    // A rate of zero gets no duration, which would need a division by it.
    if (sample.rate > 0)
      appendf(out, " (%.3f s)", static_cast<double>(sample.frames) / sample.rate);
    if (const auto& loop = sample.loop) {
      appendf(out, ", loop %u to %u, ", loop->start, loop->end);
      // A count with all bits set means an endless loop and is put in words instead of as a
      // number.
      if (loop->count == 0xFFFFFFFF)
        out += "for ever";
      else
        appendf(out, "%u times", loop->count);
    } else {
      out += ", no loop";
    }
    if (!sample.source.empty()) {
      out += ", source ";
      appendLink(out, outputPath(block, sample.source));
    }
    out += "</figcaption>\n";
    appendWaveform(out, sample);
    // This id is what data-play in the tables of sounds refers to. With preload="none" the browser
    // is asked not to fetch the sample files until one is played.
    out += "<audio id=\"a" + id + "\" controls preload=\"none\" src=\"" + linkTo(path) +
           "\"></audio></figure>\n";
    flush(out);
  }
}

void appendBlock(std::string& out, const BankResult& block, size_t blockIndex,
                 const PageFlush& flush) {
  out += "<section id=\"" + blockId(block) + "\"><h2>.ctl " + hex6(block.control) + " (" +
         styleName(block.style, "unknown") + ")</h2>\n<p>";
  out += block.wavOutput ? ".tbl " + hex6(block.table) : std::string("no sample table");
  if (block.folder != "." && !block.folder.empty()) out += ", folder " + htmlText(block.folder);
  // Hides the function of the same name inside this block: it adds the words in `what` and the
  // link together, or neither when the path is empty, so no label is left without its link.
  const auto linkTo = [&](const char* what, const std::string& path) {
    if (path.empty()) return;
    out += what;
    appendLink(out, path);
  };
  linkTo(", header ", outputPath(block, block.header));
  // The soundfont's path is named from the run's folder already.
  if (block.soundFontWritten && !block.soundFontTemporary) linkTo(", soundfont ", block.soundFont);
  linkTo(", instrument file ", outputPath(block, block.instrumentFile));
  out += "</p>\n";
  if (!block.ok)
    out += "<p class=\"bad\">Ended: " + htmlText(trimLineEnds(block.outcome)) + "</p>\n";
  // Blocks of this style get no bank sections; their samples are listed below all the same.
  if (block.style != BankStyle::NStyle)
    for (const BankIndexResult& bank : block.banks) appendBank(out, block, blockIndex, bank, flush);
  appendSamples(out, block, blockIndex, flush);
  out += "</section>\n";
}

// One bar per note, first pass, time across, key up; a path per channel.
void appendRoll(std::string& out, const SongReport& song, const std::vector<SongNote>& roll) {
  const size_t bars = std::min(roll.size(), kMaxRollBars);
  // Starts from the song's length but grows to the last end of the notes drawn, so no bar passes
  // the right edge. The minimum of 1 keeps the divisions below valid for a song with no ticks.
  uint32_t end = song.ticks;
  for (size_t i = 0; i < bars; ++i) end = std::max(end, roll[i].endTick);
  end = std::max<uint32_t>(end, 1);
  appendf(out,
          "<svg class=\"roll\" viewBox=\"0 0 %" PRId64
          " 128\" preserveAspectRatio=\"none\" "
          "role=\"img\"><title>%s: %zu notes drawn</title>",
          kRollWidth, htmlText(song.file).c_str(), bars);
  appendf(out, "<rect class=\"frame\" x=\"0\" y=\"0\" width=\"%" PRId64 "\" height=\"128\"/>",
          kRollWidth);
  static const char* const kColours[16] = {
      "#2a4b90", "#c03030", "#308030", "#a06000", "#7030a0", "#008080", "#a03070", "#606000",
      "#3070c0", "#e06020", "#50a050", "#c0a000", "#9050d0", "#20a0a0", "#d05090", "#808080"};
  // A stroke colour applies to a whole path, so the notes are gone through once per channel and
  // gathered into one path each. Channels without notes add nothing.
  for (int channel = 0; channel < 16; ++channel) {
    std::string path;
    for (size_t i = 0; i < bars; ++i) {
      const SongNote& note = roll[i];
      if ((note.channel & 15) != channel) continue;
      // Widened to 64 bits before multiplying, as a tick times 1000 can exceed 32 bits. With an
      // end of 1920, a note from tick 480 to 960 runs from x = 250 to 500.
      const int64_t x = int64_t{note.tick} * kRollWidth / end;
      // A note whose end lies before its start counts as having no length; the minimum width below
      // still shows it.
      const int64_t x2 = int64_t{std::max(note.endTick, note.tick)} * kRollWidth / end;
      path += 'M';
      appendNumber(path, x);
      path += ',';
      // High keys are at the top: key 127 is drawn at 0 and key 60 at 67. The mask keeps the row
      // inside the drawing whatever the key holds.
      appendNumber(path, 127 - (note.key & 127));
      path += 'h';
      appendNumber(path, std::max<int64_t>(x2 - x, 1));
    }
    if (!path.empty())
      out += std::string("<path stroke=\"") + kColours[channel] + "\" d=\"" + path + "\"/>";
  }
  out += "</svg>\n";
}

std::string matchWords(const SongReport& song) {
  if (!song.playsWith) return "no bank holds its notes";
  char words[128];
  std::snprintf(words, sizeof words, "plays with bank %d of .ctl 0x%06X (%d of %d notes)",
                song.playsWith->bank, song.playsWith->control, song.playsWith->covered,
                song.playsWith->notes);
  return words;
}

std::string lengthWords(const SongReport& song) {
  char words[64];
  // Falls back to ticks when the time is not known or is not a finite number.
  if (song.seconds && std::isfinite(*song.seconds))
    std::snprintf(words, sizeof words, "%.3f s", *song.seconds);
  else
    std::snprintf(words, sizeof words, "%u ticks", song.ticks);
  return words;
}

// A sequence bank's table: a row per entry.
void appendSongTable(std::string& out, const SequenceBankReport& bank) {
  out +=
      "<table class=\"sortable\"><thead><tr><th>#</th><th>File</th><th>Kind</th><th>State</th>"
      "<th>Tracks</th><th>Notes</th><th>Length</th><th>Programs</th><th>Plays with</th>"
      "<th>Render</th></tr></thead><tbody>\n";
  for (const SongReport& song : bank.songs) {
    appendf(out, "<tr><td class=\"n\">%d</td>", song.index);
    // The number cell is already written, so one cell spans the other nine of the ten columns.
    if (song.empty) {
      out += "<td colspan=\"9\" class=\"note\">empty entry</td></tr>\n";
      continue;
    }
    out += "<td>";
    appendLink(out, song.file);
    out += std::string("</td><td>") + (song.standardMidi ? "midi" : "compressed") + "</td>";
    out += song.damaged ? "<td class=\"bad\">damaged</td>" : "<td>whole</td>";
    appendf(out, "<td class=\"n\">%d</td><td class=\"n\">%d</td>", song.tracks, song.notes);
    // The script sorts by data-v and reads the number it starts with, so "9.500 s" comes before
    // "12.000 s".
    out += "<td data-v=\"" + lengthWords(song) + "\">" + lengthWords(song) + "</td><td>";
    for (size_t i = 0; i < song.programs.size(); ++i)
      appendf(out, "%s%d", i ? " " : "", song.programs[i]);
    out += "</td><td>" + matchWords(song) + "</td><td>";
    if (song.render.empty())
      out += "<span class=\"note\">none</span>";
    else
      appendLink(out, song.render);
    out += "</td></tr>\n";
  }
  out += "</tbody></table>\n";
}

// One song's figure: its caption, its piano roll `roll` and its render's player.
void appendSongFigure(std::string& out, const SongReport& song, const std::vector<SongNote>& roll) {
  out += "<figure><figcaption>";
  appendLink(out, song.file);
  out += song.damaged ? " <span class=\"bad\">damaged</span>" : "";
  appendf(out, ": %d notes, %s, ", song.notes, lengthWords(song).c_str());
  out += matchWords(song) + "</figcaption>\n";
  appendRoll(out, song, roll);
  const size_t drawn = std::min(roll.size(), kMaxRollBars);
  // A negative note count is taken as 0 first, as its conversion to size_t would give a huge
  // number. A song of 5000 notes with a full roll gets the remark "Drawn up to note 4000 of 5000."
  if (drawn < static_cast<size_t>(std::max(song.notes, 0)))
    appendf(out, "<p class=\"note\">Drawn up to note %zu of %d.</p>\n", drawn, song.notes);
  if (!song.render.empty()) {
    out += "<audio controls preload=\"none\" src=\"" + linkTo(song.render) + "\"></audio> ";
    appendLink(out, song.render);
  }
  out += "</figure>\n";
}

// Every sequence bank: its table, then a figure per song, each roll taken as it is drawn.
void appendSongs(std::string& out, const RunDescription& run, const PageFlush& flush) {
  out += "<section id=\"songs\"><h2>Songs</h2>\n";
  if (run.sequenceBanks.empty()) out += "<p class=\"note\">No sequence bank was found.</p>\n";
  for (size_t b = 0; b < run.sequenceBanks.size(); ++b) {
    const SequenceBankReport& bank = run.sequenceBanks[b];
    appendf(out, "<h3 id=\"seq_%06X\">Sequence bank at %s: %d songs</h3>\n", bank.offset,
            hex6(bank.offset).c_str(), bank.count);
    appendSongTable(out, bank);
    for (size_t s = 0; s < bank.songs.size(); ++s) {
      const SongReport& song = bank.songs[s];
      if (song.empty) continue;
      // Without a takeRoll function the roll held in the song is used. takeRoll is asked by
      // position in the full lists, empty entries included, so b and s must not be renumbered. It
      // is called once per song drawn.
      appendSongFigure(out, song, run.takeRoll ? run.takeRoll(b, s) : song.roll);
      flush(out);
    }
  }
  out += "</section>\n";
}

// The whole page, handed to `flush` a piece at a time; returns what is left.
std::string makePage(const RunDescription& run, const PageFlush& flush) {
  // Must be set before any link is made. As it is shared by the whole file, two pages cannot be
  // made at the same time from different threads.
  linkBase = run.linkBase;
  // The policy blocks everything not listed: only inline styles and scripts, and media and images
  // from the page's own place, are let through. A new kind of resource on the page needs its
  // source added here.
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"/>\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'unsafe-inline'; media-src 'self' file:; "
      "img-src 'self' data:\"/>\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n";
  out += "<title>" + htmlText(run.image) + ": MOLV</title>\n<style>" + kStyle +
         "</style></head>\n<body>\n";
  appendTop(out, run);
  out += "<main>\n";
  // The index passed on becomes part of the sample ids, so it has to be the block's position and
  // unique on the page.
  for (size_t i = 0; i < run.blocks.size(); ++i) appendBlock(out, run.blocks[i], i, flush);
  if (run.midi) appendSongs(out, run, flush);
  // The script stands last because it looks up tables, players and the tools element as soon as it
  // runs, and they must exist by then. Its text is inserted unescaped, so it must not contain a
  // closing script tag.
  out += "</main>\n<script>" + std::string(kScript) + "</script>\n</body></html>\n";
  return out;
}

}  // namespace

// The flush does nothing, so the text keeps growing and what makePage returns is the entire page.
std::string pageText(const RunDescription& run) {
  return makePage(run, [](std::string&) {});
}

bool writePageText(const RunDescription& run, FILE* file) {
  // Written in pieces of about this size.
  constexpr size_t kPiece = 64 * 1024;
  bool written = true;
  // After a failed write the && skips all further ones, so the result stays false. The page is
  // still made to its end, with its pieces dropped.
  const auto put = [&](const std::string& text) {
    written = written && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  };
  // makePage offers its text after each instrument, sample and song. Below 64 KiB it is left to
  // grow; above, it is written whole and cleared, so a piece can be larger than kPiece by the last
  // part added.
  const std::string rest = makePage(run, [&](std::string& text) {
    if (text.size() < kPiece) return;
    put(text);
    text.clear();
  });
  // The end of the page is still in the returned text, whatever its size; without this write the
  // file would lack its closing tags.
  put(rest);
  // Tells only whether fwrite took all the bytes. The file is neither flushed nor closed here, so
  // an error that shows up at that point is for the caller to check.
  return written;
}
