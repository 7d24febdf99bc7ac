/*
 * Reads the stream facts and iTunes-style tags of an MP4 or M4A file into an Mp4File record, and
 * judges whether the file holds audio and whether it is whole. Read walks the top-level box
 * headers straight from the InputFile, noting ftyp, the first moov and mdat, and any box cut short
 * by the file's end. It then reads the whole moov into memory and parses it with the mp4 box
 * helpers. The first track whose handler is soun goes through ReadAudioTrack, which takes the
 * duration from mdhd and passes the sample table to ReadSampleTable and ReadSampleEntry, while
 * udta/meta/ilst goes through ReadItems. Each step appends lines to Report, and all results land
 * in fields of the record, which ResetData clears first.
 */
#include "readers/Mp4File.h"

#include "readers/InputFile.h"
#include "readers/Mp4Boxes.h"

#include <algorithm>
#include <array>
#include <string_view>

using mp4::Fourcc;
using mp4::ItunesName;
using mp4::ReadBE;

namespace {

using Bytes = std::span<const std::uint8_t>;

// A moov larger than this is not read (a real one of an hour's song is well
// under a megabyte).
constexpr std::int64_t kMaxMoovSize = 64 << 20;
// Top-level boxes walked at most (each is at least 8 bytes, so the walk ends
// anyway; this bounds the report).
constexpr int kMaxTopBoxes = 4096;

// The ID3v1 genres that gnre (genre number + 1) names.
constexpr std::array<std::string_view, 80> kGenres{"Blues",
                                                   "Classic Rock",
                                                   "Country",
                                                   "Dance",
                                                   "Disco",
                                                   "Funk",
                                                   "Grunge",
                                                   "Hip-Hop",
                                                   "Jazz",
                                                   "Metal",
                                                   "New Age",
                                                   "Oldies",
                                                   "Other",
                                                   "Pop",
                                                   "R&B",
                                                   "Rap",
                                                   "Reggae",
                                                   "Rock",
                                                   "Techno",
                                                   "Industrial",
                                                   "Alternative",
                                                   "Ska",
                                                   "Death Metal",
                                                   "Pranks",
                                                   "Soundtrack",
                                                   "Euro-Techno",
                                                   "Ambient",
                                                   "Trip-Hop",
                                                   "Vocal",
                                                   "Jazz+Funk",
                                                   "Fusion",
                                                   "Trance",
                                                   "Classical",
                                                   "Instrumental",
                                                   "Acid",
                                                   "House",
                                                   "Game",
                                                   "Sound Clip",
                                                   "Gospel",
                                                   "Noise",
                                                   "AlternRock",
                                                   "Bass",
                                                   "Soul",
                                                   "Punk",
                                                   "Space",
                                                   "Meditative",
                                                   "Instrumental Pop",
                                                   "Instrumental Rock",
                                                   "Ethnic",
                                                   "Gothic",
                                                   "Darkwave",
                                                   "Techno-Industrial",
                                                   "Electronic",
                                                   "Pop-Folk",
                                                   "Eurodance",
                                                   "Dream",
                                                   "Southern Rock",
                                                   "Comedy",
                                                   "Cult",
                                                   "Gangsta",
                                                   "Top 40",
                                                   "Christian Rap",
                                                   "Pop/Funk",
                                                   "Jungle",
                                                   "Native American",
                                                   "Cabaret",
                                                   "New Wave",
                                                   "Psychadelic",
                                                   "Rave",
                                                   "Showtunes",
                                                   "Trailer",
                                                   "Lo-Fi",
                                                   "Tribal",
                                                   "Acid Punk",
                                                   "Acid Jazz",
                                                   "Polka",
                                                   "Retro",
                                                   "Musical",
                                                   "Rock & Roll",
                                                   "Hard Rock"};

// Maps the sampling frequency index of the AudioSpecificConfig to Hz: index 4 gives 44100, and
// indexes 13 and 14 have no entry, so they leave the rate unset.
constexpr std::array<std::int32_t, 13> kAacRates{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                 22050, 16000, 12000, 11025, 8000,  7350};

// Children has already checked that each box lies inside its parent, so this subspan stays within
// parent.
Bytes Content(Bytes parent, const mp4::Box& box) { return parent.subspan(box.ContentStart(), box.Size - box.Header); }

// A full box's content after its version and flags.
Bytes FullContent(Bytes parent, const mp4::Box& box) {
  const Bytes content = Content(parent, box);
  // Content shorter than the version and flags gives an empty span, which ReadBE then reads as
  // zeros.
  return content.size() >= 4 ? content.subspan(4) : Bytes{};
}

// The box at a path of types below the bytes of a container.
std::optional<Bytes> Descend(Bytes bytes, std::initializer_list<std::uint32_t> path) {
  for (const std::uint32_t type : path) {
    const mp4::BoxList list = mp4::Children(bytes);
    const mp4::Box* box = mp4::Find(list, type);
    if (box == nullptr) return std::nullopt;
    // Each step narrows bytes to the found box's content, so a missing type anywhere on the path
    // gives nullopt.
    bytes = Content(bytes, *box);
    // meta is a full box: version and flags before its children.
    if (type == Fourcc("meta")) {
      if (bytes.size() < 4) return std::nullopt;
      bytes = bytes.subspan(4);
    }
  }
  return bytes;
}

std::string Text(Bytes bytes) { return std::string(bytes.begin(), bytes.end()); }

// MPEG-4 descriptor (ISO/IEC 14496-1, 8.3.3): a tag byte and a length of up
// to four bytes of seven bits each. The content, within what the bytes hold.
struct Descriptor {
  std::uint8_t Tag = 0;
  Bytes Body;
  std::size_t End = 0;
};
// Length bytes carry seven bits each, and a set high bit means another follows, at most four in
// all: 0x81 0x10 gives (1 << 7) | 16 = 144. A length beyond the bytes left, or bytes ending inside
// the length, gives nullopt.
std::optional<Descriptor> DescriptorAt(Bytes bytes, std::size_t pos) {
  if (pos >= bytes.size()) return std::nullopt;
  Descriptor d;
  d.Tag = bytes[pos++];
  std::size_t length = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos >= bytes.size()) return std::nullopt;
    const std::uint8_t b = bytes[pos++];
    length = (length << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) break;
  }
  if (length > bytes.size() - pos) return std::nullopt;
  d.Body = bytes.subspan(pos, length);
  d.End = pos + length;
  return d;
}

struct Track {
  std::uint32_t Handler = 0;
  Bytes Mdia;
};

} // namespace

double Mp4File::DamagedPercent() const {
  // Zero when nothing was counted or nothing is missing; 500 missing of 10000 audio bytes gives
  // 5.0.
  if (AudioBytes <= 0 || MissingBytes <= 0) return 0.0;
  return 100.0 * static_cast<double>(MissingBytes) / static_cast<double>(AudioBytes);
}

void Mp4File::ResetData() {
  FileSize = 0;
  SampleRate = 0;
  Channels = 0;
  BitsPerSample = 0;
  Duration = 0.0;
  BitRate = 0;
  Codec.clear();
  AacObjectType = 0;
  HasVideo = false;
  Title.clear();
  Artist.clear();
  Album.clear();
  AlbumArtist.clear();
  Year.clear();
  Genre.clear();
  Comment.clear();
  Track = TrackTotal = Disc = DiscTotal = 0;
  Compilation = false;
  Covers = 0;
  FreeForm.clear();
  NotAudio.clear();
  Incomplete.clear();
  AudioBytes = MissingBytes = 0;
  // -1 marks moov and mdat as not yet found; Read tests these markers during its walk.
  MoovPosition = MdatPosition = -1;
  MoovSize = RegionSize = MdatSize = 0;
  Report.clear();
}

bool Mp4File::ReadFromFile(const std::filesystem::path& path) {
  ResetData();
  InputFile file;
  std::error_code ec;
  // The open error is dropped: a file that cannot be opened just gives false, like a read error
  // inside Read.
  if (!file.Open(path, ec)) return false;
  return Read(file);
}

bool Mp4File::ReadFromBuffer(std::span<const std::uint8_t> bytes) {
  ResetData();
  InputFile file;
  file.OpenBuffer(bytes);
  return Read(file);
}

std::string Mp4File::ChannelModeText() const {
  switch (Channels) {
  case 1: return "Mono";
  case 2: return "Stereo";
  default: return "Unknown";
  }
}

namespace {

// The items of ilst into the record.
void ReadItems(Bytes ilst, Mp4File& out) {
  const mp4::BoxList items = mp4::Children(ilst);
  if (items.Damaged) out.Report.push_back("ilst: an item runs past its parent; the items behind it are not read");
  for (const mp4::Box& item : items.Boxes) {
    const Bytes body = Content(ilst, item);
    const mp4::BoxList parts = mp4::Children(body);
    std::string mean;
    std::string name;
    std::optional<Bytes> first; // the first data atom's value
    std::uint32_t dataType = 0;
    std::size_t dataCount = 0;
    for (const mp4::Box& part : parts.Boxes) {
      const Bytes content = Content(body, part);
      // mean and name are full boxes, so their text starts after four bytes of version and flags.
      if (part.Type == Fourcc("mean") && content.size() >= 4) mean = Text(content.subspan(4));
      if (part.Type == Fourcc("name") && content.size() >= 4) name = Text(content.subspan(4));
      // data: a type (1 UTF-8, 13 JPEG, 14 PNG, 21 integer, 0 binary), a locale, the value.
      if (part.Type == Fourcc("data") && content.size() >= 8) {
        ++dataCount;
        // Only the first data atom's value and type are kept; dataCount still counts every one,
        // which is how covr reports several pictures.
        if (!first) {
          first = content.subspan(8);
          // Only the low 24 bits of the first four bytes are kept as the type.
          dataType = static_cast<std::uint32_t>(ReadBE(content, 0, 4) & 0xFFFFFF);
        }
      }
    }
    std::string line = "ilst item " + mp4::TypeText(item.Type);
    if (item.Type == Fourcc("----")) line += " " + mean + ":" + name;
    out.Report.push_back(line + ": " + std::to_string(item.Size) + " bytes, " + std::to_string(dataCount) +
                         " data atom" + (dataCount == 1 ? "" : "s"));
    // An item without a data atom is only reported.
    if (!first) continue;
    const Bytes v = *first;
    switch (item.Type) {
    case ItunesName("nam"): out.Title = Text(v); break;
    case ItunesName("ART"): out.Artist = Text(v); break;
    case ItunesName("alb"): out.Album = Text(v); break;
    case ItunesName("day"): out.Year = Text(v); break;
    case ItunesName("gen"): out.Genre = Text(v); break;
    case ItunesName("cmt"): out.Comment = Text(v); break;
    case Fourcc("aART"): out.AlbumArtist = Text(v); break;
    case Fourcc("gnre"): {
      const auto number = ReadBE(v, 0, 2);
      // gnre holds the genre number plus one: 18 gives kGenres[17], Rock. Zero or anything above
      // 80 is ignored, and a ©gen text already read is kept.
      if (out.Genre.empty() && number >= 1 && number <= kGenres.size()) out.Genre = std::string(kGenres[number - 1]);
      break;
    }
    case Fourcc("trkn"):
      // trkn and disk values are two reserved bytes, then the number, then the total; a value too
      // short reads as 0 through ReadBE.
      out.Track = static_cast<std::uint16_t>(ReadBE(v, 2, 2));
      out.TrackTotal = static_cast<std::uint16_t>(ReadBE(v, 4, 2));
      break;
    case Fourcc("disk"):
      out.Disc = static_cast<std::uint16_t>(ReadBE(v, 2, 2));
      out.DiscTotal = static_cast<std::uint16_t>(ReadBE(v, 4, 2));
      break;
    case Fourcc("cpil"): out.Compilation = !v.empty() && v[0] != 0; break;
    case Fourcc("covr"): out.Covers = dataCount; break;
    // Free-form items are keyed mean:name; their value is kept only when the first data atom is
    // UTF-8 text (type 1), otherwise the key gets an empty string.
    case Fourcc("----"): out.FreeForm.emplace_back(mean + ":" + name, dataType == 1 ? Text(v) : std::string()); break;
    default: break;
    }
  }
}

// Sample entry of the audio track (ISO/IEC 14496-12, 12.2.3): six reserved
// bytes, the data reference index, then version (2), revision (2), vendor (4),
// channels (2), sample size (2), compression id (2), packet size (2), sample
// rate (16.16); QuickTime's version 1 adds 16 bytes, version 2 36; child boxes
// follow (esds, alac).
void ReadSampleEntry(Bytes entries, Mp4File& out) {
  const mp4::BoxList list = mp4::Children(entries);
  // Only the first sample entry of stsd is read; its four characters become Codec until a known
  // codec replaces them.
  if (list.Boxes.empty()) return;
  const mp4::Box& entry = list.Boxes.front();
  const Bytes body = Content(entries, entry);
  out.Codec = mp4::TypeText(entry.Type);
  // 28 bytes reach the end of the 16.16 sample rate; with fewer, only Codec is set.
  if (body.size() < 28) return;
  const auto version = ReadBE(body, 8, 2);
  out.Channels = static_cast<std::uint16_t>(ReadBE(body, 16, 2));
  // The upper 16 bits are the whole Hz: 0xAC440000 >> 16 gives 44100.
  out.SampleRate = static_cast<std::int32_t>(ReadBE(body, 24, 4) >> 16);
  // Child boxes start after 28 bytes, after 28 + 16 = 44 for version 1 and after 28 + 36 = 64 for
  // version 2.
  const std::size_t childrenAt = version == 1 ? 44 : version == 2 ? 64 : 28;
  if (body.size() < childrenAt) return;
  const Bytes children = body.subspan(childrenAt);
  const mp4::BoxList boxes = mp4::Children(children);

  // For ALAC, a cookie box inside the entry, also typed alac, replaces the entry's channel count
  // and rate.
  if (entry.Type == Fourcc("alac")) {
    out.Codec = "ALAC";
    // The ALAC magic cookie: version and flags (4), frame length (4),
    // compatible version (1), bit depth (1), pb, mb, kb (3), channels (1),
    // max run (2), max frame bytes (4), average bit rate (4), sample rate (4).
    if (const mp4::Box* cookie = mp4::Find(boxes, Fourcc("alac"))) {
      const Bytes c = FullContent(children, *cookie);
      // FullContent has skipped version and flags, so 24 bytes reach the end of the sample rate at
      // offsets 20 to 23; bit depth is byte 5 and channels byte 9.
      if (c.size() >= 24) {
        out.BitsPerSample = static_cast<std::uint16_t>(c[5]);
        out.Channels = c[9];
        out.SampleRate = static_cast<std::int32_t>(ReadBE(c, 20, 4));
      }
    }
    // ALAC entries stop here whether or not a cookie was found; without one, the values from the
    // sample entry itself stay.
    return;
  }
  if (entry.Type != Fourcc("mp4a")) return;
  const mp4::Box* esds = mp4::Find(boxes, Fourcc("esds"));
  if (esds == nullptr) return;
  const Bytes e = FullContent(children, *esds);
  // ES_Descriptor (tag 3): ES_ID (2), flags (1) and what they announce, then
  // DecoderConfigDescriptor (tag 4): object type (1), stream type (1), buffer
  // size (3), maximum and average bit rate (4 + 4), then DecoderSpecificInfo
  // (tag 5): the AudioSpecificConfig.
  const auto es = DescriptorAt(e, 0);
  if (!es || es->Tag != 3 || es->Body.size() < 3) return;
  const std::uint8_t flags = es->Body[2];
  std::size_t pos = 3;
  // Per the flag bits, 0x80 skips two bytes, 0x40 skips a length byte and that many bytes, and
  // 0x20 skips two more, so pos lands on the DecoderConfigDescriptor.
  if (flags & 0x80) pos += 2;
  if ((flags & 0x40) && pos < es->Body.size()) pos += 1 + std::size_t{es->Body[pos]};
  if (flags & 0x20) pos += 2;
  const auto config = DescriptorAt(es->Body, pos);
  // 13 bytes cover the fixed fields (1 + 1 + 3 + 4 + 4), so DecoderSpecificInfo is looked for at
  // offset 13.
  if (!config || config->Tag != 4 || config->Body.size() < 13) return;
  const std::uint8_t objectType = config->Body[0];
  // Object types 0x40 and 0x66 to 0x68 count as AAC, 0x69 and 0x6B as MP3; only AAC goes on to the
  // AudioSpecificConfig.
  if (objectType == 0x40 || (objectType >= 0x66 && objectType <= 0x68)) out.Codec = "AAC";
  if (objectType == 0x69 || objectType == 0x6B) out.Codec = "MP3";
  const auto specific = DescriptorAt(config->Body, 13);
  if (out.Codec != "AAC" || !specific || specific->Tag != 5 || specific->Body.size() < 2) return;
  // AudioSpecificConfig (ISO/IEC 14496-3, 1.6.2.1): object type (5 bits, 31:
  // 32 + 6 more), frequency index (4 bits, 15: 24 bits of rate), channel
  // configuration (4 bits).
  const Bytes a = specific->Body;
  std::uint64_t bits = 0;
  // Up to eight bytes are packed into one 64-bit word, with missing ones as zero, and take(n) then
  // removes n bits from the top. The most ever taken is 5 + 6 + 4 + 24 + 4 = 43 bits, so the word
  // never runs out.
  for (std::size_t i = 0; i < 8; ++i) bits = (bits << 8) | (i < a.size() ? a[i] : 0);
  int at = 64;
  const auto take = [&bits, &at](int n) {
    at -= n;
    return static_cast<std::uint32_t>((bits >> at) & ((1u << n) - 1));
  };
  // Example: 0x12 0x10 gives object type 2, index 4 (44100 Hz) and channel configuration 2.
  std::uint32_t aot = take(5);
  if (aot == 31) aot = 32 + take(6);
  out.AacObjectType = static_cast<std::uint8_t>(aot);
  const std::uint32_t index = take(4);
  std::int32_t rate = 0;
  if (index == 15) {
    rate = static_cast<std::int32_t>(take(24));
  } else if (index < kAacRates.size()) {
    rate = kAacRates[index];
  }
  const std::uint32_t channelConfig = take(4);
  // The config replaces the sample entry's rate only when it yields one. Configuration 7 means
  // eight channels, while 0 or anything above 7 keeps the entry's count.
  if (rate > 0) out.SampleRate = rate;
  if (channelConfig >= 1 && channelConfig <= 6) out.Channels = static_cast<std::uint16_t>(channelConfig);
  if (channelConfig == 7) out.Channels = 8;
}

// The sample table: where each chunk lies (stco, co64), how many samples each
// holds (stsc) and their sizes (stsz, or the compact stz2). Counts the samples' bytes and how many
// of them lie past the end of the file.
void ReadSampleTable(Bytes stbl, std::int64_t fileSize, Mp4File& out) {
  const mp4::BoxList boxes = mp4::Children(stbl);
  if (const mp4::Box* stsd = mp4::Find(boxes, Fourcc("stsd"))) {
    const Bytes s = FullContent(stbl, *stsd);
    // stsd is a full box whose content starts with a four-byte entry count; the entries follow it.
    if (s.size() >= 4) ReadSampleEntry(s.subspan(4), out);
  }
  // Chunk offsets.
  std::vector<std::uint64_t> chunks;
  // stco is tried before co64, and the loop stops at the first one found, so stco wins when both
  // are present.
  for (const auto& [type, width] : {std::pair{Fourcc("stco"), std::size_t{4}}, {Fourcc("co64"), std::size_t{8}}}) {
    const mp4::Box* box = mp4::Find(boxes, type);
    if (box == nullptr) continue;
    const Bytes c = FullContent(stbl, *box);
    const std::uint64_t count = ReadBE(c, 0, 4);
    // count is clamped to the entries the box really holds, with a report line when it claims
    // more.
    const std::uint64_t fits = c.size() >= 4 ? (c.size() - 4) / width : 0;
    if (count > fits)
      out.Report.push_back(mp4::TypeText(type) + ": " + std::to_string(count) + " chunks, room for " +
                           std::to_string(fits));
    const auto n = static_cast<std::size_t>(std::min(count, fits));
    chunks.reserve(n);
    for (std::size_t i = 0; i < n; ++i) chunks.push_back(ReadBE(c, 4 + i * width, width));
    break;
  }
  // Sample sizes: one size for all, or a table of 32-bit sizes (stsz); or a
  // table of 4-, 8- or 16-bit sizes (stz2: three reserved bytes, the field
  // size, the count, the sizes; two 4-bit sizes to a byte, the first high).
  std::uint64_t uniform = 0;
  std::uint64_t sampleCount = 0;
  std::size_t fieldBits = 32;
  Bytes sizes;
  const mp4::Box* stz2 = mp4::Find(boxes, Fourcc("stz2"));
  // stz2 is used only when there is no stsz.
  if (const mp4::Box* stsz = mp4::Find(boxes, Fourcc("stsz")); stsz == nullptr && stz2 != nullptr) {
    const Bytes s = FullContent(stbl, *stz2);
    // The field size is the fourth byte after version and flags, behind three reserved bytes.
    fieldBits = s.size() >= 4 ? s[3] : 0;
    sampleCount = ReadBE(s, 4, 4);
    if (fieldBits != 4 && fieldBits != 8 && fieldBits != 16) {
      out.Report.push_back("stz2: field size " + std::to_string(fieldBits) + " bits, not 4, 8 or 16");
      // An unknown field size leaves no samples to count.
      sampleCount = 0;
    }
    // Room is counted in bits: 10 bytes of sizes at 4 bits hold 10 * 8 / 4 = 20 samples.
    const std::uint64_t fits = s.size() >= 8 && fieldBits != 0 ? (s.size() - 8) * 8 / fieldBits : 0;
    if (sampleCount > fits) {
      out.Report.push_back("stz2: " + std::to_string(sampleCount) + " samples, room for " + std::to_string(fits));
      sampleCount = fits;
    }
    sizes = s.size() >= 8 ? s.subspan(8) : Bytes{};
  } else if (stsz != nullptr) {
    const Bytes s = FullContent(stbl, *stsz);
    // A nonzero first field is the size of every sample, and no table follows.
    uniform = ReadBE(s, 0, 4);
    sampleCount = ReadBE(s, 4, 4);
    if (uniform == 0) {
      const std::uint64_t fits = s.size() >= 8 ? (s.size() - 8) / 4 : 0;
      if (sampleCount > fits) {
        out.Report.push_back("stsz: " + std::to_string(sampleCount) + " samples, room for " + std::to_string(fits));
        sampleCount = fits;
      }
      // The table is cut to the clamped count, so the sum below reads within it.
      sizes = s.size() >= 8 ? s.subspan(8, static_cast<std::size_t>(sampleCount) * 4) : Bytes{};
    }
  }
  // Samples per chunk, in runs from a first chunk (numbered from 1) on.
  struct Run {
    std::uint64_t FirstChunk;
    std::uint64_t Samples;
  };
  std::vector<Run> runs;
  if (const mp4::Box* stsc = mp4::Find(boxes, Fourcc("stsc"))) {
    const Bytes s = FullContent(stbl, *stsc);
    // Each stsc entry is 12 bytes: the first chunk, the samples per chunk and a sample description
    // index that is not read.
    const std::uint64_t count = std::min<std::uint64_t>(ReadBE(s, 0, 4), s.size() >= 4 ? (s.size() - 4) / 12 : 0);
    for (std::size_t i = 0; i < count; ++i) runs.push_back({ReadBE(s, 4 + i * 12, 4), ReadBE(s, 8 + i * 12, 4)});
  }
  out.Report.push_back("sample table: " + std::to_string(chunks.size()) + " chunks, " + std::to_string(sampleCount) +
                       " samples");

  // sample is the index of the next sample across all chunks, and run is the current stsc entry.
  std::uint64_t sample = 0;
  std::size_t run = 0;
  // A negative file size is treated as 0.
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(fileSize, 0));
  for (std::size_t chunk = 0; chunk < chunks.size() && sample < sampleCount; ++chunk) {
    while (run + 1 < runs.size() && runs[run + 1].FirstChunk <= chunk + 1) ++run;
    // Without stsc no chunk's sample count is known, so nothing is counted.
    if (runs.empty()) break;
    // The last chunk takes only the samples the size table still holds.
    const std::uint64_t n = std::min(runs[run].Samples, sampleCount - sample);
    std::uint64_t bytes = 0;
    if (uniform != 0) {
      bytes = n * uniform;
    } else {
      for (std::uint64_t i = 0; i < n; ++i) {
        const auto at = static_cast<std::size_t>(sample + i);
        // 4-bit sizes share a byte: an even sample takes the high nibble, an odd one the low
        // nibble.
        if (fieldBits == 4)
          bytes += at % 2 == 0 ? std::uint64_t{sizes[at / 2]} >> 4 : std::uint64_t{sizes[at / 2]} & 0x0Fu;
        else
          bytes += ReadBE(sizes, at * (fieldBits / 8), fieldBits / 8);
      }
    }
    sample += n;
    const std::uint64_t begin = chunks[chunk];
    const std::uint64_t end = begin + bytes;
    out.AudioBytes += static_cast<std::int64_t>(bytes);
    // Only the part past the end counts as missing: in a 1000-byte file, a 200-byte chunk at 900
    // misses 100 bytes and one at 1200 misses all 200.
    if (end > size) out.MissingBytes += static_cast<std::int64_t>(end - std::max(begin, size));
  }
}

// The first audio track's facts.
void ReadAudioTrack(Bytes mdia, std::int64_t fileSize, Mp4File& out) {
  const mp4::BoxList boxes = mp4::Children(mdia);
  if (const mp4::Box* mdhd = mp4::Find(boxes, Fourcc("mdhd"))) {
    // Version 0: times of 4 bytes; version 1: of 8.
    const Bytes m = Content(mdia, *mdhd);
    // Version 1 has 8-byte creation and modification times, which move the time scale from offset
    // 12 to 20 and the duration from 16 (4 bytes) to 24 (8 bytes).
    const bool wide = !m.empty() && m[0] == 1;
    const std::uint64_t scale = ReadBE(m, wide ? 20 : 12, 4);
    const std::uint64_t duration = ReadBE(m, wide ? 24 : 16, wide ? 8 : 4);
    // An all-ones duration is taken as unknown and leaves Duration untouched.
    if (scale > 0 && duration != (wide ? ~std::uint64_t{0} : 0xFFFFFFFFu))
      out.Duration = static_cast<double>(duration) / static_cast<double>(scale);
  }
  if (const auto stbl = Descend(mdia, {Fourcc("minf"), Fourcc("stbl")})) ReadSampleTable(*stbl, fileSize, out);
}

} // namespace

// Returns false only on a read error, or when the moov does not re-read as moov. Every other
// outcome returns true, with NotAudio or Incomplete saying what was found.
bool Mp4File::Read(const InputFile& file) {
  // FileSize is set first, so an empty file, or one that is no MP4, still reports its size.
  FileSize = file.Size();
  if (FileSize == 0) {
    NotAudio = "empty file";
    return true;
  }
  // The top-level boxes, their headers read from the file.
  bool hasFtyp = false;
  std::string cut;
  std::int64_t pos = 0;
  // Only headers are read here, at most kMaxTopBoxes of them, and the walk stops once fewer than 8
  // bytes remain.
  for (int n = 0; n < kMaxTopBoxes && FileSize - pos >= 8; ++n) {
    // 16 bytes cover the largest header; near the end of the file fewer are read, and the missing
    // fields read as 0.
    std::array<std::uint8_t, 16> head{};
    const auto got = file.ReadAt(pos, head);
    if (!got) return false;
    const Bytes h(head.data(), *got);
    const auto type = static_cast<std::uint32_t>(ReadBE(h, 4, 4));
    std::uint64_t size = ReadBE(h, 0, 4);
    std::int64_t header = 8;
    if (size == 1) {
      // A 64-bit size whose bytes the file does not hold ends the walk.
      if (*got < 16) break;
      size = ReadBE(h, 8, 8);
      header = 16;
    } else if (size == 0) {
      // Size 0 means the box runs to the end of the file.
      size = static_cast<std::uint64_t>(FileSize - pos);
    }
    // The first box tells an MP4 file from anything else.
    if (n == 0) {
      static constexpr std::array<std::uint32_t, 6> kFirst{Fourcc("ftyp"), Fourcc("moov"), Fourcc("mdat"),
                                                           Fourcc("free"), Fourcc("skip"), Fourcc("wide")};
      // A first box that is none of these six types, or whose size is below its header, ends the
      // walk with nothing found, so Read reports no MP4 audio track.
      if (std::find(kFirst.begin(), kFirst.end(), type) == kFirst.end() || size < static_cast<std::uint64_t>(header))
        break;
    }
    if (size < static_cast<std::uint64_t>(header)) {
      Report.push_back("box at byte " + std::to_string(pos) + " gives a size below its header; the walk stops");
      break;
    }
    Report.push_back(mp4::TypeText(type) + " at byte " + std::to_string(pos) + ", " + std::to_string(size) + " bytes");
    // A box reaching past the end of the file is still reported, then recorded in cut; the walk
    // stops once this box has been looked at.
    if (size > static_cast<std::uint64_t>(FileSize - pos)) {
      cut = "the " + mp4::TypeText(type) + " box ends at byte " +
            std::to_string(pos + static_cast<std::int64_t>(size)) + ", the file holds " + std::to_string(FileSize);
    }
    if (type == Fourcc("ftyp")) hasFtyp = true;
    // A moov that is cut short is not taken, since it could not be read whole.
    if (type == Fourcc("moov") && MoovPosition < 0 && cut.empty()) {
      MoovPosition = pos;
      MoovSize = static_cast<std::int64_t>(size);
    }
    if (type == Fourcc("mdat") && MdatPosition < 0) {
      MdatPosition = pos;
      MdatSize = static_cast<std::int64_t>(size);
    }
    // RegionSize is the moov plus a free or skip box directly behind it; without one, it is the
    // moov alone.
    if (MoovPosition >= 0 && RegionSize == 0 && pos == MoovPosition + MoovSize &&
        (type == Fourcc("free") || type == Fourcc("skip")) && cut.empty())
      RegionSize = MoovSize + static_cast<std::int64_t>(size);
    if (!cut.empty()) break;
    pos += static_cast<std::int64_t>(size);
  }
  if (MoovPosition >= 0 && RegionSize == 0) RegionSize = MoovSize;

  // ftyp alone is enough to count as MP4, even when no moov follows.
  const bool isMp4 = hasFtyp || MoovPosition >= 0;
  if (!isMp4) {
    // A cut file that is not recognised as MP4 gets only Incomplete, not NotAudio.
    NotAudio = cut.empty() ? "no MP4 audio track" : std::string();
    Incomplete = cut;
    return true;
  }
  if (MoovPosition < 0) {
    // A file whose moov never came (cut short before its end) is incomplete;
    // one that has none at all holds no audio this program can read.
    if (!cut.empty()) {
      Incomplete = cut;
    } else {
      NotAudio = "no MP4 audio track";
    }
    return true;
  }
  if (MoovSize > kMaxMoovSize) {
    NotAudio = "the moov box is too large to read (" + std::to_string(MoovSize) + " bytes)";
    return true;
  }
  // The whole moov is read at once, bounded by kMaxMoovSize; a short read gives false.
  const auto moovBytes = file.ReadExactly(MoovPosition, static_cast<std::size_t>(MoovSize));
  if (!moovBytes) return false;
  const mp4::BoxList top = mp4::Children(Bytes(*moovBytes));
  // The bytes read begin with the moov header itself, so the first child must be that moov; its
  // content is what gets walked.
  if (top.Boxes.empty() || top.Boxes.front().Type != Fourcc("moov")) return false;
  const Bytes moov = Content(Bytes(*moovBytes), top.Boxes.front());
  const mp4::BoxList children = mp4::Children(moov);
  if (children.Damaged) Report.push_back("moov: a box runs past its parent; the boxes behind it are not read");

  bool audio = false;
  for (const mp4::Box& box : children.Boxes) {
    if (box.Type == Fourcc("mvhd")) {
      const Bytes m = Content(moov, box);
      const bool wide = !m.empty() && m[0] == 1;
      const std::uint64_t scale = ReadBE(m, wide ? 20 : 12, 4);
      const std::uint64_t duration = ReadBE(m, wide ? 24 : 16, wide ? 8 : 4);
      Report.push_back("mvhd: time scale " + std::to_string(scale) + ", duration " + std::to_string(duration));
      // A duration already set by an earlier audio track's mdhd is kept; the 32-bit all-ones value
      // counts as unknown.
      if (scale > 0 && Duration == 0.0 && duration != 0xFFFFFFFFu)
        Duration = static_cast<double>(duration) / static_cast<double>(scale);
    }
    if (box.Type != Fourcc("trak")) continue;
    const Bytes trak = Content(moov, box);
    const auto mdia = Descend(trak, {Fourcc("mdia")});
    if (!mdia) continue;
    std::uint32_t handler = 0;
    const mp4::BoxList media = mp4::Children(*mdia); // Find points into it
    if (const mp4::Box* hdlr = mp4::Find(media, Fourcc("hdlr")))
      handler = static_cast<std::uint32_t>(ReadBE(Content(*mdia, *hdlr), 8, 4));
    Report.push_back("trak: handler " + mp4::TypeText(handler));
    if (handler == Fourcc("vide")) HasVideo = true;
    if (handler == Fourcc("soun") && !audio) {
      audio = true;
      // The movie duration is set aside and Duration cleared so that ReadAudioTrack can show
      // whether mdhd gave one; if it did not, the movie's duration is restored.
      const double movie = Duration;
      Duration = 0.0;
      ReadAudioTrack(*mdia, FileSize, *this);
      if (Duration == 0.0) Duration = movie;
    }
  }
  // Tags are read even when no audio track was found, but the reset below then wipes them.
  if (const auto ilst = Descend(moov, {Fourcc("udta"), Fourcc("meta"), Fourcc("ilst")})) ReadItems(*ilst, *this);

  // A video track beside the sound is only a fact here: an .m4a may carry its
  // chapter pictures or its cover in one; whether an .mp4 is a film is for
  // the caller, who knows the file's name.
  if (!audio) {
    // The stream facts stay empty; so do the names.
    auto report = std::move(Report);
    // ResetData also clears Report and FileSize, so the report is moved out and both are put back
    // afterwards.
    ResetData();
    Report = std::move(report);
    FileSize = file.Size();
    NotAudio = "no MP4 audio track";
    return true;
  }
  // A sample table may claim more than the file holds, over almost no time:
  // the rate is held to what an int takes.
  if (Duration > 0 && AudioBytes > 0)
    BitRate =
        static_cast<std::int32_t>(std::min(static_cast<double>(AudioBytes) * 8.0 / Duration / 1000.0, 2147483647.0));
  Report.push_back("audio: " + Codec + ", " + std::to_string(SampleRate) + " Hz, " + std::to_string(Channels) +
                   " channels, " + std::to_string(AudioBytes) + " bytes of samples");
  // Samples lying past the end take priority over a cut box as the reason the file is Incomplete.
  if (MissingBytes > 0) {
    Incomplete = std::to_string(MissingBytes) + " of the " + std::to_string(AudioBytes) +
                 " bytes of audio samples lie past the end of the file, which holds " + std::to_string(FileSize);
  } else if (!cut.empty()) {
    Incomplete = cut;
  }
  return true;
}
