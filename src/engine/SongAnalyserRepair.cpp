// Tag repair: the recognised names written back into the file's own tags, and the
// plan of what such a repair would change.

#include "engine/SongAnalyser.h"

#include "id3v2/TagRegion.h"
#include "platform/PathText.h"
#include "platform/TextBytes.h"

#include <QLocale>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fs = std::filesystem;

namespace {

// "Automatically written by Sorvanto - Errors: 1.50%": the share with two
// decimals, at least one digit before the user's decimal separator. A share
// below 0 (every frame's CRC matched) gives no comment at all.
QString RepairCommentText(float errorPercent) {
  if (errorPercent < 0) return QString();
  QString share = QString::number(static_cast<double>(errorPercent), 'f', 2);
  share.replace(u'.', QLocale().decimalPoint());
  return QString::fromUtf16(SongAnalyser::RepairCommentPrefix) + share + QStringLiteral("%");
}

Id3v2Comment RepairComment(const SongRecord& song) {
  Id3v2Comment comment;
  comment.Encoding = 0;
  comment.Language = "eng";
  comment.Description = SongAnalyser::RepairCommentDescription;
  comment.Text = ToUtf8Bytes(RepairCommentText(song.ErrorPercent));
  return comment;
}

// The text of the first comment frame with this description (of any language),
// or nothing when there is none. The description is compared as text, so a
// UTF-16 "Sorvanto" matches as well as a Latin-1 one.
std::optional<QString> CommentText(Id3v2Tag& tag, std::string_view description) {
  FrameStore& frames = tag.Frames();
  for (std::uint32_t frame = 1; frame <= frames.Count(); ++frame) {
    if (frames.ID(frame) != "COMM") continue;
    if (frames.UnsynchronisationWanted(frame)) frames.DeunsyncFrame(frame);
    if (frames.CompressionWanted(frame)) frames.DecompressFrame(frame);
    if (frames.DataCompressed(frame) || frames.DataEncrypted(frame) || frames.DataUnsynchronised(frame)) continue;
    const std::vector<std::uint8_t>& data = frames.Data(frame);
    if (data.size() < 5) continue;
    const std::uint8_t encoding = data[0];
    // Encoding, three language bytes, the description up to its terminator
    // (one zero byte, or two on a two-byte boundary for UTF-16), then the text.
    const bool wide = encoding == 1 || encoding == 2;
    std::size_t end = 0;
    std::size_t textStart = 0;
    if (wide) {
      for (std::size_t i = 4; i + 1 < data.size(); i += 2) {
        if (data[i] == 0 && data[i + 1] == 0) {
          end = i;
          textStart = i + 2;
          break;
        }
      }
    } else {
      for (std::size_t i = 4; i < data.size(); ++i) {
        if (data[i] == 0) {
          end = i;
          textStart = i + 1;
          break;
        }
      }
    }
    if (textStart == 0) continue;
    // A UTF-16 description that is a byte-order mark alone is empty too.
    std::string frameDescription;
    if (end > 4) {
      const DecodedText decoded = Id3v2Tag::DecodeText(data, 4, end - 4, encoding, false);
      if (decoded.Result != TextResult::Ok) continue;
      frameDescription = decoded.Text;
    }
    if (frameDescription != description) continue;
    std::string text = Id3v2Tag::DecodeText(data, textStart, 0, encoding, true).Text;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return FromUtf8(text);
  }
  return std::nullopt;
}

// What a repair does with the comments of an MPEG file: the program's note
// goes into the comment of its own description; a note an older repair left
// in the comment without description (where the person's own comment lives)
// is taken out of it. The person's comment is never touched.
struct CommentPlan {
  QString OldNote; // the note of our description now
  QString NewNote; // and after the repair (empty: none)
  bool DropOldPlainNote = false;
  QString OldPlain; // the comment without description, when it is an old note
};

CommentPlan PlanComments(Id3v2Tag& tag, const SongRecord& song) {
  CommentPlan plan;
  plan.OldNote = CommentText(tag, SongAnalyser::RepairCommentDescription).value_or(QString());
  plan.NewNote = RepairCommentText(song.ErrorPercent);
  const QString plain = CommentText(tag, "").value_or(QString());
  if (plain.startsWith(QString::fromUtf16(SongAnalyser::RepairCommentPrefix))) {
    plan.DropOldPlainNote = true;
    plan.OldPlain = plain;
  }
  return plan;
}

// Trimmed as the Ogg Vorbis writer trims what it writes: characters of code
// 32 or less at both ends.
QString TrimmedAsWritten(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text[begin].unicode() <= 0x20) ++begin;
  while (end > begin && text[end - 1].unicode() <= 0x20) --end;
  return text.mid(begin, end - begin);
}

void AddChange(std::vector<TagChange>& changes, const QString& name, const QString& oldText, const QString& newText) {
  if (oldText != newText) changes.push_back(TagChange{name, oldText, newText});
}

// The name a plan gives the program's note: the frame ID and its description,
// as mutagen keys it.
QString NoteChangeName() { return QStringLiteral("COMM:") + QString::fromUtf8(SongAnalyser::RepairCommentDescription); }

} // namespace

QString SongAnalyser::RepairCommentOf(Id3v2Tag& tag) {
  if (auto note = CommentText(tag, RepairCommentDescription)) return *note;
  // Files repaired before the note had a description of its own.
  return CommentText(tag, "").value_or(QString());
}

void SongAnalyser::RepairTags(SongRecord& Song) {
  switch (Song.Kind) {
  case SongKind::Mp3: {
    // The ID3v2 tag still holds the frames loaded from this file (none when it
    // had no usable tag); the ID3v1 tag is never written.
    // Only a name recognised differently is written: a frame the recognition
    // kept stays as it is, every value of an ID3v2.4 list included. A track of
    // 0 leaves the tag's own track alone, and so does the same number written
    // another way ("5/12", "05").
    for (const auto& [id, text] : {std::pair{"TIT2", &Song.Title}, {"TPE1", &Song.Artist}, {"TALB", &Song.Album}}) {
      if (TagText(ID3v2Tag, id) != *text) ID3v2Tag.SetTextFrame(id, ToUtf8Bytes(*text));
    }
    if (Song.Track != 0 && ParseTrackText(TagText(ID3v2Tag, "TRCK")) != Song.Track)
      ID3v2Tag.SetTextFrame("TRCK", std::to_string(Song.Track));
    // The disc, read from a folder ("CD2") or the file name, the same way.
    if (Song.Disc != 0 && ParseTrackText(TagText(ID3v2Tag, "TPOS")) != Song.Disc)
      ID3v2Tag.SetTextFrame("TPOS", std::to_string(Song.Disc));
    // The album's artist and its compilation flag are only ever given, never
    // taken away: an empty AlbumArtist leaves the tag's own.
    if (!Song.AlbumArtist.isEmpty() && TagText(ID3v2Tag, "TPE2").trimmed() != Song.AlbumArtist)
      ID3v2Tag.SetTextFrame("TPE2", ToUtf8Bytes(Song.AlbumArtist));
    if (Song.Compilation && TagText(ID3v2Tag, "TCMP").trimmed() != QLatin1String("1"))
      ID3v2Tag.SetTextFrame("TCMP", "1");
    {
      const CommentPlan comments = PlanComments(ID3v2Tag, Song);
      if (comments.DropOldPlainNote) {
        Id3v2Comment none;
        none.Language = "eng";
        ID3v2Tag.SetComment(none, "", "");
      }
      if (comments.OldNote != comments.NewNote) ID3v2Tag.SetComment(RepairComment(Song), RepairCommentDescription, "");
    }
    // A tag loaded damaged is not saved (SaveToFile refuses it), so there is
    // nothing to announce.
    if (BeforeTagSave && !TagResult::IsFailure(ID3v2Tag.LastResult())) {
      TagSaveNote note;
      note.File = ID3v2Tag.FileName();
      note.Format = "id3v2";
      note.Offset = ID3v2Tag.TagPosition();
      auto old = ReadTagRegion(note.File, note.Offset, &note.Info);
      if (old) {
        note.OldBytes = std::move(*old);
        note.Read = true;
      }
      if (!old || !BeforeTagSave(note)) {
        Song.ErrorText = QStringLiteral("ERROR Saving ID3v2 Tag!!!");
        if (AfterTagSave) AfterTagSave(false);
        break;
      }
    }
    try {
      const std::uint16_t result =
          ID3v2Tag.SaveToFile(fs::path(std::string(Id3v2Tag::LastFile)), Id3v2Tag::KeepOwn, Id3v2Tag::KeepOwn, -1);
      if (result > 255) Song.ErrorText = QStringLiteral("Error Saving ID3v2 Tag! (Save-Error>255)");
      if (AfterTagSave) AfterTagSave(result <= 255);
    } catch (...) {
      Song.ErrorText = QStringLiteral("ERROR Saving ID3v2 Tag!!!");
      if (AfterTagSave) AfterTagSave(false);
    }
    break;
  }

  case SongKind::Ogg:
  case SongKind::Opus:
  case SongKind::OggFlac:
    // The save replaces only what differs from the file (a track of 0 leaves
    // the file's own); date, genre, comment and every other comment stay as
    // they are. A file-open error reaches the analysis, which reports it.
    OggVorbis.Artist = ToUtf8Bytes(Song.Artist);
    OggVorbis.Title = ToUtf8Bytes(Song.Title);
    OggVorbis.Album = ToUtf8Bytes(Song.Album);
    OggVorbis.Track = Song.Track;
    if (!Song.AlbumArtist.isEmpty()) OggVorbis.AlbumArtist = ToUtf8Bytes(Song.AlbumArtist);
    if (Song.Compilation && FromUtf8(OggVorbis.Compilation).trimmed() != QLatin1String("1"))
      OggVorbis.Compilation = "1";
    if (BeforeTagSave) {
      // A file without readable header pages cannot be saved either; SaveTag
      // below then reports it as it always has.
      if (auto pages = OggVorbisFile::ReadHeaderPages(m_filePath)) {
        TagSaveNote note;
        note.File = m_filePath;
        note.Format = "ogg";
        note.Offset = static_cast<std::uint64_t>(pages->Position);
        note.OldBytes = std::move(pages->Bytes);
        if (!BeforeTagSave(note)) {
          Song.ErrorText = QStringLiteral("Could not save OGG-Tag!!");
          if (AfterTagSave) AfterTagSave(false);
          break;
        }
      } else if (fs::exists(m_filePath)) {
        Song.ErrorText = QStringLiteral("Could not save OGG-Tag!!");
        if (AfterTagSave) AfterTagSave(false);
        break;
      }
    }
    {
      const bool saved = OggVorbis.SaveTag(m_filePath);
      if (!saved) Song.ErrorText = QStringLiteral("Could not save OGG-Tag!!");
      if (AfterTagSave) AfterTagSave(saved);
    }
    break;

  case SongKind::Flac:
    // As for Ogg Vorbis: only what differs is replaced. The journal keeps the
    // metadata region the save replaces.
    FLACFile.Artist = ToUtf8Bytes(Song.Artist);
    FLACFile.Title = ToUtf8Bytes(Song.Title);
    FLACFile.Album = ToUtf8Bytes(Song.Album);
    FLACFile.Track = Song.Track;
    if (!Song.AlbumArtist.isEmpty()) FLACFile.AlbumArtist = ToUtf8Bytes(Song.AlbumArtist);
    if (Song.Compilation && FromUtf8(FLACFile.Compilation).trimmed() != QLatin1String("1")) FLACFile.Compilation = "1";
    if (BeforeTagSave) {
      if (auto region = FlacFile::ReadMetadata(m_filePath)) {
        TagSaveNote note;
        note.File = m_filePath;
        note.Format = "flac";
        note.Offset = static_cast<std::uint64_t>(region->Position);
        note.OldBytes = std::move(region->Bytes);
        if (!BeforeTagSave(note)) {
          Song.ErrorText = QString::fromUtf16(FlacSaveError);
          if (AfterTagSave) AfterTagSave(false);
          break;
        }
      } else if (fs::exists(m_filePath)) {
        Song.ErrorText = QString::fromUtf16(FlacSaveError);
        if (AfterTagSave) AfterTagSave(false);
        break;
      }
    }
    {
      const bool saved = FLACFile.SaveTag(m_filePath);
      if (!saved) Song.ErrorText = QString::fromUtf16(FlacSaveError);
      if (AfterTagSave) AfterTagSave(saved);
    }
    break;

  case SongKind::Mp4: {
    // Only the name items that differ are written (a track of 0 leaves the
    // file's own); every other item, the cover and the freeform items stay.
    MP4File.Title = ToUtf8Bytes(Song.Title);
    MP4File.Artist = ToUtf8Bytes(Song.Artist);
    MP4File.Album = ToUtf8Bytes(Song.Album);
    MP4File.Track = Song.Track;
    // As for FLAC and Ogg: the album artist and the compilation flag are added, never taken away.
    if (!Song.AlbumArtist.isEmpty()) MP4File.AlbumArtist = ToUtf8Bytes(Song.AlbumArtist);
    if (Song.Compilation) MP4File.Compilation = true;
    const QString failed = QStringLiteral("Could not save the MP4 tag: %1");
    if (BeforeTagSave) {
      auto region = Mp4File::ReadRegion(m_filePath);
      if (!region) {
        Song.ErrorText = failed.arg(QStringLiteral("its moov box cannot be read"));
        if (AfterTagSave) AfterTagSave(false);
        break;
      }
      TagSaveNote note;
      note.File = m_filePath;
      note.Format = "mp4";
      note.Offset = static_cast<std::uint64_t>(region->Position);
      note.OldBytes = std::move(region->Bytes);
      if (!BeforeTagSave(note)) {
        Song.ErrorText = failed.arg(QStringLiteral("the change could not be journaled"));
        if (AfterTagSave) AfterTagSave(false);
        break;
      }
    }
    std::string why;
    const bool saved = MP4File.SaveTag(m_filePath, &why);
    if (!saved) Song.ErrorText = failed.arg(QString::fromStdString(why));
    if (AfterTagSave) AfterTagSave(saved);
    break;
  }

  case SongKind::Wma:
  case SongKind::Other: break;
  }
}

bool SongAnalyser::AlbumTagsDiffer(const SongRecord& Song) {
  if (!Song.NotAudio.isEmpty() || !Song.Incomplete.isEmpty()) return false;
  for (const TagChange& change : PlanRepairTags(Song)) {
    if (change.Name == QLatin1String("TPE2") || change.Name == QLatin1String("TCMP") ||
        change.Name == QLatin1String("ALBUMARTIST") || change.Name == QLatin1String("COMPILATION"))
      return true;
  }
  return false;
}

void SongAnalyser::LoadTagsAgain(const fs::path& file, SongKind kind) {
  m_filePath = file;
  try {
    if (kind == SongKind::Mp3) ID3v2Tag.LoadFromFile(file, 0);
    if (kind == SongKind::Ogg || kind == SongKind::Opus || kind == SongKind::OggFlac) OggVorbis.ReadFromFile(file);
    if (kind == SongKind::Flac) FLACFile.ReadFromFile(file);
    if (kind == SongKind::Mp4) MP4File.ReadFromFile(file);
  } catch (const std::exception&) {
    // A file gone meanwhile: the save reports it as it reports any failed save.
  }
}

std::vector<TagChange> SongAnalyser::PlanRepairTags(const SongRecord& Song) {
  // Each comparison is the one RepairTags and the savers make, so the plan names
  // exactly what a repair changes.
  std::vector<TagChange> changes;
  switch (Song.Kind) {
  case SongKind::Mp3: {
    AddChange(changes, QStringLiteral("TIT2"), TagText(ID3v2Tag, "TIT2"), Song.Title);
    AddChange(changes, QStringLiteral("TPE1"), TagText(ID3v2Tag, "TPE1"), Song.Artist);
    AddChange(changes, QStringLiteral("TALB"), TagText(ID3v2Tag, "TALB"), Song.Album);
    const QString track = TagText(ID3v2Tag, "TRCK");
    if (Song.Track != 0 && ParseTrackText(track) != Song.Track)
      AddChange(changes, QStringLiteral("TRCK"), track, QString::number(Song.Track));
    const QString disc = TagText(ID3v2Tag, "TPOS");
    if (Song.Disc != 0 && ParseTrackText(disc) != Song.Disc)
      AddChange(changes, QStringLiteral("TPOS"), disc, QString::number(Song.Disc));
    if (!Song.AlbumArtist.isEmpty() && TagText(ID3v2Tag, "TPE2").trimmed() != Song.AlbumArtist)
      AddChange(changes, QStringLiteral("TPE2"), TagText(ID3v2Tag, "TPE2"), Song.AlbumArtist);
    if (Song.Compilation && TagText(ID3v2Tag, "TCMP").trimmed() != QLatin1String("1"))
      AddChange(changes, QStringLiteral("TCMP"), TagText(ID3v2Tag, "TCMP"), QStringLiteral("1"));
    const CommentPlan comments = PlanComments(ID3v2Tag, Song);
    if (comments.DropOldPlainNote) AddChange(changes, QStringLiteral("COMM"), comments.OldPlain, QString());
    AddChange(changes, NoteChangeName(), comments.OldNote, comments.NewNote);
    break;
  }

  case SongKind::Ogg:
  case SongKind::Opus:
  case SongKind::OggFlac: {
    AddChange(changes, QStringLiteral("TITLE"), FromUtf8(OggVorbis.Title), TrimmedAsWritten(Song.Title));
    AddChange(changes, QStringLiteral("ARTIST"), FromUtf8(OggVorbis.Artist), TrimmedAsWritten(Song.Artist));
    AddChange(changes, QStringLiteral("ALBUM"), FromUtf8(OggVorbis.Album), TrimmedAsWritten(Song.Album));
    // The reader keeps the track modulo 256, as the save compares it.
    if (Song.Track != 0 && Song.Track != OggVorbis.Track) {
      const QString oldTrack = OggVorbis.Track != 0 ? QString::number(OggVorbis.Track) : QString();
      AddChange(changes, QStringLiteral("TRACKNUMBER"), oldTrack, QString::number(Song.Track));
    }
    if (!Song.AlbumArtist.isEmpty())
      AddChange(changes, QStringLiteral("ALBUMARTIST"), FromUtf8(OggVorbis.AlbumArtist),
                TrimmedAsWritten(Song.AlbumArtist));
    if (Song.Compilation && FromUtf8(OggVorbis.Compilation).trimmed() != QLatin1String("1"))
      AddChange(changes, QStringLiteral("COMPILATION"), FromUtf8(OggVorbis.Compilation), QStringLiteral("1"));
    break;
  }

  case SongKind::Flac: {
    AddChange(changes, QStringLiteral("TITLE"), FromUtf8(FLACFile.Title), TrimmedAsWritten(Song.Title));
    AddChange(changes, QStringLiteral("ARTIST"), FromUtf8(FLACFile.Artist), TrimmedAsWritten(Song.Artist));
    AddChange(changes, QStringLiteral("ALBUM"), FromUtf8(FLACFile.Album), TrimmedAsWritten(Song.Album));
    if (Song.Track != 0 && Song.Track != FLACFile.Track) {
      const QString oldTrack = FLACFile.Track != 0 ? QString::number(FLACFile.Track) : QString();
      AddChange(changes, QStringLiteral("TRACKNUMBER"), oldTrack, QString::number(Song.Track));
    }
    if (!Song.AlbumArtist.isEmpty())
      AddChange(changes, QStringLiteral("ALBUMARTIST"), FromUtf8(FLACFile.AlbumArtist),
                TrimmedAsWritten(Song.AlbumArtist));
    if (Song.Compilation && FromUtf8(FLACFile.Compilation).trimmed() != QLatin1String("1"))
      AddChange(changes, QStringLiteral("COMPILATION"), FromUtf8(FLACFile.Compilation), QStringLiteral("1"));
    break;
  }

  case SongKind::Mp4: {
    AddChange(changes, QStringLiteral("\u00A9nam"), FromUtf8(MP4File.Title), Song.Title);
    AddChange(changes, QStringLiteral("\u00A9ART"), FromUtf8(MP4File.Artist), Song.Artist);
    AddChange(changes, QStringLiteral("\u00A9alb"), FromUtf8(MP4File.Album), Song.Album);
    if (Song.Track != 0 && Song.Track != MP4File.Track) {
      const QString oldTrack = MP4File.Track != 0 ? QString::number(MP4File.Track) : QString();
      AddChange(changes, QStringLiteral("trkn"), oldTrack, QString::number(Song.Track));
    }
    if (!Song.AlbumArtist.isEmpty())
      AddChange(changes, QStringLiteral("aART"), FromUtf8(MP4File.AlbumArtist), Song.AlbumArtist);
    if (Song.Compilation && !MP4File.Compilation)
      AddChange(changes, QStringLiteral("cpil"), QString(), QStringLiteral("1"));
    break;
  }

  case SongKind::Wma:
  case SongKind::Other: break;
  }
  return changes;
}
