/*
 * Measures one copy of a song so that it can be ranked against another. MeasureCopy runs the sound
 * print on a second thread while the analyser checks the file's frames. When both succeed, it
 * reads the LAME tag (MP3 only) and merges analysis, print and tag into CopyFacts through
 * CopyFacts::Of. ReadLameFacts finds the first layer III frame at the start of the audio and reads
 * the Xing/Info header and LAME tag behind its side information. Label, Text and QualityRate then
 * present those facts for the log and for the ranking.
 */
#include "sound/CopyFacts.h"

#include "engine/SongAnalyser.h"
#include "readers/MpegAudio.h"
#include "readers/MpegFile.h"
#include "readers/MpegStream.h"
#include "readers/MpegTables.h"

#include <array>
#include <cmath>
#include <future>

namespace {

// Big-endian 32-bit read; the caller must make sure that at + 4 does not pass the span's end.
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// LAME's -V levels and the average rates they stand for (LAME's own table of
// its presets).
constexpr std::array<int, 10> kVbrLevelRate{245, 225, 190, 175, 165, 130, 115, 100, 85, 65};

// The "wmalossless" test has to come before the "wma" prefix test, or lossless WMA would be named
// plain "WMA". Any other non-empty decoder name is shown upper-cased, and an empty one falls back
// to the kind the analysis found.
QString CodecName(const std::string& ffmpegName, const SongRecord& song) {
  if (ffmpegName == "mp3" || ffmpegName == "mp3float") return QStringLiteral("MP3");
  if (ffmpegName == "mp2") return QStringLiteral("MP2");
  if (ffmpegName == "flac") return QStringLiteral("FLAC");
  if (ffmpegName == "vorbis") return QStringLiteral("Ogg Vorbis");
  if (ffmpegName == "opus") return QStringLiteral("Opus");
  if (ffmpegName == "aac") return QStringLiteral("AAC");
  if (ffmpegName == "alac") return QStringLiteral("ALAC");
  if (ffmpegName == "wmalossless") return QStringLiteral("WMA Lossless");
  if (ffmpegName.rfind("wma", 0) == 0) return QStringLiteral("WMA");
  if (ffmpegName.rfind("pcm_", 0) == 0) return QStringLiteral("PCM");
  if (!ffmpegName.empty()) return QString::fromStdString(ffmpegName).toUpper();
  return SongKindName(song.Kind).toUpper();
}

} // namespace

// Each failure (file not opened, no window, no frame, no Xing/Info header, no LAME-style encoder,
// too few bytes) returns the default facts with Found false.
LameFacts ReadLameFacts(const std::filesystem::path& file) {
  LameFacts facts;
  MpegFile in;
  if (in.Open(file) != 0) return facts;
  const MpegAudioBounds bounds = FindAudioBounds(in);
  const auto window = in.View(bounds.Start, 64 * 1024);
  if (!window) return facts;
  const std::span<const std::uint8_t> bytes = *window;
  // Scans byte by byte for a frame sync (0xFF followed by three set bits). Each branch past the
  // layer III test returns, so only the first plausible layer III header is ever examined.
  for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
    if (bytes[at] != 0xFF || (bytes[at + 1] & 0xE0) != 0xE0) continue;
    MpegAudioInfo info;
    // DecodeHeader fills the fields even where it judges a header of a whole
    // file, which this is not.
    (void)MpegAudio::DecodeHeader(U32(bytes, at), info);
    if (info.Version == 0 || info.Layer != 3 || info.BitRate <= 0 || info.SampleRate <= 0) continue;
    // The Xing/Info header sits after the 4-byte frame header and the side information, whose size
    // depends on MPEG version and channel mode.
    const std::size_t xing = at + 4 + static_cast<std::size_t>(mpeg::SideInfoSize(info.Version, info.Mode));
    if (xing + 8 > bytes.size()) return facts;
    const std::string_view id(reinterpret_cast<const char*>(bytes.data() + xing), 4);
    if (id != "Xing" && id != "Info") return facts; // the first frame carries no encoder's header
    const std::uint32_t flags = U32(bytes, xing + 4);
    // Optional fields are skipped in flag order: frame count 4 bytes, byte count 4, TOC 100,
    // quality 4. With flags 0x0F the quality sits at xing+116 and the LAME tag starts at xing+120.
    std::size_t pos = xing + 8;
    if ((flags & 1) != 0) pos += 4;
    if ((flags & 2) != 0) pos += 4;
    if ((flags & 4) != 0) pos += 100;
    int quality = -1;
    if ((flags & 8) != 0) {
      if (pos + 4 > bytes.size()) return facts;
      quality = static_cast<int>(U32(bytes, pos));
      pos += 4;
    }
    // The LAME tag: 9 characters of encoder, then method, lowpass, ... the
    // ABR or CBR rate at byte 20.
    if (pos + 21 > bytes.size()) return facts;
    const std::string_view encoder(reinterpret_cast<const char*>(bytes.data() + pos), 9);
    // Encoders writing "Lavc" or "Lavf" here are accepted as well as "LAME".
    if (encoder.substr(0, 4) != "LAME" && encoder.substr(0, 4) != "Lavc" && encoder.substr(0, 4) != "Lavf")
      return facts;
    facts.Found = true;
    facts.Encoder.assign(encoder.begin(), encoder.end());
    // The 9-byte encoder field is padded with NULs or spaces; these are trimmed so that
    // "LAME3.100" stays clean.
    while (!facts.Encoder.empty() && (facts.Encoder.back() == '\0' || facts.Encoder.back() == ' '))
      facts.Encoder.pop_back();
    facts.Method = bytes[pos + 9] & 0x0F;
    facts.TargetBitRate = bytes[pos + 20];
    // A -V level is taken only for the VBR methods 3 to 6; for example, quality 78 gives (100 -
    // 78) / 10 = 2, that is V2.
    if (facts.Method >= 3 && facts.Method <= 6 && quality >= 0 && quality <= 100) facts.VbrLevel = (100 - quality) / 10;
    return facts;
  }
  return facts;
}

// A lossless copy is named by its codec alone, and a preset is preferred over a bare bit rate.
QString CopyFacts::Label() const {
  if (Lossless) return Codec;
  if (!Preset.isEmpty()) return Codec + u' ' + Preset;
  if (BitRate > 0) return QStringLiteral("%1 %2 kbit/s").arg(Codec).arg(BitRate);
  return Codec;
}

// The level's nominal rate is only a floor: a V2 file averaging 210 kbit/s counts as 210, one
// averaging 160 counts as 190. Levels outside the table use the real rate.
int CopyFacts::QualityRate() const {
  if (VbrLevel >= 0 && VbrLevel < static_cast<int>(kVbrLevelRate.size()))
    return std::max(kVbrLevelRate[static_cast<std::size_t>(VbrLevel)], BitRate);
  return BitRate;
}

CopyFacts CopyFacts::Of(const SongRecord& song, const SoundPrint& print, const LameFacts& lame) {
  CopyFacts f;
  f.Codec = CodecName(print.Codec, song);
  f.Lossless = print.Lossless || song.Kind == SongKind::Flac || song.FormatText == QLatin1String("Ogg FLAC");
  // The analysis's sample rate wins; the print's is the fallback.
  f.SampleRate = song.SampleRate > 0 ? song.SampleRate : print.SampleRate;
  f.BitRate = song.BitRate;
  f.Vbr = song.Vbr;
  // Without a measured rate, the rate is estimated from size and length: 5,000,000 bytes over 200
  // s gives 5e6 × 8 / 200 / 1000 = 200 kbit/s.
  if (f.BitRate <= 0 && song.FileSize > 0 && song.Duration > 0)
    f.BitRate = static_cast<int>(std::lround(static_cast<double>(song.FileSize) * 8.0 / song.Duration / 1000.0));
  // The LAME tag is ignored for lossless copies. A VBR level beats an ABR target, ABR being
  // methods 2 and 9; CBR methods leave the preset empty.
  if (lame.Found && !f.Lossless) {
    if (lame.VbrLevel >= 0) {
      f.VbrLevel = lame.VbrLevel;
      f.Preset = QStringLiteral("V%1").arg(lame.VbrLevel);
      f.Vbr = true;
    } else if ((lame.Method == 2 || lame.Method == 9) && lame.TargetBitRate > 0) {
      f.Preset = QStringLiteral("ABR %1").arg(lame.TargetBitRate);
      f.Vbr = true;
    }
  }
  f.DamagePercent = song.ErrorPercent > 0 ? static_cast<double>(song.ErrorPercent) : 0.0;
  f.Incomplete = !song.Incomplete.isEmpty();
  // Counts artist, title, album and track only when they came from tags, plus a non-zero year and
  // a genre name, giving 0 to 6.
  f.TagsFilled = (song.From.Artist == NameSource::Tag ? 1 : 0) + (song.From.Title == NameSource::Tag ? 1 : 0) +
                 (song.From.Album == NameSource::Tag ? 1 : 0) + (song.From.Track == NameSource::Tag ? 1 : 0) +
                 (song.Year != 0 ? 1 : 0) + (!song.GenreName.isEmpty() ? 1 : 0);
  return f;
}

QString CopyFacts::Text(double seconds) const {
  QStringList parts{Label()};
  // When the label shows a preset, the real rate is added separately; otherwise Label already
  // carries it.
  if (!Lossless && !Preset.isEmpty() && BitRate > 0) parts << QStringLiteral("%1 kbit/s").arg(BitRate);
  if (SampleRate > 0) parts << QStringLiteral("%1 Hz").arg(SampleRate);
  // A cut-short copy reports only that, not its error share.
  if (Incomplete)
    parts << QStringLiteral("cut short");
  else if (DamagePercent > 0)
    parts << QStringLiteral("%1 % errors").arg(DamagePercent, 0, 'f', 2);
  parts << QStringLiteral("%1 of %2 tags").arg(TagsFilled).arg(sound::kCountedTags);
  if (seconds > 0) parts << sound::MinutesText(seconds);
  return parts.join(QStringLiteral(", "));
}

namespace sound {

// Rounds to whole seconds before splitting: 191.6 s becomes 192, shown as "3:12".
QString MinutesText(double seconds) {
  const auto whole = static_cast<long long>(std::llround(seconds));
  return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

MeasuredCopy MeasureCopy(const std::filesystem::path& file, SongAnalyser& engine) {
  MeasuredCopy copy;
  // The print (decoding, most of the time) on a thread of its own while the
  // analysis reads the file: on two cores the copy is measured in the time
  // of the print alone.
  std::future<SoundPrint> print = std::async(std::launch::async, [file] { return TakeSoundPrint(file); });
  SongRecord song;
  AnalyseOptions options;
  options.Check4Errors = true;
  QString failure;
  try {
    engine.AnalyseFile(file, song, options);
  } catch (const std::exception& e) {
    failure = QString::fromLocal8Bit(e.what());
  }
  // A failed print outweighs an analysis failure; otherwise the exception text is used, then the
  // analyser's own ErrorText.
  copy.Print = print.get();
  if (!copy.Print.Ok()) {
    copy.Error = QString::fromStdString(copy.Print.Error);
    return copy;
  }
  if (failure.isEmpty()) failure = song.ErrorText;
  if (!failure.isEmpty()) {
    copy.Error = failure;
    return copy;
  }
  const LameFacts lame = song.Kind == SongKind::Mp3 ? ReadLameFacts(file) : LameFacts{};
  copy.Facts = CopyFacts::Of(song, copy.Print, lame);
  // The print's length is preferred because it comes from decoding; the analysis's length is the
  // fallback.
  copy.Duration = copy.Print.Duration > 0 ? copy.Print.Duration : song.Duration;
  copy.Names = SongNames::Of(song);
  return copy;
}

} // namespace sound
