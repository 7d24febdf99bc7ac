// The sound print of each fixture, which copies are the same song, the facts
// of each copy and which of two copies is kept.

#include "engine/SongAnalyser.h"
#include "sound/CopyFacts.h"
#include "sound/CopyRanking.h"
#include "sound/SongNames.h"
#include "sound/SoundFixtures.h"
#include "sound/SoundMatch.h"
#include "sound/SoundPrint.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

// Measures each fixture file once for the whole suite and lets every test read the results by file
// name.
class SoundTest : public ::testing::Test {
protected:
  // Runs once before the suite's tests. If the fixtures are missing, it leaves the map empty and
  // SetUp fails each test, so no test reaches Copy, whose at() would throw on an absent name.
  static void SetUpTestSuite() {
    if (SoundFixtures().empty()) return;
    SongAnalyser engine;
    for (const char* name :
         {"cbr128.mp3", "cbr192.mp3", "cbr320.mp3", "v0.mp3", "v2.mp3", "song.flac", "song.ogg", "song.opus",
          "song.m4a", "song.wma", "damaged.mp3", "truncated.mp3", "other.mp3", "slower.mp3", "shares.mp3"})
      Copies()[name] = sound::MeasureCopy(SoundFixtures() / name, engine);
  }
  void SetUp() override {
    if (SoundFixtures().empty()) GTEST_FAIL() << "the fixtures could not be made (scripts/deps.sh --tests)";
  }
  // A function-local static, made on its first call and shared by SetUpTestSuite and every test
  // until the program ends.
  static std::map<std::string, MeasuredCopy>& Copies() {
    static std::map<std::string, MeasuredCopy> copies;
    return copies;
  }
  static const MeasuredCopy& Copy(const std::string& name) { return Copies().at(name); }
};

TEST_F(SoundTest, EveryEncodingPrintsAndBadInputSaysWhy) {
  for (const auto& [name, copy] : Copies()) {
    EXPECT_TRUE(copy.Print.Ok()) << name << ": " << copy.Print.Error;
    EXPECT_TRUE(copy.Error.isEmpty()) << name << ": " << copy.Error.toStdString();
  }
  // The source song lasts 30 s. The slowed edit is stretched to about 33.3 s, hence the wider
  // tolerance.
  EXPECT_NEAR(Copy("song.flac").Print.Duration, 30.0, 0.1);
  EXPECT_NEAR(Copy("slower.mp3").Print.Duration, 33.3, 0.2);
  // About 8 items a second.
  EXPECT_GT(Copy("song.flac").Print.Items.size(), 200u);

  // Creates a zero-byte empty.mp3 for the empty case. It is expected to fail with the same message
  // as garbage and as the absent missing.mp3.
  std::ofstream(SoundFixtures() / "empty.mp3").flush();
  const struct {
    const char* file;
    const char* error;
  } bad[] = {
      {"garbage.mp3", "not an audio file FFmpeg can read"},
      {"video.mkv", "no audio stream"},
      {"empty.mp3", "not an audio file FFmpeg can read"},
      {"missing.mp3", "not an audio file FFmpeg can read"},
  };
  // TakeSoundPrint is called directly here. A failed print must report Ok() as false and carry an
  // Error that contains the expected fragment.
  for (const auto& b : bad) {
    const SoundPrint print = sound::TakeSoundPrint(SoundFixtures() / b.file);
    EXPECT_FALSE(print.Ok()) << b.file;
    EXPECT_NE(print.Error.find(b.error), std::string::npos) << b.file << ": " << print.Error;
  }
}

TEST_F(SoundTest, SameSongOnlyWhenLengthAndSoundAgree) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } pairs[] = {
      {"cbr128.mp3", "v0.mp3", true},
      {"v0.mp3", "song.flac", true},
      {"v2.mp3", "song.ogg", true},
      {"song.opus", "song.flac", true},
      {"song.m4a", "v0.mp3", true},
      {"song.wma", "song.ogg", true},
      {"song.opus", "other.mp3", false},
      {"cbr320.mp3", "cbr192.mp3", true},
      {"song.flac", "damaged.mp3", true},
      {"damaged.mp3", "v0.mp3", true},
      {"song.flac", "truncated.mp3", true},
      {"v2.mp3", "other.mp3", false},
      {"song.flac", "other.mp3", false},
      {"v2.mp3", "slower.mp3", false},
      {"song.flac", "slower.mp3", false},
      // Half of another song's sound is this piece's: close there, by chance elsewhere.
      {"v2.mp3", "shares.mp3", false},
      {"shares.mp3", "song.flac", false},
  };
  // MatchSongs weighs both the lengths and the prints. On a mismatch its Why, similarity and
  // coverage are printed to show which one decided.
  for (const auto& p : pairs) {
    const MeasuredCopy& a = Copy(p.a);
    const MeasuredCopy& b = Copy(p.b);
    const SongMatch match = sound::MatchSongs(a.Print.Items, a.Print.Duration, b.Print.Items, b.Print.Duration);
    EXPECT_EQ(match.Same, p.same) << p.a << " / " << p.b << ": " << match.Why << " (similarity "
                                  << match.Print.Similarity << ", coverage " << match.Print.Coverage << ")";
  }
  // The slower edit differs in its sound too, not only in its length; the
  // different song of the same length only in its sound.
  EXPECT_LT(sound::ComparePrints(Copy("v2.mp3").Print.Items, Copy("slower.mp3").Print.Items).Similarity,
            sound::kSameSimilarity);
  // other.mp3 has v2's length, so it fails on sound alone. slower.mp3 fails both checks, as the
  // similarity check above shows.
  EXPECT_TRUE(sound::DurationsAgree(Copy("v2.mp3").Print.Duration, Copy("other.mp3").Print.Duration));
  EXPECT_FALSE(sound::DurationsAgree(Copy("v2.mp3").Print.Duration, Copy("slower.mp3").Print.Duration));
  // A live take a few percent longer, though within seconds: not the same.
  EXPECT_FALSE(sound::DurationsAgree(60.0, 62.5));
  EXPECT_TRUE(sound::DurationsAgree(240.0, 242.5));
  EXPECT_FALSE(sound::DurationsAgree(240.0, 244.0));
}

TEST_F(SoundTest, FactsOfEachCopy) {
  const struct {
    const char* file;
    const char* label;
    bool lossless;
  } facts[] = {
      {"cbr128.mp3", "MP3 128 kbit/s", false},
      {"cbr320.mp3", "MP3 320 kbit/s", false},
      {"v0.mp3", "MP3 V0", false},
      {"v2.mp3", "MP3 V2", false},
      {"song.flac", "FLAC", true},
  };
  // These five copies are decoded at 44100 Hz without errors. Only the FLAC is lossless, and the
  // label shows the bit rate for CBR and the preset for VBR.
  for (const auto& f : facts) {
    const CopyFacts& c = Copy(f.file).Facts;
    EXPECT_EQ(c.Label().toStdString(), f.label) << f.file;
    EXPECT_EQ(c.Lossless, f.lossless) << f.file;
    EXPECT_EQ(c.SampleRate, 44100) << f.file;
    EXPECT_EQ(c.DamagePercent, 0.0) << f.file;
  }
  EXPECT_EQ(Copy("song.ogg").Facts.Codec.toStdString(), "Ogg Vorbis");
  EXPECT_EQ(Copy("song.opus").Facts.Codec.toStdString(), "Opus");
  EXPECT_EQ(Copy("song.m4a").Facts.Codec.toStdString(), "AAC");
  EXPECT_EQ(Copy("song.wma").Facts.Codec.toStdString(), "WMA");
  // V0 averages a higher bit rate than V2. The damaged fixture must exceed 5 % errors, and the
  // truncated one is flagged Incomplete instead of damaged.
  EXPECT_GT(Copy("v0.mp3").Facts.BitRate, Copy("v2.mp3").Facts.BitRate);
  EXPECT_GT(Copy("damaged.mp3").Facts.DamagePercent, 5.0);
  EXPECT_TRUE(Copy("truncated.mp3").Facts.Incomplete);
}

TEST_F(SoundTest, RankingNamesWhatDecided) {
  const struct {
    const char* present;
    const char* newcomer;
    bool newcomerBetter;
    RankCriterion by;
    const char* reasonStart;
  } rankings[] = {
      {"v0.mp3", "song.flac", true, RankCriterion::Lossless, "kept the FLAC: lossless over MP3 V0"},
      {"song.flac", "cbr320.mp3", false, RankCriterion::Lossless, "kept the FLAC: lossless over MP3 320 kbit/s"},
      {"v2.mp3", "v0.mp3", true, RankCriterion::Quality, "kept the MP3 V0: higher quality (V0, "},
      {"cbr128.mp3", "v2.mp3", true, RankCriterion::Quality, "kept the MP3 V2: higher quality (V2, "},
      {"cbr192.mp3", "v0.mp3", true, RankCriterion::Quality, "kept the MP3 V0: higher quality"},
      {"cbr320.mp3", "cbr128.mp3", false, RankCriterion::Quality,
       "kept the MP3 320 kbit/s: higher quality (320 kbit/s) over MP3 128 kbit/s"},
      {"damaged.mp3", "cbr128.mp3", true, RankCriterion::Damage,
       "kept the whole copy: the other is damaged (12 % errors)"},
      {"v0.mp3", "truncated.mp3", false, RankCriterion::Damage, "kept the whole copy: the other is cut short"},
  };
  for (const auto& r : rankings) {
    // RankCopies takes the library copy first and the newcomer second. NewcomerBetter is true only
    // when the second should replace the first.
    const RankVerdict verdict = RankCopies(Copy(r.present).Facts, Copy(r.newcomer).Facts);
    EXPECT_EQ(verdict.NewcomerBetter, r.newcomerBetter) << r.present << " / " << r.newcomer;
    EXPECT_EQ(verdict.DecidedBy, r.by) << r.present << " / " << r.newcomer;
    // rfind with start position 0 matches only at the beginning, so this tests a prefix. Several
    // reasons go on with encoder-dependent bit rates that the table leaves out.
    EXPECT_EQ(verdict.Reason.toStdString().rfind(r.reasonStart, 0), 0u) << verdict.Reason.toStdString();
  }
  // A full tie: the copy in the library stays.
  const RankVerdict tie = RankCopies(Copy("cbr128.mp3").Facts, Copy("cbr128.mp3").Facts);
  // Identical facts leave DecidedBy empty, and the library copy is kept.
  EXPECT_FALSE(tie.NewcomerBetter);
  EXPECT_FALSE(tie.DecidedBy.has_value());
}

TEST_F(SoundTest, TheUserOrdersTheCriteria) {
  QString refusal;
  // The names are read case-insensitively and with spaces around commas. The criteria not named
  // follow in the order checked below: Damage, Lossless, SampleRate.
  const auto order = RankRules::ParseOrder(QStringLiteral("Quality, tags"), &refusal);
  ASSERT_TRUE(order.has_value());
  const std::vector<RankCriterion> expected{RankCriterion::Quality, RankCriterion::Tags, RankCriterion::Damage,
                                            RankCriterion::Lossless, RankCriterion::SampleRate};
  EXPECT_EQ(*order, expected);
  // An unknown name makes the whole order refused. The refusal quotes the offending name.
  EXPECT_FALSE(RankRules::ParseOrder(QStringLiteral("damage,size"), &refusal).has_value());
  EXPECT_NE(refusal.indexOf(QStringLiteral("\"size\"")), -1);

  // Quality before damage: a damaged 320 kbit/s copy beats a whole 128 one.
  CopyFacts damaged320 = Copy("cbr320.mp3").Facts;
  // With 5 % damage on the 320 kbit/s copy, the user order checks quality first, so the damaged
  // copy wins. The default rules check damage earlier, so the whole 128 kbit/s copy stays.
  damaged320.DamagePercent = 5.0;
  RankRules rules;
  rules.Order = *order;
  EXPECT_TRUE(RankCopies(Copy("cbr128.mp3").Facts, damaged320, rules).NewcomerBetter);
  EXPECT_FALSE(RankCopies(Copy("cbr128.mp3").Facts, damaged320).NewcomerBetter);
  // Tags decide last.
  CopyFacts tagged = Copy("cbr128.mp3").Facts;
  // Tags are the only difference, 6 filled against 0, so they decide the ranking even though they
  // come last.
  tagged.TagsFilled = 6;
  const RankVerdict byTags = RankCopies(Copy("cbr128.mp3").Facts, tagged);
  EXPECT_TRUE(byTags.NewcomerBetter);
  EXPECT_EQ(byTags.Reason.toStdString(), "kept the MP3 128 kbit/s: more tags filled (6 of 6) over the other (0 of 6)");
}

// MayMatch is asked in both directions, and each pair must give the same answer either way.
TEST(SongNamesTest, NamesProposeSpellingsOfOneSongOnly) {
  const struct {
    const char* artistA;
    const char* titleA;
    const char* artistB;
    const char* titleB;
    bool proposed;
  } cases[] = {
      {"The Beatles", "Let It Be", "beatles", "LET IT BE (Remastered 2009)", true},
      {"Sigur R\u00f3s", "Hopp\u00edpolla", "Sigur Ros", "Hoppipolla", true},
      {"Artist", "Don't Stop Me Now", "Artist", "Dont Stop Me Now", true},
      {"Artist", "Song & Dance feat. Someone", "Other", "Song and Dance", true},
      {"Artist", "Yesterday", "Artist", "Yesterdya", true},       // a slip in a longer name
      {"Let It Be", "The Beatles", "Beatles", "Let It Be", true}, // read backwards
      {"Artist", "", "Artist", "Anything", true},                 // no title: any song
      {"Artist", "Song 12", "Artist", "Song 13", false},          // the digits differ
      {"Artist", "Intro", "Artist", "Outro", false},
      {"Artist", "Piece", "Artist", "Other", false},
  };
  for (const auto& c : cases) {
    // Fold is applied to artist and title before the names are compared. It lowercases, drops a
    // leading "the", strips accents and removes bracketed parts, as the last two checks show.
    const SongNames a{SongNames::Fold(QString::fromUtf8(c.artistA)), SongNames::Fold(QString::fromUtf8(c.titleA))};
    const SongNames b{SongNames::Fold(QString::fromUtf8(c.artistB)), SongNames::Fold(QString::fromUtf8(c.titleB))};
    EXPECT_EQ(a.MayMatch(b), c.proposed) << c.titleA << " / " << c.titleB;
    EXPECT_EQ(b.MayMatch(a), c.proposed) << c.titleB << " / " << c.titleA;
  }
  EXPECT_EQ(SongNames::Fold(QStringLiteral("The Beatles")), "beatles");
  EXPECT_EQ(SongNames::Fold(QStringLiteral("Caf\u00e9 [Live] (Edit)")), "cafe");
}

} // namespace
