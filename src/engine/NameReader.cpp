// Reading artist, title, track and album out of file and folder names the way a
// person reads them.

#include "engine/NameReader.h"

#include "platform/PathText.h"

#include <QRegularExpression>
#include <QSet>

#include <optional>
#include <utility>

namespace fs = std::filesystem;

namespace {

const QString kSeparator = QStringLiteral(" - ");

using Re = QRegularExpression;
constexpr auto kNoCase = QRegularExpression::CaseInsensitiveOption;

// A web address or a site name: "www.site.com", "mp3skull.com", "http://x.ru/y",
// "site.com.ng". Only the endings download sites use: "will.i.am" is a name.
const QString kDomain =
    QStringLiteral(R"((?:(?:https?://|www\.)[a-z0-9-]+(?:\.[a-z0-9-]+)*\.[a-z]{2,6}(?![a-z0-9])|)"
                   R"([a-z0-9](?:[a-z0-9-]*[a-z0-9])?(?:\.[a-z0-9-]+)*\.)"
                   R"((?:com|net|org|info|biz|ru|su|ua|cc|eu|fm|io|co\.uk|uk|de|fr|es|nl|pl|cz|sk|hu|ro|bg|gr|tr|br|)"
                   R"(mx|ar|us|tk|ws|xyz|club|top|online|site|mobi|tv|pk|ml|ga|cf|gq|lt|lv|ee|vn|pw|)"
                   R"(live|music|band|fun|link|pro|website|space|store|audio|download))"
                   R"((?:\.[a-z]{2})?(?![a-z0-9])))"
                   R"((?:/\S*)?)");

bool IsLetter(QChar c) { return c.isLetter(); }

// ---- Capitals ---------------------------------------------------------------

// Words a person leaves in lower case inside a title.
const QSet<QString>& SmallWords() {
  static const QSet<QString> words{
      QStringLiteral("a"),   QStringLiteral("an"), QStringLiteral("and"), QStringLiteral("as"),   QStringLiteral("at"),
      QStringLiteral("but"), QStringLiteral("by"), QStringLiteral("for"), QStringLiteral("from"), QStringLiteral("in"),
      QStringLiteral("nor"), QStringLiteral("of"), QStringLiteral("on"),  QStringLiteral("or"),   QStringLiteral("the"),
      QStringLiteral("to"),  QStringLiteral("vs"), QStringLiteral("with")};
  return words;
}

// ---- Numbers ----------------------------------------------------------------

std::optional<int> SmallNumber(QStringView digits) {
  if (digits.isEmpty() || digits.size() > 4) return std::nullopt;
  int value = 0;
  for (QChar c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c.unicode() - u'0');
  }
  return value;
}

bool IsYear(QStringView text) {
  const std::optional<int> value = SmallNumber(text);
  return text.size() == 4 && value && *value >= 1900 && *value <= 2099;
}

bool IsAllDigits(QStringView text) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// A vinyl side and place ("A1", "B2"): no track number.
bool IsVinylPosition(const QString& piece) {
  static const Re side(QStringLiteral("^[A-Fa-f][1-9][0-9]?$"));
  return side.match(piece).hasMatch();
}

// ---- Pieces -----------------------------------------------------------------

QString Collapse(QString text) {
  static const Re spaces(QStringLiteral("\\s{2,}"));
  text.replace(spaces, QStringLiteral(" "));
  return text.trimmed();
}

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Two spellings of one artist: "The Beatles" and "Beatles", "Jay-Z" and "Jay-Z
// feat. Rihanna".
bool Resembles(const QString& a, const QString& b) {
  const auto plain = [](const QString& name) {
    QString folded = name.toCaseFolded().trimmed();
    if (folded.startsWith(QStringLiteral("the "))) folded.remove(0, 4);
    return folded;
  };
  const QString x = plain(a);
  const QString y = plain(b);
  return !x.isEmpty() && !y.isEmpty() && (x.startsWith(y) || y.startsWith(x));
}

QString JoinPieces(const QStringList& pieces, qsizetype from, qsizetype to) {
  QStringList part;
  for (qsizetype i = from; i < to; ++i) part.append(pieces.at(i));
  return part.join(kSeparator);
}

// A piece that is only a web address, or says where it was downloaded from.
bool IsSitePiece(const QString& piece) {
  static const Re site(QStringLiteral("^(?:(?:downloaded|download|taken|ripped)\\s+(?:from|at|by)\\s+)?") + kDomain +
                           QStringLiteral("$"),
                       kNoCase);
  return site.match(piece).hasMatch();
}

// A version or edition of a recording, kept in the title with its " - ".
bool IsVersionPiece(const QString& piece) {
  static const Re version(
      QStringLiteral("^(?:(?:19|20)\\d\\d\\s+)?(?:digital(?:ly)?\\s+)?"
                     "(?:re-?master(?:ed)?(?:\\s+version)?|radio\\s+edit|single\\s+(?:version|edit)|"
                     "album\\s+version|mono(?:\\s+version)?|stereo(?:\\s+version)?|live(?:\\s.*)?|"
                     "acoustic(?:\\s.*)?|demo(?:\\s.*)?|instrumental|extended(?:\\s.*)?|original\\s+mix|"
                     "(?:.+\\s)?(?:remix|mix|edit|version|dub|rework|bootleg)|reprise|unplugged|bonus\\s+track|"
                     "explicit|clean)(?:\\s+(?:19|20)\\d\\d)?$"),
      kNoCase);
  return version.match(piece).hasMatch();
}

bool IsQualityNote(const QString& inside);

// Drops web addresses, site names and video captions: in brackets anywhere,
// bare at the start, or after "downloaded from" at the end.
QString DropSiteJunk(QString text) {
  // Full-width brackets are brackets: "Subtitle［Official Video］".
  text.replace(u'\uFF3B', QStringLiteral(" [")).replace(u'\uFF3D', u']');
  text.replace(u'\uFF08', QStringLiteral(" (")).replace(u'\uFF09', u')');
  // A video's caption after "|": "Cha Cha Cha | Finland | Official Music Video".
  if (const qsizetype bar = text.indexOf(QStringLiteral(" | ")); bar > 0) text.truncate(bar);
  static const Re bracketed(QStringLiteral("\\s*[\\(\\[\\{]([^\\)\\]\\}]*)[\\)\\]\\}]"));
  static const Re siteInside(kDomain, kNoCase);
  static const Re caption(
      QStringLiteral(
          "^\\s*(?:official\\s+)?(?:hd\\s+|hq\\s+|4k\\s+)?(?:music\\s+|lyrics?\\s+|lyric\\s+)?"
          "(?:video(?:\\s*clip)?|audio|visuali[sz]er|mv|m/v)(?:\\s+(?:hd|hq|4k))?\\s*$|"
          "^\\s*(?:video|videoclip|v\\xeddeo|audio|clip|clipe)\\s+(?:oficial|officiel|ufficiale|offiziell)\\s*$|"
          "^\\s*(?:offizielles|offizielle)\\s+(?:musik)?(?:video|audio)\\s*$|"
          "^\\s*(?:with\\s+)?lyrics\\s*$|^\\s*(?:hd|hq|4k|1080p|720p)\\s*$|^\\s*clip\\s+officiel\\s*$|"
          "^\\s*(?:videoclip|letra|con\\s+letra|explicit|clean)\\s*$"),
      kNoCase);
  // A site's name alone in brackets: "[musicfire.in]".
  static const Re siteAlone(QStringLiteral("^\\s*(?:www\\.)?[a-z0-9-]{3,}(?:\\.[a-z0-9-]+)*\\.[a-z]{2,3}\\s*$"),
                            kNoCase);
  qsizetype from = 0;
  for (;;) {
    const QRegularExpressionMatch group = bracketed.match(text, from);
    if (!group.hasMatch()) break;
    const QString inside = group.captured(1);
    if (siteInside.match(inside).hasMatch() || caption.match(inside).hasMatch() ||
        (group.captured(0).trimmed().startsWith(u'[') && siteAlone.match(inside).hasMatch())) {
      text.remove(group.capturedStart(), group.capturedLength());
      from = group.capturedStart();
    } else {
      from = group.capturedEnd();
    }
  }
  // A video's id from the site it was taken from: "[kJQP7kiw5Fk]".
  static const Re videoId(
      QStringLiteral("\\s*\\[(?=[A-Za-z0-9_-]*[0-9])(?=[A-Za-z0-9_-]*[A-Za-z])[A-Za-z0-9_-]{11}\\]"));
  text.remove(videoId);
  // A bit rate written into the name: "_320kbps", "(320 kbps)", "[320]".
  static const Re bitRate(QStringLiteral("\\s*(?:[\\(\\[]\\s*(?:(?:mp3\\s*)?\\d{3}\\s*(?:kbps|kbit/"
                                         "s|k)?|(?:mp3\\s*)?\\d{3}\\s*(?:kbps|kbit/s))\\s*[\\)\\]]|"
                                         "\\b\\d{3}\\s?(?:kbps|kbit/s))"),
                          kNoCase);
  text.remove(bitRate);
  // A record label after the mix or credit: "Title (Original Mix) [Label]".
  static const Re label(QStringLiteral("(\\([^()]*\\))\\s*\\[([^\\[\\]]+)\\]\\s*$"));
  if (const auto m = label.match(text);
      m.hasMatch() && !IsVersionPiece(m.captured(2).trimmed()) && !IsQualityNote(m.captured(2)))
    text.truncate(m.capturedEnd(1));
  static const Re leadingSite(QStringLiteral("^\\s*(?:www\\.|https?://)\\S+\\s+(?!-)"), kNoCase);
  text.remove(leadingSite);
  static const Re downloadedFrom(QStringLiteral("\\s*-?\\s*(?:downloaded|download)\\s+(?:from|at)\\s+\\S+\\s*$"),
                                 kNoCase);
  text.remove(downloadedFrom);
  return text;
}

// Splits a name at its separators: at " - " where there is one; otherwise, in
// a name written without spaces ("moby-porcelain", "02-moby-natural_blues"), at
// bare hyphens, keeping a hyphen whose piece would be a lone letter or a
// number that is no track ("jay-z", "blink-182") or a name the library holds.
QStringList SplitPieces(const QString& name, bool spacedOnly, bool writtenWithSpaces, const KnownNames& library) {
  QString text = name;
  text.replace(QStringLiteral(" \u2013 "), kSeparator).replace(QStringLiteral(" \u2014 "), kSeparator);
  QStringList pieces;
  // A name written with spaces but without a spaced separator is one piece:
  // its hyphens join words ("01. Cherry-Coloured Funk").
  if (!text.contains(kSeparator) && writtenWithSpaces) return QStringList{text.trimmed()};
  if (text.contains(kSeparator) || spacedOnly) {
    for (const QString& piece : text.split(kSeparator)) {
      const QString trimmed = piece.trimmed();
      if (!trimmed.isEmpty() && trimmed != u"-") pieces.append(trimmed);
    }
    return pieces;
  }
  QStringList raw;
  for (const QString& piece : text.split(u'-')) {
    const QString trimmed = piece.trimmed();
    if (!trimmed.isEmpty()) raw.append(trimmed);
  }
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const QString& piece = raw.at(i);
    if (!pieces.isEmpty()) {
      const QString joined = pieces.back() + u'-' + piece;
      const std::optional<int> number = SmallNumber(piece);
      const bool previousIsTrack = pieces.size() == 1 && IsAllDigits(pieces.back());
      const bool loneLetter = piece.size() == 1 && IsLetter(piece.at(0));
      const bool nameNumber = IsAllDigits(piece) && (!number || *number > 99) && !IsYear(piece);
      if (!previousIsTrack && (loneLetter || nameNumber || library.Find(joined))) {
        pieces.back() = joined;
        continue;
      }
      if (pieces.back().size() == 1 && IsLetter(pieces.back().at(0))) {
        pieces.back() = joined;
        continue;
      }
    }
    pieces.append(piece);
  }
  return pieces;
}

struct LeadingNumber {
  int Track = 0;
  int Disc = 0;
  QString Rest;
};

// A track number at the start of a piece, where it stands as one. strong: the
// forms that are track numbers wherever they stand ("(05) x", "05. x", "05 x");
// loose adds "5 x" (a number without its zero before a word).
std::optional<LeadingNumber> LeadingTrack(const QString& piece, bool loose, bool discContext) {
  static const Re discTrack(QStringLiteral("^([1-9])[-.]([0-9]{2})(?:\\s*[-.)\\]_]\\s*|\\s+)(\\S.*)$"));
  static const Re bracketed(QStringLiteral("^[\\(\\[]([0-9]{1,3})[\\)\\]]\\s*[-.]?\\s*(\\S.*)$"));
  static const Re dotted(QStringLiteral("^([0-9]{1,3})\\s*[.)\\]]\\s*([^0-9\\s].*)$"));
  static const Re dottedSpace(QStringLiteral("^([0-9]{1,3})[.)]\\s+(\\S.*)$"));
  static const Re word(
      QStringLiteral(
          "^(?:track|tr|pista|titel|piste|traccia)\\s*[-_.]?\\s*([0-9]{1,3})(?:\\s*[-.)\\]_]\\s*|\\s+)(\\S.*)$"),
      kNoCase);
  // A live recording's disc and track: "d2t01".
  static const Re discTrackLetters(QStringLiteral("^d([1-9])t([0-9]{1,2})(?:\\s*[-.)_]\\s*|\\s+)(\\S.*)$"), kNoCase);
  static const Re dashed(QStringLiteral("^([0-9]{1,3})\\s*-\\s*(\\S.*)$"));
  static const Re zeroSpace(QStringLiteral("^(0[0-9]{1,2})\\s+(\\S.*)$"));
  static const Re looseSpace(QStringLiteral("^([1-9][0-9]?)\\s+([^0-9\\s].*)$"));
  static const Re threeDigits(QStringLiteral("^([1-9])([0-9]{2})\\s*[-.)\\]]?\\s+(\\S.*)$"));

  if (const auto m = discTrack.match(piece); m.hasMatch())
    return LeadingNumber{m.captured(2).toInt(), m.captured(1).toInt(), m.captured(3)};
  if (const auto m = discTrackLetters.match(piece); m.hasMatch())
    return LeadingNumber{m.captured(2).toInt(), m.captured(1).toInt(), m.captured(3)};
  if (discContext)
    if (const auto m = threeDigits.match(piece); m.hasMatch())
      return LeadingNumber{m.captured(2).toInt(), m.captured(1).toInt(), m.captured(3)};
  for (const Re* form : {&bracketed, &dotted, &dottedSpace, &dashed, &zeroSpace, &word}) {
    const auto m = form->match(piece);
    if (m.hasMatch() && m.captured(1).toInt() <= 99) return LeadingNumber{m.captured(1).toInt(), 0, m.captured(2)};
  }
  if (loose)
    if (const auto m = looseSpace.match(piece); m.hasMatch())
      return LeadingNumber{m.captured(1).toInt(), 0, m.captured(2)};
  return std::nullopt;
}

// A folder that is one disc of the album above it: "CD1", "CD 2", "Disc 2",
// "Disk 1", "CD2 - Live".
std::optional<int> DiscFolder(const QString& name) {
  static const Re disc(QStringLiteral("^(?:cd|disc|disk|disco|dvd|part)\\s*[-_.]?\\s*([0-9]{1,2})(?:\\s*(?:-|:).*)?$"),
                       kNoCase);
  const auto m = disc.match(name.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1).toInt();
}

bool IsCompilationName(const QString& name) {
  static const Re va(QStringLiteral("^(?:va|v\\.a\\.?|v/a|various|various artists|various artist|diverse|"
                                    "diverse interpreten|compilation|compilations|sampler)$"),
                     kNoCase);
  return va.match(name.trimmed()).hasMatch();
}

// A note on the source or quality of a download, not part of an album name:
// "FLAC", "320 kbps", "MP3 320", "V0", "Vinyl Rip", "Remastered", "24bit-96kHz".
// "2CD", "2 CD", "2xCD", "3LP": an album on more than one disc.
bool IsDiscCount(const QString& text) {
  static const Re count(QStringLiteral("^[2-9]\\s*x?\\s*(?:cd|cds|discs|lp|lps)$"), kNoCase);
  return count.match(text.trimmed()).hasMatch();
}

bool IsQualityNote(const QString& inside) {
  if (IsDiscCount(inside)) return true;
  static const Re word(QStringLiteral("[^\\s,/+_-]+"));
  static const Re known(
      QStringLiteral(
          "^(?:flac|mp3|aac|ogg|opus|alac|m4a|wav|ape|wv|dsd|sacd|lossless|lossy|vbr|cbr|abr|"
          "v0|v1|v2|apx|aps|kbps|kbit|kbits|kbit/s|k|khz|bit|\\d+(?:\\.\\d+)?|\\d+(?:\\.\\d+)?(?:k|kbps|khz|bit|b)|"
          "24bit|16bit|hi-?res|hires|hd|web|webrip|cd|cdda|cdrip|rip|vinyl|lp|vinylrip|"
          "remaster|remastered|reissue|retail|scene|proper|mp3-\\d+|320kbps|256kbps|192kbps)$"),
      kNoCase);
  // A number alone is a note only as a bit rate ("[320]"), not "(2)".
  static const Re bareNumber(QStringLiteral("^\\d{1,2}(?:\\.\\d+)?$"));
  bool any = false;
  auto words = word.globalMatch(inside);
  while (words.hasNext()) {
    const QString w = words.next().captured(0);
    if (!known.match(w).hasMatch()) return false;
    if (!bareNumber.match(w).hasMatch()) any = true;
  }
  return any;
}

// Takes the bracketed years and quality notes out of a folder name.
QString DropFolderNotes(QString text, FolderName& folder) {
  static const Re bracketed(QStringLiteral("\\s*[\\(\\[\\{]([^\\)\\]\\}]*)[\\)\\]\\}]"));
  qsizetype from = 0;
  for (;;) {
    const QRegularExpressionMatch group = bracketed.match(text, from);
    if (!group.hasMatch()) break;
    const QString inside = group.captured(1).trimmed();
    QString rest = text;
    rest.remove(group.capturedStart(), group.capturedLength());
    const bool othersRemain = !Collapse(rest).isEmpty();
    if (const std::optional<int> disc = DiscFolder(inside); disc && othersRemain) {
      folder.Disc = static_cast<std::uint16_t>(*disc);
      text = rest;
      from = group.capturedStart();
    } else if (IsYear(inside) && othersRemain) {
      folder.Year = static_cast<std::uint16_t>(inside.toInt());
      folder.LooksLikeAlbum = true;
      text = rest;
      from = group.capturedStart();
    } else if (IsQualityNote(inside) && othersRemain) {
      folder.LooksLikeAlbum = true;
      if (IsDiscCount(inside)) folder.MultiDisc = true;
      text = rest;
      from = group.capturedStart();
    } else {
      from = group.capturedEnd();
    }
  }
  return Collapse(text);
}

} // namespace

NameReader::NameReader(std::function<QString(const QString&)> clean, const KnownNames& library, QString unknownArtist)
    : m_clean(std::move(clean)), m_library(library), m_unknownArtist(std::move(unknownArtist)) {}

QString NameReader::PersonCase(const QString& text) {
  // Worked on code points, so that a letter outside the basic plane is one
  // letter.
  QList<uint> points = text.toUcs4();
  bool hasUpper = false;
  bool hasLower = false;
  qsizetype upperRun = 0;
  qsizetype longestUpperRun = 0;
  for (const uint c : points) {
    if (QChar::isUpper(c)) {
      hasUpper = true;
      longestUpperRun = std::max(longestUpperRun, ++upperRun);
    } else {
      if (QChar::isLower(c)) hasLower = true;
      upperRun = 0;
    }
  }
  // Mixed case is the writer's own; all capitals with short words are acronyms
  // ("ABBA - SOS"), and a single word in capitals is a name written so
  // ("YOASOBI").
  if (hasUpper == hasLower || (hasUpper && longestUpperRun < 5)) return text;
  // Mostly a script without letter case ("前前前世 (movie ver.)"): as written.
  qsizetype cased = 0;
  qsizetype uncased = 0;
  for (const uint c : points) {
    if (!QChar::isLetter(c)) continue;
    if (QChar::isUpper(c) || QChar::isLower(c))
      ++cased;
    else
      ++uncased;
  }
  if (uncased > cased) return text;
  if (hasUpper) {
    qsizetype casedWords = 0;
    bool inWord = false;
    for (const uint c : points) {
      const bool upper = QChar::isUpper(c);
      if (upper && !inWord) ++casedWords;
      inWord = QChar::isLetterOrNumber(c) || c == u'\'';
    }
    if (casedWords < 2) return text;
  }

  const auto isWord = [](uint c) { return QChar::isLetterOrNumber(c) || c == u'\'' || c == 0x2019; };
  const qsizetype size = points.size();
  qsizetype i = 0;
  while (i < size) {
    if (!isWord(points.at(i))) {
      ++i;
      continue;
    }
    qsizetype end = i;
    while (end < size && isWord(points.at(end))) ++end;
    QString word;
    for (qsizetype k = i; k < end; ++k) word += QString::fromUcs4(reinterpret_cast<const char32_t*>(&points[k]), 1);
    word = word.toLower();
    // A small word stays small inside a piece: after a plain space, not at the
    // start of the text or of a piece (" - ", "(", "-"), and not last.
    const bool afterPlainSpace = i >= 1 && points.at(i - 1) == u' ' && !(i >= 2 && points.at(i - 2) == u'-');
    qsizetype next = end;
    while (next < size && points.at(next) == u' ') ++next;
    const bool moreWordsFollow = next > end && next < size && isWord(points.at(next));
    const bool small = afterPlainSpace && moreWordsFollow && SmallWords().contains(word);
    QList<uint> titled = word.toUcs4();
    if (!small && !titled.isEmpty()) titled[0] = QChar::toTitleCase(titled.at(0));
    for (qsizetype k = 0; k < titled.size() && i + k < end; ++k) points[i + k] = titled.at(k);
    i = end;
  }
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size());
}

QString NameReader::NameWithoutExtension(const fs::path& file) {
  QString name = PathToText(file.filename());
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot > 0 && name.size() - dot - 1 <= 5 && name.size() - dot - 1 >= 1) {
    bool plain = true;
    for (qsizetype i = dot + 1; i < name.size(); ++i)
      if (!name.at(i).isLetterOrNumber() || name.at(i).unicode() > 127) plain = false;
    if (plain) name.truncate(dot);
  }
  return name;
}

std::uint16_t NameReader::TakeLeadingTrack(QString& title) {
  const QString trimmed = title.trimmed();
  // " - " forms first: "01 - Song".
  static const Re spaced(QStringLiteral("^[\\(\\[]?([0-9]{1,2})[\\)\\]]? - (\\S.*)$"));
  if (const auto m = spaced.match(trimmed); m.hasMatch()) {
    title = m.captured(2);
    return static_cast<std::uint16_t>(m.captured(1).toInt());
  }
  if (const auto lead = LeadingTrack(trimmed, false, false); lead && lead->Disc == 0) {
    title = lead->Rest;
    return static_cast<std::uint16_t>(lead->Track);
  }
  return 0;
}

FolderName NameReader::ReadFolder(const QString& rawName) {
  FolderName folder;
  QString name = rawName;
  name.replace(QStringLiteral("%20"), QStringLiteral(" "));
  name.replace(u'_', u' ');
  name = PersonCase(Collapse(name));
  if (const std::optional<int> disc = DiscFolder(name)) {
    folder.Disc = static_cast<std::uint16_t>(*disc);
    return folder;
  }

  // Scene releases: "Artist-Album-1998-GROUP", "VA-Album-1997".
  if (!name.contains(kSeparator) && name.contains(u'-')) {
    const QStringList raw = name.split(u'-', Qt::SkipEmptyParts);
    for (qsizetype y = 1; y < raw.size(); ++y) {
      if (!IsYear(raw.at(y).trimmed())) continue;
      folder.Year = static_cast<std::uint16_t>(raw.at(y).trimmed().toInt());
      folder.LooksLikeAlbum = true;
      QStringList before;
      for (qsizetype i = 0; i < y; ++i) {
        const QString piece = raw.at(i).trimmed();
        // "WEB", "2CD", "FLAC": notes on the release, not names.
        if (i > 0 && IsQualityNote(piece)) {
          if (IsDiscCount(piece)) folder.MultiDisc = true;
          continue;
        }
        before.append(piece);
      }
      if (before.size() >= 2 && IsCompilationName(before.at(0))) {
        folder.Compilation = true;
        folder.Album = before.mid(1).join(u'-');
      } else if (before.size() >= 2) {
        folder.Artist = before.at(0);
        folder.Album = before.mid(1).join(u'-');
        folder.ScenePieces = before;
      } else {
        folder.Album = before.at(0);
      }
      return folder;
    }
  }

  name = DropFolderNotes(name, folder);
  QStringList pieces;
  for (const QString& piece : name.split(kSeparator)) {
    const QString trimmed = piece.trimmed();
    if (!trimmed.isEmpty()) pieces.append(trimmed);
  }
  if (pieces.isEmpty()) return folder;

  // A year piece: "1959 - Album", "Artist - 1991 - Album"; but "Artist - 1989"
  // is an album named by a number.
  for (qsizetype i = 0; i < pieces.size() && pieces.size() > 1; ++i) {
    const bool last = i == pieces.size() - 1;
    if (IsYear(pieces.at(i)) && !(last && pieces.size() == 2 && i == 1)) {
      folder.Year = static_cast<std::uint16_t>(pieces.at(i).toInt());
      folder.LooksLikeAlbum = true;
      pieces.removeAt(i);
      --i;
    }
  }
  // A year in front of the album: "(1991) Nevermind", "[1980] Remain in Light",
  // "1997 Urban Hymns".
  static const Re leadingYear(QStringLiteral("^[\\(\\[]?((?:19|20)[0-9]{2})[\\)\\]]?\\s*[-.]?\\s+(\\S.*)$"));
  if (const auto m = leadingYear.match(pieces.back()); m.hasMatch()) {
    folder.Year = static_cast<std::uint16_t>(m.captured(1).toInt());
    folder.LooksLikeAlbum = true;
    pieces.back() = m.captured(2);
  }

  if (IsCompilationName(pieces.at(0))) {
    folder.Compilation = true;
    if (pieces.size() >= 2) folder.Album = JoinPieces(pieces, 1, pieces.size());
    return folder;
  }
  if (pieces.size() == 1) {
    folder.Single = pieces.at(0);
    return folder;
  }
  folder.Artist = pieces.at(0);
  folder.Album = JoinPieces(pieces, 1, pieces.size());
  return folder;
}

NameSplit NameReader::ReadName(const QString& rawName, const FolderName* folder, bool spacedOnly) const {
  NameSplit split;
  QString name = rawName;
  name.replace(QStringLiteral("%20"), QStringLiteral(" "));
  name.replace(u'_', u' ');
  name = Collapse(DropSiteJunk(Collapse(name)));
  split.Recased = PersonCase(name) != name;
  if (m_clean) name = Collapse(m_clean(name));
  const QString wholeName = name;

  // Disc and track in front: "1-03 - Title", "2-01 Birthday", "103 - Title".
  const bool discContext = folder && (folder->Disc > 0 || folder->MultiDisc);
  static const Re discTrackPiece(QStringLiteral("^([1-9])-([0-9]{2})$"));
  if (const auto lead = LeadingTrack(name, false, discContext); lead && lead->Disc > 0) {
    split.Disc = static_cast<std::uint16_t>(lead->Disc);
    split.Track = static_cast<std::uint16_t>(lead->Track);
    split.Numbered = true;
    name = lead->Rest;
  }

  // A music video's caption: "NewJeans (뉴진스) 'Ditto' Official MV".
  if (!name.contains(kSeparator) && !spacedOnly) {
    static const Re quoted(
        QStringLiteral(
            "^(.+?)\\s+['\u2018\"\u201C](.+?)['\u2019\"\u201D]\\s*(?:(?:official\\s+)?(?:mv|m/v|music\\s+video|"
            "video|performance\\s+video|dance\\s+practice|audio|lyric\\s+video))?$"),
        kNoCase);
    static const Re alias(QStringLiteral("\\s*\\(([^)a-zA-Z]*)\\)$"));
    if (const auto m = quoted.match(name); m.hasMatch()) {
      QString artist = m.captured(1);
      artist.remove(alias);
      split.Artist = artist.trimmed();
      split.Title = m.captured(2).trimmed();
      if (!split.Artist.isEmpty() && !split.Title.isEmpty()) return split;
      split = NameSplit{};
    }
  }

  QStringList pieces = SplitPieces(name, spacedOnly, rawName.contains(u' '), m_library);
  for (qsizetype i = 0; i < pieces.size(); ++i)
    if (IsSitePiece(pieces.at(i))) pieces.removeAt(i--);
  if (pieces.isEmpty()) {
    split.Title = wholeName;
    return split;
  }

  const bool folderGivesArtist = folder && !folder->Artist.isEmpty();
  // A vinyl position in front: "A1 - Title" under an artist's folder, "A2 -
  // Artist - Title".
  if (IsVinylPosition(pieces.at(0)) && (pieces.size() >= 3 || (pieces.size() == 2 && folderGivesArtist)))
    pieces.removeFirst();
  static const Re vinylPrefix(QStringLiteral("^[A-Fa-f][1-9][0-9]?[.)]\\s*(\\S.*)$"));
  if (const auto m = vinylPrefix.match(pieces.at(0)); m.hasMatch() && (pieces.size() >= 2 || folderGivesArtist))
    pieces[0] = m.captured(1);

  // A piece that only says which track: "Track 01 - Myth", "d2t01 - Scarlet
  // Begonias".
  if (!pieces.isEmpty() && pieces.size() >= 2) {
    static const Re trackWord(QStringLiteral("^(?:track|tr|pista|titel|piste|traccia)\\s*[-_.]?\\s*([0-9]{1,3})$"),
                              kNoCase);
    static const Re etree(QStringLiteral("^d([1-9])t([0-9]{1,2})$"), kNoCase);
    if (const auto m = trackWord.match(pieces.at(0)); m.hasMatch()) {
      pieces[0] = m.captured(1);
    } else if (const auto t = etree.match(pieces.at(0)); t.hasMatch() && split.Track == 0) {
      split.Disc = static_cast<std::uint16_t>(t.captured(1).toInt());
      split.Track = static_cast<std::uint16_t>(t.captured(2).toInt());
      split.Numbered = true;
      pieces.removeFirst();
    }
  }

  // The track number.
  if (split.Track == 0 && !pieces.isEmpty()) {
    const QString& first = pieces.at(0);
    if (const auto disc = discTrackPiece.match(first); disc.hasMatch() && pieces.size() >= 2) {
      split.Disc = static_cast<std::uint16_t>(disc.captured(1).toInt());
      split.Track = static_cast<std::uint16_t>(disc.captured(2).toInt());
      pieces.removeFirst();
    } else if (IsAllDigits(first) && pieces.size() >= 2) {
      const int value = SmallNumber(first).value_or(10000);
      if (value <= 99) {
        split.Track = static_cast<std::uint16_t>(value);
        pieces.removeFirst();
      } else if (discContext && value >= 101 && value <= 999) {
        split.Disc = static_cast<std::uint16_t>(value / 100);
        split.Track = static_cast<std::uint16_t>(value % 100);
        pieces.removeFirst();
      }
    } else {
      // "5 Title" counts for a name of one piece in an album's folder, or
      // where more than one word follows ("10 Nessun dorma", not "8 Mile").
      static const Re twoWords(QStringLiteral("^[1-9][0-9]?\\s+\\S+\\s+\\S"));
      const bool loose = pieces.size() == 1 && ((folder && (!folder->Album.isEmpty() || !folder->Single.isEmpty())) ||
                                                twoWords.match(first).hasMatch());
      if (const auto lead = LeadingTrack(first, loose, discContext)) {
        if (lead->Disc > 0) split.Disc = static_cast<std::uint16_t>(lead->Disc);
        split.Track = static_cast<std::uint16_t>(lead->Track);
        pieces[0] = lead->Rest;
      }
    }
    if (split.Track > 0 || split.Disc > 0) split.Numbered = true;
  }
  // A number alone between separators: "Artist - 05 - Title", "Artist - Album -
  // 07 - Title" (what stands before it is the artist and the album).
  if (split.Track == 0) {
    for (qsizetype i = 1; i + 1 < pieces.size(); ++i) {
      const std::optional<int> value = SmallNumber(pieces.at(i));
      if (!IsAllDigits(pieces.at(i)) || !value || *value > 99) continue;
      split.Track = static_cast<std::uint16_t>(*value);
      if (i >= 2) split.Album = JoinPieces(pieces, 1, i);
      pieces = QStringList{pieces.at(0)} + pieces.mid(i + 1);
      break;
    }
  }
  // A track number written with its zero in a later piece: "Artist - Album -
  // 03 Title".
  if (split.Track == 0) {
    for (qsizetype i = 1; i < pieces.size(); ++i) {
      const QChar first = pieces.at(i).isEmpty() ? QChar() : pieces.at(i).at(0);
      if (first != u'0' && first != u'(' && first != u'[') continue;
      if (const auto lead = LeadingTrack(pieces.at(i), false, false); lead && lead->Disc == 0) {
        split.Track = static_cast<std::uint16_t>(lead->Track);
        pieces[i] = lead->Rest;
        if (i >= 2 && i == pieces.size() - 1) {
          split.Album = JoinPieces(pieces, 1, i);
          pieces = QStringList{pieces.at(0), pieces.at(i)};
        }
        break;
      }
    }
  }
  // A year alone between separators.
  for (qsizetype i = 1; i + 1 < pieces.size(); ++i)
    if (IsYear(pieces.at(i))) pieces.removeAt(i--);

  // The album of the folder, repeated in the name.
  const QString folderAlbum = folder ? (folder->Album.isEmpty() ? folder->Single : folder->Album) : QString();
  if (pieces.size() >= 3 && !folderAlbum.isEmpty()) {
    for (qsizetype i = 0; i < pieces.size(); ++i)
      if (SameName(pieces.at(i), folderAlbum)) pieces.removeAt(i--);
  }

  // Version suffixes stay with the title.
  const QString folderArtist = folder ? folder->Artist : QString();
  while (pieces.size() >= 2 && IsVersionPiece(pieces.back()) &&
         (pieces.size() >= 3 || (!folderArtist.isEmpty() && !SameName(pieces.at(0), folderArtist)))) {
    const QString version = pieces.takeLast();
    pieces.back() += kSeparator + version;
  }

  // A numbered track in an artist's album folder whose name begins with the
  // album or names a movement: " - " is part of the title ("01 - A Love
  // Supreme, Pt. I - Acknowledgement"); another name in front is the track's
  // own artist ("01 - Bomb the Bass - Bug Powder Dust").
  static const Re movement(QStringLiteral("^(?:[IVXLC]+|[0-9]{1,2})\\.\\s"));
  const bool partOfTheWork = !folderAlbum.isEmpty() && (pieces.value(0).startsWith(folderAlbum, Qt::CaseInsensitive) ||
                                                        movement.match(pieces.value(1)).hasMatch());
  if (pieces.size() == 2 && split.Numbered && !folderArtist.isEmpty() && !folder->Compilation && partOfTheWork &&
      !Resembles(pieces.at(0), folderArtist) && !m_library.Find(pieces.at(0))) {
    split.Title = pieces.join(kSeparator);
    return split;
  }

  // Three or more pieces: the one the folder or the library names is the artist.
  if (pieces.size() >= 3) {
    qsizetype artistAt = -1;
    for (qsizetype i = 0; i < pieces.size() && artistAt < 0; ++i)
      if (!folderArtist.isEmpty() && SameName(pieces.at(i), folderArtist)) artistAt = i;
    for (qsizetype i = 0; i < pieces.size() && artistAt < 0; ++i)
      if (m_library.Find(pieces.at(i))) {
        artistAt = i;
        split.ArtistFromLibrary = i != 0;
      }
    if (artistAt > 0 && artistAt < pieces.size() - 1) {
      const QString artist = pieces.takeAt(artistAt);
      split.Artist = artist;
      split.Title = pieces.mid(artistAt).join(kSeparator);
      if (artistAt >= 1 && split.Album.isEmpty()) split.Album = pieces.mid(0, artistAt).join(kSeparator);
      return split;
    }
  }

  if (pieces.size() == 1) {
    split.Title = pieces.at(0);
    // "Track01", "Track 12": the name says only which track it is.
    static const Re trackOnly(QStringLiteral("^track\\s*([0-9]{1,3})$"), kNoCase);
    if (const auto m = trackOnly.match(split.Title); m.hasMatch() && split.Track == 0) {
      split.Track = static_cast<std::uint16_t>(m.captured(1).toInt());
      split.Numbered = true;
    }
  } else if (pieces.size() >= 2) {
    split.Artist = pieces.at(0);
    split.Title = JoinPieces(pieces, 1, pieces.size());
    const std::optional<int> number = SmallNumber(split.Artist);
    if ((IsAllDigits(split.Artist) && number && *number <= 99) || IsCompilationName(split.Artist) ||
        split.Artist == u"Unknown" || split.Artist == u"Unbekannt")
      split.Artist.clear();
  }
  if (split.Title.isEmpty()) split.Title = wholeName;
  return split;
}

PathReading NameReader::ReadPath(const fs::path& file, const fs::path& incomingDir) const {
  PathReading reading;

  // The folder names that take part, nearest last.
  QStringList folders;
  const fs::path parent = file.parent_path();
  bool underIncoming = false;
  if (!incomingDir.empty()) {
    const fs::path base = incomingDir.lexically_normal();
    const fs::path relative = parent.lexically_normal().lexically_relative(base);
    if (!relative.empty() && *relative.begin() != "..") {
      underIncoming = true;
      for (const fs::path& part : relative)
        if (part != "." && !part.empty()) folders.append(PathToText(part));
    }
  }
  if (!underIncoming) {
    // Outside the incoming folder: the folder holding the file, and the one
    // above it when that is a disc folder.
    std::vector<QString> names;
    for (const fs::path& part : parent.relative_path()) names.push_back(PathToText(part));
    while (!names.empty() && names.back().isEmpty()) names.pop_back();
    if (!names.empty()) {
      folders.prepend(names.back());
      if (DiscFolder(names.back()) && names.size() >= 2) folders.prepend(names.at(names.size() - 2));
    }
  }

  // Folders that only hold downloads name no artist and no album.
  static const Re holding(QStringLiteral("^(?:dl|dls|download|downloads|downloaded|incoming|inbox|new|new folder|"
                                         "neuer ordner|nouveau dossier|tmp|temp|complete|completed|finished|"
                                         "torrents?|soulseek(?: downloads)?|slsk|music|musik|musique|my music|"
                                         "mp3|mp3s|songs|singles|tracks|misc|unsorted|to sort|sort|"
                                         "desktop|shared|youtube|yt|ytdl|yt-dlp|spotify|deezer|amazon mp3|"
                                         "itunes|itunes media|itunes music|media|audio)$"),
                          kNoCase);
  for (qsizetype i = 0; i < folders.size(); ++i)
    if (holding.match(folders.at(i).trimmed()).hasMatch()) folders.removeAt(i--);

  // The album's folder (above a disc folder) and the one above it.
  FolderName albumFolder;
  FolderName above;
  bool hasAlbumFolder = false;
  bool hasAbove = false;
  std::uint16_t disc = 0;
  qsizetype at = folders.size() - 1;
  // A folder whose whole name is a disc ("CD2"), as against an album's folder
  // that names its disc ("Album (Disc 1)").
  const auto discOnly = [](const QString& name) { return DiscFolder(PersonCase(name.trimmed())).has_value(); };
  if (at >= 0 && discOnly(folders.at(at))) {
    disc = ReadFolder(folders.at(at)).Disc;
    --at;
  }
  if (at >= 0 && !discOnly(folders.at(at))) {
    albumFolder = ReadFolder(folders.at(at));
    hasAlbumFolder = true;
  }
  if (hasAlbumFolder && at >= 1 && underIncoming && !discOnly(folders.at(at - 1))) {
    above = ReadFolder(folders.at(at - 1));
    hasAbove = true;
  }

  // What the folders give: artist and album.
  FolderName context = albumFolder;
  if (disc) context.Disc = disc;
  const bool aboveIsCompilation = hasAbove && (above.Compilation || IsCompilationName(above.Single));
  if (aboveIsCompilation && !albumFolder.Artist.isEmpty()) {
    // "Various Artists/Grand Theft Auto - Vice City": the whole name is the
    // compilation's.
    context.Compilation = true;
    context.Artist.clear();
    context.Album = albumFolder.Artist + kSeparator + albumFolder.Album;
  } else if (hasAbove && !albumFolder.Artist.isEmpty() && !above.Single.isEmpty() &&
             !SameName(albumFolder.Artist, above.Single)) {
    // "Outkast/Speakerboxxx - The Love Below": the folder above names the
    // artist, so the whole name is the album's.
    context.Artist = above.Single;
    context.Album = albumFolder.Artist + kSeparator + albumFolder.Album;
  } else if (hasAbove && albumFolder.Artist.isEmpty() && !albumFolder.Compilation) {
    if (above.Compilation || IsCompilationName(above.Single)) {
      context.Compilation = true;
    } else if (!above.Single.isEmpty()) {
      context.Artist = above.Single;
    } else if (!above.Artist.isEmpty()) {
      context.Artist = above.Artist;
    }
    if (!albumFolder.Single.isEmpty()) {
      context.Album = albumFolder.Single;
      context.Single.clear();
    }
  }
  if (!underIncoming && !albumFolder.Single.isEmpty()) {
    // Outside the incoming folder a folder of one name is the album, as it
    // always was.
    context.Album = albumFolder.Single;
    context.Single.clear();
  }

  const QString baseName = NameWithoutExtension(file);
  NameSplit name = ReadName(baseName, hasAlbumFolder || disc ? &context : nullptr);

  // A scene release whose artist has a hyphen: the folder and the file name
  // begin with the same pieces ("KRS-One-Return_Of_The_Boom_Bap-1993" and
  // "09-krs-one-sound_of_da_police"), which together are the artist.
  const QStringList& scene = albumFolder.ScenePieces;
  if (scene.size() >= 3 && !name.Artist.isEmpty() && SameName(name.Artist, scene.at(0))) {
    QStringList rest = name.Title.split(kSeparator);
    qsizetype shared = 1;
    while (shared < scene.size() - 1 && shared - 1 < rest.size() - 1 && SameName(rest.at(shared - 1), scene.at(shared)))
      ++shared;
    if (shared > 1) {
      name.Artist = scene.mid(0, shared).join(u'-');
      name.Title = rest.mid(shared - 1).join(kSeparator);
      context.Artist = name.Artist;
      context.Album = scene.mid(shared).join(u'-');
    }
  }

  // A folder of one name right in the incoming folder: the artist's or the
  // album's?
  if (!context.Single.isEmpty()) {
    const QString single = context.Single;
    context.Single.clear();
    bool isArtist;
    if (albumFolder.LooksLikeAlbum) {
      isArtist = false;
    } else if (!name.Artist.isEmpty()) {
      isArtist = SameName(name.Artist, single);
    } else if (m_library.Find(single)) {
      isArtist = true;
    } else {
      // "Coldplay/Viva la Vida.mp3" is by Coldplay; "Mezzanine/03. Teardrop.mp3"
      // is from the album Mezzanine.
      isArtist = !name.Numbered;
    }
    if (isArtist)
      context.Artist = single;
    else
      context.Album = single;
  }

  // What a media player writes when it knows nothing: no names.
  static const Re placeholder(QStringLiteral("^(?:unknown|unknown artist|unknown album|unbekannt|unbekannter interpret|"
                                             "unbekanntes album|artiste inconnu|album inconnu)(?:\\s*\\(.*\\))?$"),
                              kNoCase);
  if (placeholder.match(context.Artist).hasMatch()) context.Artist.clear();
  if (placeholder.match(context.Album).hasMatch()) context.Album.clear();

  reading.Title = name.Title;
  reading.TitleFrom = name.Title.isEmpty() ? NameSource::None : NameSource::FileName;
  reading.Track = name.Track;
  reading.TrackFrom = name.Track ? NameSource::FileName : NameSource::None;
  reading.Disc = name.Disc ? name.Disc : context.Disc;
  reading.Year = context.Year;
  reading.Compilation = context.Compilation;

  if (!name.Artist.isEmpty()) {
    reading.Artist = name.Artist;
    reading.ArtistFrom = name.ArtistFromLibrary ? NameSource::Library : NameSource::FileName;
  } else if (!context.Artist.isEmpty() && !context.Compilation) {
    reading.Artist = context.Artist;
    reading.ArtistFrom = NameSource::Folder;
  } else {
    reading.Artist = m_unknownArtist;
  }
  // A name the library holds gives a name written all in lower or upper case its
  // capitals back.
  if (reading.ArtistFrom != NameSource::None) {
    if (const QString* known = m_library.Find(reading.Artist); known && *known != reading.Artist) {
      bool lower = true;
      for (QChar c : reading.Artist)
        if (c.isUpper()) lower = false;
      if (lower || (reading.ArtistFrom == NameSource::FileName && name.Recased)) {
        reading.Artist = *known;
        reading.ArtistFrom = NameSource::Library;
      }
    }
  }

  // A name given capitals takes the spelling of the folder that names the same:
  // "ta13oo" in "TA13OO", the title track of its album.
  if (name.Recased) {
    if (SameName(reading.Title, context.Album)) reading.Title = context.Album;
    if (reading.ArtistFrom == NameSource::FileName && SameName(reading.Artist, context.Artist))
      reading.Artist = context.Artist;
  }

  if (!context.Album.isEmpty()) {
    reading.Album = context.Album;
    reading.AlbumFrom = NameSource::Folder;
  } else if (!name.Album.isEmpty()) {
    reading.Album = name.Album;
    reading.AlbumFrom = NameSource::FileName;
  }
  return reading;
}
