#include "engine/NameReader.h"
#include "engine/SongAnalyser.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

const fs::path kIncoming = "/home/u/Incoming";

// The engine with the shipped clean-up lists, as the program starts with them.
SongAnalyser& ShippedEngine() {
  static SongAnalyser engine;
  static const bool loaded = engine.LoadCleanupLists({fs::path(SORVANTO_SOURCE_DIR) / "data"});
  EXPECT_TRUE(loaded);
  return engine;
}

NameReader Reader(const SongAnalyser& engine, const KnownNames& library) {
  return NameReader([&engine](const QString& text) { return engine.FixAndClean(text); }, library, U("Unknown"));
}

struct Row {
  int line = 0;
  QString path;
  QString artist;
  QString title;
  int track = 0;
  QString album;
  QString kind;
};

std::vector<Row> ReadTable(const fs::path& file) {
  QFile in(QString::fromStdString(file.string()));
  EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << file;
  std::vector<Row> rows;
  bool header = true;
  int number = 0;
  while (!in.atEnd()) {
    ++number;
    QString line = QString::fromUtf8(in.readLine());
    if (line.endsWith(u'\n')) line.chop(1);
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    if (header) {
      header = false;
      continue;
    }
    const QStringList fields = line.split(u'\t');
    if (fields.size() != 6) {
      ADD_FAILURE() << file << ":" << number << ": " << fields.size() << " fields";
      continue;
    }
    rows.push_back({number, fields[0], fields[1], fields[2], fields[3].toInt(), fields[4], fields[5]});
  }
  return rows;
}

// Every row of the tables of real names is read as a person reads it: artist,
// title, track and album. The first table was written with the reading and is
// held to the letter case it gives; the second to fourth were written apart
// from the code to see whether the reading holds on names it was not tuned on,
// and a few of their capitals ("BLACKPINK - DDU-DU DDU-DU") need knowledge no name carries, so
// there letter case is not compared.
TEST(RealNames, ReadAsAPersonReadsThem) {
  const NameReader reader = Reader(ShippedEngine(), ShippedEngine().Library);
  const fs::path folder = fs::path(SORVANTO_SOURCE_DIR) / "tests" / "fixtures" / "names";
  int rows = 0;
  for (const auto& [table, caseSensitivity] :
       {std::pair{"real_names.tsv", Qt::CaseSensitive}, std::pair{"more_names.tsv", Qt::CaseInsensitive},
        std::pair{"third_names.tsv", Qt::CaseInsensitive}, std::pair{"fourth_names.tsv", Qt::CaseInsensitive}}) {
    for (const Row& row : ReadTable(folder / table)) {
      ++rows;
      const PathReading got = reader.ReadPath(kIncoming / row.path.toStdString(), kIncoming);
      const auto same = [cs = caseSensitivity](const QString& a, const QString& b) { return a.compare(b, cs) == 0; };
      const bool right = same(got.Artist, row.artist) && same(got.Title, row.title) && got.Track == row.track &&
                         same(got.Album, row.album);
      EXPECT_TRUE(right) << table << ":" << row.line << " [" << row.kind.toStdString() << "] " << row.path.toStdString()
                         << "\n  read:     " << got.Artist.toStdString() << " | " << got.Title.toStdString() << " | "
                         << got.Track << " | " << got.Album.toStdString()
                         << "\n  expected: " << row.artist.toStdString() << " | " << row.title.toStdString() << " | "
                         << row.track << " | " << row.album.toStdString();
    }
  }
  EXPECT_GE(rows, 150);
}

// Names read without folders: the forms of numbers, separators and pieces.
TEST(ReadName, NumbersSeparatorsAndPieces) {
  const SongAnalyser engine;
  const KnownNames library;
  const NameReader reader = Reader(engine, library);
  struct Case {
    const char* name;
    const char* artist;
    const char* title;
    int track;
  };
  const Case cases[] = {
      {"Artist - Title", "Artist", "Title", 0},
      {"01 - Artist - Title", "Artist", "Title", 1},
      {"Artist - 01 - Title", "Artist", "Title", 1},
      {"Various Artists - Title", "", "Title", 0},
      {"Title", "", "Title", 0},
      {"07 - Title", "", "Title", 7},
      {"(05) Title", "", "Title", 5},
      {"05 AB", "", "AB", 5},
      {"Song 05", "", "Song 05", 0},
      // A number that is no track number is a name.
      {"123 - Title", "123", "Title", 0},
      {"Vol. 2 - Intro", "Vol. 2", "Intro", 0},
      {"Mr. 5 Blues", "", "Mr. 5 Blues", 0},
      {"Artist - 51 - Title", "Artist", "Title", 51},
      {"Artist - 100 - Title", "Artist", "100 - Title", 0},
      {"Artist - 99999999999999999999 - Title", "Artist", "99999999999999999999 - Title", 0},
      // Pieces beyond two keep their " - "; a year between them goes.
      {"Artist - Album - Title - Remix", "Artist", "Album - Title - Remix", 0},
      {"Artist - Album - 2001 - Title", "Artist", "Album - Title", 0},
      {"Artist - Album - 07 - Title", "Artist", "Title", 7},
      {"Artist - [07] Title", "Artist", "Title", 7},
      {"01 - 02 - 03", "", "03", 1},
      // Bare hyphens: part of a word beside spaced separators, separators alone.
      {"Jay-Z - 99 Problems", "Jay-Z", "99 Problems", 0},
      {"jay-z-99_problems", "Jay-Z", "99 Problems", 0},
      {"02-moby-natural_blues", "Moby", "Natural Blues", 2},
      {"blink-182-dammit", "Blink-182", "Dammit", 0},
      {"sigur_rós-hoppípolla", "Sigur Rós", "Hoppípolla", 0},
      // Written with spaces, a name without " - " keeps its hyphens.
      {"01. Cherry-Coloured Funk", "", "Cherry-Coloured Funk", 1},
      {"05-Computer Love", "", "Computer Love", 5},
      // A number before words: a track where more than one word follows.
      {"10 Nessun dorma", "", "Nessun dorma", 10},
      {"8 Mile", "", "8 Mile", 0},
      // Track words, live recordings, video captions.
      {"Track 01 - Myth", "", "Myth", 1},
      {"d2t01 - Scarlet Begonias", "", "Scarlet Begonias", 1},
      {"NewJeans (뉴진스) 'Ditto' Official MV", "NewJeans", "Ditto", 0},
      {"Käärijä - Cha Cha Cha | Finland | Official Music Video | #Eurovision2023", "Käärijä", "Cha Cha Cha", 0},
      {"OceanLab - Satellite (Original Mix) [Anjunabeats]", "OceanLab", "Satellite (Original Mix)", 0},
      {"Band - Song (Live) [Remastered]", "Band", "Song (Live) [Remastered]", 0},
      {"Track01", "", "Track01", 1},
      {"Lee \"Scratch\" Perry - Mission: Impossible", "Lee \"Scratch\" Perry", "Mission: Impossible", 0},
      // Unusual text never fails.
      {"", "", "", 0},
      {" - ", "", "-", 0},
      {"-", "", "-", 0},
      {"((((((", "", "((((((", 0},
      {"周杰伦 - 晴天", "周杰伦", "晴天", 0},
      {"03 - Sigur Rós - Glósóli", "Sigur Rós", "Glósóli", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NameSplit split = reader.ReadName(U(c.name));
    EXPECT_EQ(split.Artist, U(c.artist));
    EXPECT_EQ(split.Title, U(c.title));
    EXPECT_EQ(split.Track, c.track);
  }
}

TEST(ReadFolder, ArtistAlbumYearDiscAndNotes) {
  struct Case {
    const char* name;
    const char* artist;
    const char* album;
    const char* single;
    int year;
    int disc;
    bool compilation;
  };
  const Case cases[] = {
      {"Massive Attack", "", "", "Massive Attack", 0, 0, false},
      {"Portishead - Dummy", "Portishead", "Dummy", "", 0, 0, false},
      {"Miles Davis - Kind of Blue (1959) [FLAC]", "Miles Davis", "Kind of Blue", "", 1959, 0, false},
      {"Nirvana - Nevermind (1991) [MP3 320]", "Nirvana", "Nevermind", "", 1991, 0, false},
      {"Oasis - (What's the Story) Morning Glory (1995) [320 kbps]", "Oasis", "(What's the Story) Morning Glory", "",
       1995, 0, false},
      {"Rumours (Deluxe Edition)", "", "", "Rumours (Deluxe Edition)", 0, 0, false},
      {"1959 - Time Out", "", "", "Time Out", 1959, 0, false},
      {"(1991) Nevermind", "", "", "Nevermind", 1991, 0, false},
      {"Metallica - 1991 - Metallica", "Metallica", "Metallica", "", 1991, 0, false},
      {"Taylor Swift - 1989", "Taylor Swift", "1989", "", 0, 0, false},
      {"1999", "", "", "1999", 0, 0, false},
      {"Massive_Attack-Mezzanine-1998-XXL", "Massive Attack", "Mezzanine", "", 1998, 0, false},
      {"VA-Pure_Moods-1997", "", "Pure Moods", "", 1997, 0, true},
      {"VA - Trainspotting", "", "Trainspotting", "", 0, 0, true},
      {"Various Artists", "", "", "", 0, 0, true},
      {"CD2", "", "", "", 0, 2, false},
      {"Disc 1", "", "", "", 0, 1, false},
      {"cd 3", "", "", "", 0, 3, false},
      {"Live 1975-85", "", "", "Live 1975-85", 0, 0, false},
      {"", "", "", "", 0, 0, false},
      {"[]", "", "", "[]", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FolderName folder = NameReader::ReadFolder(U(c.name));
    EXPECT_EQ(folder.Artist, U(c.artist));
    EXPECT_EQ(folder.Album, U(c.album));
    EXPECT_EQ(folder.Single, U(c.single));
    EXPECT_EQ(folder.Year, c.year);
    EXPECT_EQ(folder.Disc, c.disc);
    EXPECT_EQ(folder.Compilation, c.compilation);
  }
}

TEST(ReadPath, SourcesAndTheIncomingFolder) {
  const SongAnalyser engine;
  const KnownNames library;
  const NameReader reader = Reader(engine, library);

  PathReading got = reader.ReadPath(kIncoming / "Massive Attack" / "Mezzanine" / "03. Teardrop.mp3", kIncoming);
  EXPECT_EQ(got.Artist, U("Massive Attack"));
  EXPECT_EQ(got.ArtistFrom, NameSource::Folder);
  EXPECT_EQ(got.TitleFrom, NameSource::FileName);
  EXPECT_EQ(got.TrackFrom, NameSource::FileName);
  EXPECT_EQ(got.AlbumFrom, NameSource::Folder);

  // Loose in the incoming folder: no album, and the unknown artist from nowhere.
  got = reader.ReadPath(kIncoming / "Teardrop.mp3", kIncoming);
  EXPECT_EQ(got.Album, QString());
  EXPECT_EQ(got.AlbumFrom, NameSource::None);
  EXPECT_EQ(got.Artist, U("Unknown"));
  EXPECT_EQ(got.ArtistFrom, NameSource::None);

  // The disc of a disc folder.
  got = reader.ReadPath(kIncoming / "Pink Floyd - The Wall" / "CD2" / "01 - Hey You.mp3", kIncoming);
  EXPECT_EQ(got.Disc, 2);
  EXPECT_EQ(got.Album, U("The Wall"));

  // A file outside the incoming folder: the folder holding it is the album,
  // nothing above it is read.
  got = reader.ReadPath("/music/stuff/Massive Attack/Mezzanine/03. Teardrop.mp3", kIncoming);
  EXPECT_EQ(got.Album, U("Mezzanine"));
  EXPECT_EQ(got.Artist, U("Unknown"));
  got = reader.ReadPath("/music/Best Of/05 - Band - Song.mp3", fs::path());
  EXPECT_EQ(got.Album, U("Best Of"));
  EXPECT_EQ(got.Artist, U("Band"));
  got = reader.ReadPath("song.mp3", kIncoming);
  EXPECT_EQ(got.Album, QString());
  EXPECT_EQ(got.Title, U("Song"));
}

// Names the library holds settle what can be read two ways.
TEST(ReadPath, TheLibrarySettlesNamesReadTwoWays) {
  const SongAnalyser engine;
  KnownNames library;
  const NameReader reader = Reader(engine, library);

  // Without the library a folder of one name holding an unnumbered file is the
  // artist's, and one holding a numbered file is the album's.
  EXPECT_EQ(reader.ReadPath(kIncoming / "Live" / "Lightning Crashes.mp3", kIncoming).Artist, U("Live"));
  EXPECT_EQ(reader.ReadPath(kIncoming / "Sade" / "03 - Smooth Operator.mp3", kIncoming).Album, U("Sade"));
  library.Add(U("Sade"));
  PathReading got = reader.ReadPath(kIncoming / "Sade" / "03 - Smooth Operator.mp3", kIncoming);
  EXPECT_EQ(got.Artist, U("Sade"));
  EXPECT_EQ(got.Album, QString());

  // Hyphens: "Wu-Tang" stays one name where the library holds it.
  EXPECT_EQ(reader.ReadPath(kIncoming / "wu-tang-protect_ya_neck.mp3", kIncoming).Artist, U("Wu"));
  library.Add(U("Wu-Tang"));
  got = reader.ReadPath(kIncoming / "wu-tang-protect_ya_neck.mp3", kIncoming);
  EXPECT_EQ(got.Artist, U("Wu-Tang"));
  EXPECT_EQ(got.Title, U("Protect Ya Neck"));

  // A name written in lower case gets the library's spelling.
  library.Add(U("AC/DC"));
  library.Add(U("MGMT"));
  got = reader.ReadPath(kIncoming / "mgmt - kids.mp3", kIncoming);
  EXPECT_EQ(got.Artist, U("MGMT"));
  EXPECT_EQ(got.ArtistFrom, NameSource::Library);
  // ... but a name written with its own capitals keeps them.
  library.Add(U("Alt-J"));
  EXPECT_EQ(reader.ReadPath(kIncoming / "alt-J - Breezeblocks.mp3", kIncoming).Artist, U("alt-J"));

  // Of three pieces, the one the library holds is the artist.
  library.Add(U("Daft Punk"));
  got = reader.ReadPath(kIncoming / "Discovery - Daft Punk - One More Time.mp3", kIncoming);
  EXPECT_EQ(got.Artist, U("Daft Punk"));
  EXPECT_EQ(got.Title, U("One More Time"));
  EXPECT_EQ(got.ArtistFrom, NameSource::Library);
}

TEST(KnownNames, KeptInAFileOneNameALine) {
  const fs::path folder = fs::temp_directory_path() / ("sorvanto-names-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  const fs::path file = folder / "state" / KnownNames::kFileName;

  KnownNames names;
  EXPECT_TRUE(names.Learn(U("Daft Punk"), file)); // makes the folder
  EXPECT_TRUE(names.Learn(U("daft punk"), file)); // known already: not written again
  EXPECT_TRUE(names.Learn(U("Sigur Rós"), file));
  EXPECT_FALSE(names.Add(U("")));
  EXPECT_FALSE(names.Add(U("two\nlines")));
  EXPECT_FALSE(names.Add(QString(KnownNames::kLongestName + 1, u'x')));

  // A line that is not UTF-8 is skipped, and so is a last line a crash cut
  // short; the next name learned drops that torn line.
  {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << "Caf\xE9\nR\xC3\xB6yksopp\nMassive Att";
  }
  KnownNames torn;
  torn.Load(file);
  EXPECT_EQ(torn.Find(U("Massive Att")), nullptr);
  EXPECT_TRUE(torn.Learn(U("Portishead"), file));
  KnownNames read;
  read.Load(file);
  EXPECT_EQ(read.Count(), 4);
  EXPECT_NE(read.Find(U("Portishead")), nullptr);
  EXPECT_EQ(read.Find(U("Massive Att")), nullptr);
  ASSERT_NE(read.Find(U("SIGUR RÓS")), nullptr);
  EXPECT_EQ(*read.Find(U("SIGUR RÓS")), U("Sigur Rós"));
  EXPECT_NE(read.Find(U("Röyksopp")), nullptr);
  EXPECT_EQ(read.Find(U("Café")), nullptr);

  KnownNames none;
  none.Load(folder / "missing");
  EXPECT_TRUE(none.IsEmpty());
  fs::remove_all(folder);
}

TEST(PersonCase, CapitalsOnlyWhereTheWriterGaveNone) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"ABBA - SOS", "ABBA - SOS"},
      {"deadmau5 - Strobe", "deadmau5 - Strobe"},
      {"La Femme d'Argent", "La Femme d'Argent"},
      {"QUEEN - DON'T STOP ME NOW", "Queen - Don't Stop Me Now"},
      {"led zeppelin - stairway to heaven", "Led Zeppelin - Stairway to Heaven"},
      {"the-prodigy-firestarter", "The-Prodigy-Firestarter"},
      {"a tribe called quest - can i kick it", "A Tribe Called Quest - Can I Kick It"},
      {"1234", "1234"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(NameReader::PersonCase(U(c.input)), U(c.expected));
  }
}

TEST(TakeLeadingTrack, OnlyANumberThatStandsAsOne) {
  struct Case {
    const char* title;
    int track;
    const char* rest;
  };
  const Case cases[] = {
      {"01 - Song", 1, "Song"},
      {"01. Song", 1, "Song"},
      {"(05) Song", 5, "Song"},
      {"05 Song", 5, "Song"},
      {"8 Mile", 0, "8 Mile"},
      {"1999", 0, "1999"},
      {"Song 2", 0, "Song 2"},
      {"99 Luftballons", 0, "99 Luftballons"},
      {"", 0, ""},
      {"07", 0, "07"},
      {"Mr. 5 Blues", 0, "Mr. 5 Blues"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    QString title = U(c.title);
    EXPECT_EQ(NameReader::TakeLeadingTrack(title), c.track);
    EXPECT_EQ(title, U(c.rest));
  }
}

} // namespace
