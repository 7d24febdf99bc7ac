// Tag repair: the recognised names written back into the file's own tags, and the
// plan of what such a repair would change.

#include "engine/SongAnalyser.h"

#include "id3v2/TagRegion.h"
#include "platform/PathText.h"
#include "platform/TextBytes.h"

#include <QLocale>

#include <string>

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
  comment.Language = "ENG";
  comment.Text = ToUtf8Bytes(RepairCommentText(song.ErrorPercent));
  return comment;
}

// The comment SetComment would replace (the first one with an empty
// description, of any language): its text, or nothing when there is none.
QString CurrentRepairComment(Id3v2Tag& tag) {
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
    std::size_t textStart = 0;
    bool emptyDescription = false;
    if (wide) {
      for (std::size_t i = 4; i + 1 < data.size(); i += 2) {
        if (data[i] == 0 && data[i + 1] == 0) {
          textStart = i + 2;
          // An empty description is the terminator alone, or a byte-order mark
          // followed by it.
          emptyDescription =
              i == 4 || (i == 6 && ((data[4] == 0xFF && data[5] == 0xFE) || (data[4] == 0xFE && data[5] == 0xFF)));
          break;
        }
      }
    } else {
      for (std::size_t i = 4; i < data.size(); ++i) {
        if (data[i] == 0) {
          textStart = i + 1;
          emptyDescription = i == 4;
          break;
        }
      }
    }
    if (textStart == 0 || !emptyDescription) continue;
    std::string text = Id3v2Tag::DecodeText(data, textStart, 0, encoding, true).Text;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return FromUtf8(text);
  }
  return QString();
}

void AddChange(std::vector<TagChange>& changes, const QString& name, const QString& oldText, const QString& newText) {
  if (oldText != newText) changes.push_back(TagChange{name, oldText, newText});
}

} // namespace

QString SongAnalyser::RepairCommentOf(Id3v2Tag& tag) { return CurrentRepairComment(tag); }

void SongAnalyser::RepairTags(SongRecord& Song) {
  switch (Song.Kind) {
  case SongKind::Mp3: {
    // The ID3v2 tag still holds the frames loaded from this file (none when it
    // had no usable tag); the ID3v1 tag is never written.
    ID3v2Tag.SetTextFrame("TIT2", ToUtf8Bytes(Song.Title));
    ID3v2Tag.SetTextFrame("TPE1", ToUtf8Bytes(Song.Artist));
    ID3v2Tag.SetTextFrame("TALB", ToUtf8Bytes(Song.Album));
    // A track of 0 leaves the tag's own track alone.
    if (Song.Track != 0) ID3v2Tag.SetTextFrame("TRCK", std::to_string(Song.Track));
    ID3v2Tag.SetComment(RepairComment(Song), "", "None");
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
    // Date, genre and comment stay as read; a file-open error reaches the
    // analysis, which reports it.
    OggVorbis.Artist = ToUtf8Bytes(Song.Artist);
    OggVorbis.Title = ToUtf8Bytes(Song.Title);
    OggVorbis.Album = ToUtf8Bytes(Song.Album);
    OggVorbis.Track = Song.Track;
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

  case SongKind::Wma:
  case SongKind::Other: break;
  }
}

std::vector<TagChange> SongAnalyser::PlanRepairTags(const SongRecord& Song) {
  std::vector<TagChange> changes;
  switch (Song.Kind) {
  case SongKind::Mp3:
    AddChange(changes, QStringLiteral("TIT2"), TagText(ID3v2Tag, "TIT2"), Song.Title);
    AddChange(changes, QStringLiteral("TPE1"), TagText(ID3v2Tag, "TPE1"), Song.Artist);
    AddChange(changes, QStringLiteral("TALB"), TagText(ID3v2Tag, "TALB"), Song.Album);
    if (Song.Track != 0)
      AddChange(changes, QStringLiteral("TRCK"), TagText(ID3v2Tag, "TRCK"), QString::number(Song.Track));
    AddChange(changes, QStringLiteral("COMM"), CurrentRepairComment(ID3v2Tag), RepairCommentText(Song.ErrorPercent));
    break;

  case SongKind::Ogg: {
    // The writer puts TRACKNUMBER only for a track other than 0.
    AddChange(changes, QStringLiteral("TITLE"), FromUtf8(OggVorbis.Title), Song.Title);
    AddChange(changes, QStringLiteral("ARTIST"), FromUtf8(OggVorbis.Artist), Song.Artist);
    AddChange(changes, QStringLiteral("ALBUM"), FromUtf8(OggVorbis.Album), Song.Album);
    const QString oldTrack = OggVorbis.Track != 0 ? QString::number(OggVorbis.Track) : QString();
    const QString newTrack = Song.Track != 0 ? QString::number(Song.Track) : QString();
    AddChange(changes, QStringLiteral("TRACKNUMBER"), oldTrack, newTrack);
    break;
  }

  case SongKind::Wma:
  case SongKind::Other: break;
  }
  return changes;
}
