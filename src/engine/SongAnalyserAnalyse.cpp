// The song analysis: one audio file in, one filled SongRecord out.

#include "engine/SongAnalyser.h"

#include "engine/NameReader.h"

#include "bytes/FileIo.h"
#include "platform/FileHelpers.h"
#include "platform/PathText.h"
#include "platform/TextBytes.h"
#include "platform/TextHelpers.h"
#include "readers/MpegFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// MP3 files up to these sizes are read whole, once, and their readers (the
// stream survey, the ID3v2 tag, the frame check) work on those bytes instead of
// opening the file each on its own. Without the frame check only the head and
// tail of a larger file are read, so reading it whole would cost more than the
// opens it saves; with the check every byte is read anyway.
constexpr std::int64_t kWholeReadLimit = 128 * 1024;
constexpr std::int64_t kWholeReadLimitChecked = 1024 * 1024;

// Reads a regular file of at most limit bytes whole into bytes, with its
// status; false (bytes left as they are) when it cannot be opened, read or is
// larger: the readers then open it themselves and report what fails.
bool ReadWholeFile(const fs::path& path, std::int64_t limit, std::vector<std::uint8_t>& bytes, struct stat& status) {
  // O_NONBLOCK only so that opening a FIFO cannot hang; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool read = false;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= limit) {
    bytes.resize(static_cast<std::size_t>(status.st_size));
    const bytes::IoResult done = bytes::PreadAll(fd, bytes, 0);
    read = done.Error == 0 && done.Done == bytes.size();
  }
  ::close(fd);
  return read;
}

// "Blank": nothing left once the characters of code 32 or less are trimmed.
bool IsBlank(const QString& text) { return TrimOrSpace(text) == QStringLiteral(" "); }

// The value of a digit string (IsNumber holds) kept in 16 bits. A number beyond
// the signed 32-bit range is taken as the largest such number instead of
// failing.
// The year a Vorbis comment DATE gives: its four leading digits ("1959",
// "1959-08-17"); 0 for any other text.
std::uint16_t DateYear(const std::string& date) {
  if (date.size() < 4) return 0;
  int year = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (date[i] < '0' || date[i] > '9') return 0;
    year = year * 10 + (date[i] - '0');
  }
  if (date.size() > 4 && date[4] >= '0' && date[4] <= '9') return 0;
  return static_cast<std::uint16_t>(year);
}

// The genre an ID3v2 TCON text names: the text behind any "(17)" references;
// empty when only numbers remain.
QString GenreText(const QString& tcon) {
  QString text = tcon.trimmed();
  while (text.startsWith(QLatin1Char('(')) && !text.startsWith(QLatin1String("(("))) {
    const qsizetype close = text.indexOf(QLatin1Char(')'));
    if (close < 0) break;
    text = text.mid(close + 1).trimmed();
  }
  if (text.startsWith(QLatin1String("(("))) text.remove(0, 1);
  bool number = false;
  text.toInt(&number);
  return number ? QString() : text;
}

std::uint16_t YearValue(const QString& digits) {
  qint64 value = 0;
  for (const QChar c : digits) {
    value = value * 10 + (c.unicode() - u'0');
    if (value > std::numeric_limits<qint32>::max()) {
      value = std::numeric_limits<qint32>::max();
      break;
    }
  }
  return static_cast<std::uint16_t>(value & 0xFFFF);
}

// The path as given, with the bytes of code 32 or less trimmed at both ends; a
// single space when nothing is left.
fs::path TrimmedPath(const fs::path& path) {
  const std::string& bytes = path.native();
  std::size_t begin = 0;
  std::size_t end = bytes.size();
  while (begin < end && static_cast<unsigned char>(bytes[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(bytes[end - 1]) <= 0x20) --end;
  if (begin == end) return fs::path(" ");
  return fs::path(bytes.substr(begin, end - begin));
}

bool StartsWithAny(const QString& text, std::initializer_list<const char16_t*> prefixes) {
  for (const char16_t* prefix : prefixes)
    if (text.startsWith(QString::fromUtf16(prefix))) return true;
  return false;
}

// The message of a file-open error, naming the file the way every shown name is
// written (UTF-8 when valid, else Latin-1).
QString OpenErrorText(const fs::path& path, const std::error_code& code) {
  return QStringLiteral("Cannot open file \"%1\". %2")
      .arg(PathToText(path), QString::fromLocal8Bit(std::strerror(code.value())));
}

} // namespace

QString SongAnalyser::TagText(Id3v2Tag& tag, std::string_view id) {
  std::string text = tag.GetTextFrame(id).Text;
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return FromUtf8(text);
}

void SongAnalyser::ConnectUserInterface(std::function<int(const fs::path& fileName)> answerReadError,
                                        std::function<void()> processEvents) {
  if (answerReadError) {
    MPEGAudio.OnReadError = [answer = std::move(answerReadError)](const MpegAudioInfo& data) {
      return answer(data.FileName);
    };
  } else {
    MPEGAudio.OnReadError = nullptr;
  }
  MPEGAudio.ProcessEvents = std::move(processEvents);
}

void SongAnalyser::AnalyseFile(const fs::path& FilePath, SongRecord& Song, const AnalyseOptions& Options) {
  Song.Reset();
  Song.Kind = SongKindOf(FilePath);
  m_filePath = FilePath;
  m_useFileName = Options.ForceFilenameRecogn;
  m_tagsChanged = false;
  // A file that cannot be opened stops the analysis where it is: what was found
  // so far stays in the record, and the reason becomes its error text. Every
  // reader reports such a file with a std::system_error (the file-open error of
  // GetFileSize aside), carrying the errno.
  try {
    AnalyseSteps(FilePath, Song, Options);
  } catch (const FileOpenError& error) {
    Song.ErrorText = BytesToText(error.what());
  } catch (const std::system_error& error) {
    Song.ErrorText = OpenErrorText(FilePath, error.code());
  }
}

void SongAnalyser::AnalyseSteps(const fs::path& FilePath, SongRecord& Song, const AnalyseOptions& Options) {
  bool hasID3v1 = false;
  // An MP3 file read whole into m_fileBytes, with its status.
  bool wholeFile = false;
  struct stat wholeStatus {};
  // The tag's names were written by an earlier repair from a reading of the
  // file's name, not by a person.
  bool ownTag = false;

  switch (Song.Kind) {
  case SongKind::Mp3: {
    wholeFile = ReadWholeFile(FilePath, Options.Check4Errors ? kWholeReadLimitChecked : kWholeReadLimit, m_fileBytes,
                              wholeStatus);
    if (wholeFile)
      MPEGAudio.SetFileBytes(FilePath, m_fileBytes, MpegFile::PackDosDateTime(wholeStatus.st_mtime));
    else
      MPEGAudio.SetFileName(FilePath);
    const MpegAudioInfo& mpeg = MPEGAudio.Data();
    hasID3v1 = MPEGAudio.HasTag();
    // 255 and above: no usable tag.
    const bool hasID3v2 = (wholeFile ? ID3v2Tag.LoadFromBytes(FilePath, m_fileBytes, wholeStatus, 0)
                                     : ID3v2Tag.LoadFromFile(FilePath, 0)) < 255;
    if (hasID3v2) {
      Song.Title = TrimOrSpace(TagText(ID3v2Tag, "TIT2"));
      if (Options.FixID3Data) Song.Title = FixAndClean(Song.Title);
      Song.Artist = TrimOrSpace(TagText(ID3v2Tag, "TPE1"));
      if (Options.FixID3Data) Song.Artist = FixAndClean(Song.Artist);
      // "3/12": the number and, behind the "/", how many there are.
      const auto total = [](const QString& text) {
        const qsizetype slash = text.indexOf(QLatin1Char('/'));
        return slash < 0 ? std::uint16_t{0} : ParseTrackText(text.mid(slash + 1));
      };
      const QString track = TagText(ID3v2Tag, "TRCK");
      Song.Track = ParseTrackText(track);
      Song.TrackTotal = total(track);
      const QString disc = TagText(ID3v2Tag, "TPOS");
      Song.Disc = ParseTrackText(disc);
      Song.DiscTotal = total(disc);
      Song.Album = TagText(ID3v2Tag, "TALB");
      const QString year = TagText(ID3v2Tag, "TYER");
      if (IsNumber(year)) Song.Year = YearValue(year);
      Song.FormatText = TagText(ID3v2Tag, "TFLT");
      Song.AlbumArtist = TagText(ID3v2Tag, "TPE2").trimmed();
      Song.Compilation = TagText(ID3v2Tag, "TCMP").trimmed() == QLatin1String("1");
      Song.GenreName = GenreText(TagText(ID3v2Tag, "TCON"));
      ownTag = RepairCommentOf(ID3v2Tag).startsWith(QString::fromUtf16(RepairCommentPrefix));
    }

    // The stream facts come from the audio judged as a whole (the first run of
    // frames, the average over the file); a file without such a run has none.
    const MpegStreamInfo& stream = mpeg.Stream;
    Song.NotAudio = FromUtf8(stream.NotAudio);
    Song.Incomplete = FromUtf8(stream.Incomplete);
    Song.SampleRate = stream.SampleRate;
    Song.BitRate = stream.AverageBitRate;
    Song.Vbr = stream.Vbr;
    Song.ChannelMode = FromUtf8(MPEGAudio.ModeText());
    Song.Comment = FromUtf8(mpeg.Comment);
    Song.Duration = stream.Duration;
    if (Song.FormatText.isEmpty()) {
      Song.FormatText = QStringLiteral("MPEG ") + FromUtf8(MpegAudio::VersionText[mpeg.Version & 3]) +
                        QStringLiteral(" layer ") + FromUtf8(MPEGAudio.LayerText());
    }
    Song.GenreCode = mpeg.Genre;

    if (hasID3v1 && (Song.Title.isEmpty() || Song.Title == QStringLiteral(" "))) {
      Song.Title = TrimOrSpace(FromUtf8(MPEGAudio.GetTitle()));
      if (Options.FixID3Data) Song.Title = FixAndClean(CleanName(Song.Title));
      Song.Artist = TrimOrSpace(FromUtf8(MPEGAudio.GetArtist()));
      if (Options.FixID3Data) Song.Artist = FixAndClean(CleanName(Song.Artist));
      Song.Track = mpeg.Track;
      Song.Album = TrimOrSpace(FromUtf8(mpeg.Album));
      const QString year = FromUtf8(mpeg.Year);
      if (IsNumber(year)) Song.Year = YearValue(year);
      Song.Comment = FromUtf8(mpeg.Comment);
    }
    // An ID3v1 tag alone: the file gets an ID3v2 tag.
    if (!hasID3v2 && hasID3v1) m_tagsChanged = true;
    break;
  }

  case SongKind::Ogg:
  case SongKind::Opus:
  case SongKind::OggFlac: {
    // One reader for all: an .ogg file may hold an Opus or a FLAC stream, and is read as one.
    const bool read = OggVorbis.ReadFromFile(FilePath);
    Song.NotAudio = FromUtf8(OggVorbis.NotAudio);
    if (Song.Kind == SongKind::Opus && OggVorbis.NotAudio == OggVorbisFile::kNoStream)
      Song.NotAudio = QStringLiteral("no Ogg Opus stream");
    if (Song.Kind == SongKind::OggFlac && OggVorbis.NotAudio == OggVorbisFile::kNoStream)
      Song.NotAudio = QStringLiteral("no Ogg FLAC stream");
    Song.Incomplete = FromUtf8(OggVorbis.Incomplete);
    // Content that is no Ogg Vorbis stream gives no tags: its names come from
    // the file name, and nothing is written into it.
    if (read && Song.NotAudio.isEmpty()) {
      // Vorbis comments are taken as they are: no trimming, no cleaning.
      Song.Artist = FromUtf8(OggVorbis.Artist);
      Song.Title = FromUtf8(OggVorbis.Title);
      Song.Album = FromUtf8(OggVorbis.Album);
      Song.Track = OggVorbis.Track;
      Song.SampleRate = static_cast<std::int32_t>(OggVorbis.SampleRate);
      Song.BitRate = OggVorbis.GetBitRate();
      Song.Duration = OggVorbis.GetDuration();
      Song.GenreName = FromUtf8(OggVorbis.Genre);
      Song.Year = DateYear(OggVorbis.Date);
      Song.Comment = FromUtf8(OggVorbis.Comment);
      Song.ChannelMode = FromUtf8(OggVorbis.ChannelModeText());
      if (OggVorbis.Codec == OggCodec::Opus) Song.FormatText = FromUtf8(OggVorbis.CodecName());
      if (OggVorbis.Codec == OggCodec::Flac) Song.FormatText = QStringLiteral("Ogg FLAC");
      Song.AlbumArtist = FromUtf8(OggVorbis.AlbumArtist); // trimmed as the writer trims
      Song.Compilation = FromUtf8(OggVorbis.Compilation).trimmed() == QLatin1String("1");
    } else {
      m_useFileName = true;
    }
    break;
  }

  case SongKind::Flac: {
    const bool read = FLACFile.ReadFromFile(FilePath);
    Song.NotAudio = FromUtf8(FLACFile.NotAudio);
    Song.Incomplete = FromUtf8(FLACFile.Incomplete);
    // As for Ogg Vorbis: the Vorbis comments as they are, or, for content that
    // is no FLAC stream, the names of the file.
    if (read && Song.NotAudio.isEmpty()) {
      Song.Artist = FromUtf8(FLACFile.Artist);
      Song.Title = FromUtf8(FLACFile.Title);
      Song.Album = FromUtf8(FLACFile.Album);
      Song.Track = FLACFile.Track;
      Song.SampleRate = static_cast<std::int32_t>(FLACFile.SampleRate);
      Song.BitRate = FLACFile.GetBitRate();
      Song.Duration = FLACFile.GetDuration();
      Song.GenreName = FromUtf8(FLACFile.Genre);
      Song.Year = DateYear(FLACFile.Date);
      Song.Comment = FromUtf8(FLACFile.Comment);
      Song.ChannelMode = FromUtf8(FLACFile.ChannelModeText());
      Song.FormatText = QStringLiteral("FLAC");
      Song.AlbumArtist = FromUtf8(FLACFile.AlbumArtist);
      Song.Compilation = FromUtf8(FLACFile.Compilation).trimmed() == QLatin1String("1");
    } else {
      m_useFileName = true;
    }
    break;
  }

  case SongKind::Wma: {
    const bool read = WMAFile.ReadFromFile(FilePath);
    Song.NotAudio = FromUtf8(WMAFile.NotAudio);
    Song.Incomplete = FromUtf8(WMAFile.Incomplete);
    if (read) {
      // A readable file without a valid stream leaves every field empty; the
      // empty title then sends the names to the file name.
      Song.Artist = FromUtf8(WMAFile.Artist);
      Song.Title = FromUtf8(WMAFile.Title);
      Song.Album = FromUtf8(WMAFile.Album);
      Song.Track = static_cast<std::uint16_t>(WMAFile.Track & 0xFFFF);
      Song.SampleRate = WMAFile.SampleRate;
      Song.BitRate = WMAFile.BitRate;
      Song.Duration = WMAFile.Duration;
      Song.Comment = FromUtf8(WMAFile.Comment);
      Song.GenreName = FromUtf8(WMAFile.Genre);
      Song.ChannelMode = FromUtf8(WMAFile.ChannelModeText());
    } else {
      m_useFileName = true;
    }
    break;
  }

  case SongKind::Mp4: {
    const bool read = MP4File.ReadFromFile(FilePath);
    Song.NotAudio = FromUtf8(MP4File.NotAudio);
    // An .mp4 with a video track is a film, whatever sound it carries (an .m4a
    // says it is audio: a picture track there holds chapter pictures or a cover).
    if (read && Song.NotAudio.isEmpty() && MP4File.HasVideo && FilePath.extension() != ".m4a" &&
        FilePath.extension() != ".M4A")
      Song.NotAudio = QStringLiteral("the MP4 file holds a video track: a film, not a song");
    Song.Incomplete = FromUtf8(MP4File.Incomplete);
    if (read && Song.NotAudio.isEmpty()) {
      Song.Artist = FromUtf8(MP4File.Artist);
      Song.Title = FromUtf8(MP4File.Title);
      Song.Album = FromUtf8(MP4File.Album);
      Song.Track = MP4File.Track;
      Song.TrackTotal = MP4File.TrackTotal;
      Song.Disc = MP4File.Disc;
      Song.DiscTotal = MP4File.DiscTotal;
      Song.SampleRate = MP4File.SampleRate;
      Song.BitRate = MP4File.BitRate;
      Song.Duration = MP4File.Duration;
      Song.Comment = FromUtf8(MP4File.Comment);
      Song.GenreName = FromUtf8(MP4File.Genre);
      Song.ChannelMode = FromUtf8(MP4File.ChannelModeText());
      Song.FormatText = FromUtf8(MP4File.Codec);
      Song.AlbumArtist = FromUtf8(MP4File.AlbumArtist);
      Song.Compilation = MP4File.Compilation;
      // The share of the samples' bytes that lie past the end of the file.
      const double damaged = MP4File.DamagedPercent();
      if (damaged > 0) Song.ErrorPercent = static_cast<float>(std::max(damaged, 0.01));
    } else {
      m_useFileName = true;
    }
    break;
  }

  case SongKind::Other: break;
  }

  // Are the tags plausible at all?
  if (!m_useFileName) {
    m_useFileName = Song.Title.isEmpty() || IsJunkName(Song.Title) || IsJunkName(Song.Artist) || IsBlank(Song.Artist) ||
                    IsTrackNumber(Song.Artist);
  }

  const NameReader reader([this](const QString& text) { return FixAndClean(text); }, Library, Options.UnknownArtist);

  // A file filed before and renamed by hand since: the name the person gave it
  // wins over the names an earlier reading wrote into its tag.
  if (ownTag && !m_useFileName) {
    const PathReading path = reader.ReadPath(FilePath, Options.IncomingDir);
    if (path.ArtistFrom == NameSource::FileName && !path.Title.isEmpty() &&
        (path.Artist != Song.Artist || path.Title != Song.Title)) {
      Song.Artist = path.Artist;
      Song.Title = path.Title;
      m_tagsChanged = true;
    }
  }

  // Where the tags gave the names.
  const auto fromTags = [&Song] {
    Song.From.Artist = IsBlank(Song.Artist) ? NameSource::None : NameSource::Tag;
    Song.From.Title = IsBlank(Song.Title) ? NameSource::None : NameSource::Tag;
    Song.From.Track = Song.Track ? NameSource::Tag : NameSource::None;
    Song.From.Album = IsBlank(Song.Album) ? NameSource::None : NameSource::Tag;
  };
  fromTags();

  // Is the artist a placeholder, so that the title may hold "Artist - Title"?
  // IgnoreArtistBuildFromTitle lets every title be read that way, but it makes
  // no real artist a placeholder: a title that holds no artist leaves it alone.
  const bool placeholderArtist =
      Song.Artist == QStringLiteral("(") || Song.Artist == QStringLiteral("[") || Song.Artist == QStringLiteral("{") ||
      Song.Artist == QStringLiteral("<") ||
      StartsWithAny(Song.Artist, {u"Unknown", u"Unbekannt", u"Various", u"Diverse", u"Soundtrack"}) ||
      (!Options.CustUnknown.isEmpty() && Song.Artist.startsWith(Options.CustUnknown)) || IsBlank(Song.Artist);
  const bool selfTitled = Song.Artist == Song.Album;

  if (placeholderArtist || selfTitled || Options.IgnoreArtistBuildFromTitle) {
    // The title read as a name: "Artist - Title", or "Artist/Title".
    QString title = Song.Title;
    if (!title.contains(QStringLiteral(" - ")) && title.contains(u'/')) title.replace(u'/', QStringLiteral(" - "));
    const NameSplit split = title.contains(QStringLiteral(" - ")) ? reader.ReadName(title, nullptr, true) : NameSplit{};
    if (split.Artist.isEmpty()) {
      // A title that names no artist. A real artist stays as the tag has it:
      // a self-titled album ("Weezer" by Weezer) or the switch above is no
      // reason to look elsewhere, and the MPEG reader's artist (the ID3v1
      // artist, or its "Unknown Artist" when there is no ID3v1 tag) would at
      // best repeat it. Only a placeholder is replaced: by that artist of an
      // MP3 when it names another, else by the names of the file and folder.
      if (placeholderArtist) {
        const QString v1Artist = Song.Kind == SongKind::Mp3 ? FromUtf8(MPEGAudio.GetArtist()) : QString();
        if (!v1Artist.isEmpty() && v1Artist != Song.Artist) {
          Song.Artist = v1Artist;
          m_tagsChanged = true;
        } else {
          m_useFileName = true;
        }
      }
    } else {
      Song.Artist = split.Artist;
      Song.Title = split.Title;
      if (Song.Track == 0 && split.Track) Song.Track = split.Track;
      m_tagsChanged = true;
      // A title of the form "Artist - Title" wins over the file name.
      m_useFileName = false;
    }
    fromTags();
  }

  // A track number in front of the title ("01 - Song", "(05) Song").
  if (!m_useFileName && Song.Track == 0) {
    Song.Track = NameReader::TakeLeadingTrack(Song.Title);
    if (Song.Track) Song.From.Track = NameSource::Tag;
  }

  // The file and folder names, for everything the tags did not give.
  if (m_useFileName || Song.Track == 0 || Song.Artist.isEmpty() || Song.Title.isEmpty()) {
    const PathReading path = reader.ReadPath(FilePath, Options.IncomingDir);
    if (m_useFileName) {
      Song.Title = path.Title;
      Song.Artist = path.Artist;
      Song.Track = path.Track;
      Song.Album = path.Album;
      Song.From = {path.ArtistFrom, path.TitleFrom, path.TrackFrom, path.AlbumFrom};
      if (path.Disc) Song.Disc = path.Disc;
    } else {
      if (IsBlank(Song.Title)) {
        Song.Title = path.Title;
        Song.From.Title = path.TitleFrom;
      }
      if (IsBlank(Song.Artist)) {
        Song.Artist = path.Artist;
        Song.From.Artist = path.ArtistFrom;
      }
      if (Song.Track == 0) {
        Song.Track = path.Track;
        Song.From.Track = path.TrackFrom;
        if (path.Disc && !Song.Disc) Song.Disc = path.Disc;
      }
      if (IsBlank(Song.Album)) {
        Song.Album = path.Album;
        Song.From.Album = path.AlbumFrom;
      }
    }
    // Names read from the file and folder names are written into the tags of
    // an MP3 and of the newer formats (an Ogg Vorbis file keeps its comments).
    if (Song.Kind == SongKind::Mp3 || Song.Kind == SongKind::Mp4 || Song.Kind == SongKind::Flac ||
        Song.Kind == SongKind::Opus || Song.Kind == SongKind::OggFlac)
      m_tagsChanged = true;
  }

  Song.FileSize = wholeFile ? static_cast<std::int64_t>(wholeStatus.st_size) : GetFileSize(FilePath);
  Song.FilePath = TrimmedPath(FilePath);

  // Content that is no MPEG audio is neither measured nor given tags.
  if (Song.Kind == SongKind::Mp3 && !Song.NotAudio.isEmpty()) m_tagsChanged = false;
  if (Song.Kind == SongKind::Mp3 && Options.Check4Errors && Song.NotAudio.isEmpty()) {
    if (wholeFile)
      CheckMP3.CheckFileBytes(FilePath, m_fileBytes);
    else
      CheckMP3.CheckFile(FilePath);
    Song.ErrorPercent = static_cast<float>(CheckMP3.ErrorResult()) / 100.0f;
  }
  // A FLAC stream is decoded whole: frames whose CRCs fail and stretches
  // skipped to find the next frame are its damaged share.
  if (Song.Kind == SongKind::Flac && Options.Check4Errors && Song.NotAudio.isEmpty() && Song.Incomplete.isEmpty()) {
    CheckFLAC.CheckFile(FilePath);
    Song.ErrorPercent = static_cast<float>(CheckFLAC.ErrorResult()) / 100.0f;
  }
  // The Ogg counterpart of the frame check: audio pages whose checksum fails,
  // pages missing from the sequence, bytes that are no page. A file cut short
  // is set aside as incomplete already.
  const bool oggKind = Song.Kind == SongKind::Ogg || Song.Kind == SongKind::Opus || Song.Kind == SongKind::OggFlac;
  if (oggKind && Options.Check4Errors && Song.NotAudio.isEmpty() && Song.Incomplete.isEmpty()) {
    std::int32_t result = OggVorbisFile::CheckPages(FilePath).ErrorResult();
    // FLAC in Ogg is decoded as well: frames whose CRCs fail count, the larger share is taken.
    if (OggVorbis.Codec == OggCodec::Flac) result = std::max(result, CheckFLAC.CheckOggFile(FilePath));
    Song.ErrorPercent = static_cast<float>(result) / 100.0f;
  }

  // Nothing is written into a file that is no audio or only part of one.
  if (!Song.NotAudio.isEmpty() || !Song.Incomplete.isEmpty()) m_tagsChanged = false;
  if (m_tagsChanged && Options.AllowTagWrite) RepairTags(Song);
}
