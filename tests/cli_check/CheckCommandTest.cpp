#include "cli/Commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

using testing::HasSubstr;

namespace {

QString Fixture(const char* name) {
  return QString::fromUtf8(SORVANTO_FIXTURES) + QStringLiteral("/mpeg/") + QString::fromUtf8(name);
}

struct CommandRun {
  int exitCode;
  std::string out;
  std::string err;
};

CommandRun Check(const QStringList& args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = RunCheckCommand(args);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  return {code, out, err};
}

TEST(CheckCommand, SoundFilesExitZeroWithTheFullReport) {
  const QString crc = Fixture("crc.mp3");
  const CommandRun run = Check({Fixture("cbr128_plain.mp3"), crc, Fixture("mpeg2_22k.mp3")});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_THAT(run.out, HasSubstr("\nTesting " + crc.toStdString() +
                                 "...\n128kbit, 44100hz, Joint Stereo, Crc: Yes\nFrames: 40\n-- Crc Ok --\n"));
  EXPECT_THAT(run.out, HasSubstr("-- Ok --"));
  EXPECT_EQ(run.err, "");
}

TEST(CheckCommand, DamagedAndUnreadableFiles) {
  CommandRun run = Check({Fixture("cbr128_plain.mp3"), Fixture("stray2.mp3")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.out, HasSubstr("Invalid bytes at end: 2\nFrames: 40\nErrors: 1 (0.01%)\n-- NOT OK --\n"));

  // A file that cannot be opened or read fails like a damaged one (2 is kept
  // for bad usage); the files after it are still checked.
  run = Check({Fixture("no-such-file.mp3"), Fixture("cbr128_plain.mp3")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.err, HasSubstr("no-such-file.mp3"));
  EXPECT_THAT(run.out, HasSubstr("-- Ok --"));

  run = Check({QDir::tempPath()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.err, HasSubstr("sorvanto check: "));
}

// A FLAC file is decoded whole: what was found, by frame number and byte
// offset, and the damaged share; a wrong stored MD5 is damage too.
TEST(CheckCommand, FlacFilesAreDecodedAndTheirDamageNamed) {
  const auto flac = [](const char* name) {
    return QString::fromUtf8(SORVANTO_FIXTURES) + QStringLiteral("/flac/") + QString::fromUtf8(name);
  };
  CommandRun run = Check({flac("tagged.flac")});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("FLAC stream: 44100 Hz, 2 channels, 16 bits, 46080 samples; audio bytes "));
  EXPECT_THAT(run.out, HasSubstr("40 frames, 0 damaged, 0 damaged stretches; damaged bytes 0 of "));

  run = Check({flac("tagged.flac"), flac("damaged.flac")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.out, HasSubstr("Frame 22 (from sample 24192) at bytes 31381 to 32537: "));
  EXPECT_THAT(run.out, HasSubstr(": frame CRC-16 mismatch"));
  EXPECT_THAT(run.out, HasSubstr("40 frames, 1 damaged, 1 damaged stretches; damaged bytes 1156 of 46628 (2.47%)."));

  run = Check({flac("md5wrong.flac")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.out,
              HasSubstr("The decoded audio's MD5 differs from STREAMINFO's, though every frame's CRC-16 holds."));
  EXPECT_THAT(run.out, HasSubstr("damaged bytes 0 of "));
}

QString OggFixture(const char* folder, const char* name) {
  return QString::fromUtf8(SORVANTO_FIXTURES) + u'/' + QString::fromUtf8(folder) + u'/' + QString::fromUtf8(name);
}

// Ogg Vorbis and Opus files are walked page by page: what is damaged, on which
// page and at which byte, and the share of the audio bytes. The pages and bytes
// are those the fixtures' make script edited (tests/fixtures/opus/README.md).
TEST(CheckCommand, OggFilesPageByPage) {
  struct Row {
    const char* folder;
    const char* name;
    int exitCode;
    const char* report; // the lines behind "Testing <file>..."
  };
  const Row rows[] = {
      {"opus", "tagged.opus", 0, "Ogg Opus, 44100hz, 2 channels\nAudio pages: 11\n-- Ok --\n"},
      {"ogg", "tagged.ogg", 0, "Ogg Vorbis, 44100hz, 2 channels\nAudio pages: 1\n-- Ok --\n"},
      // The fourth page (number 3) at byte 2967, 1356 bytes; the audio pages
      // begin at byte 1353 of the 15,595.
      {"opus", "flipped.opus", 1,
       "Ogg Opus, 44100hz, 2 channels\nPage 3 at byte 2967: checksum does not hold (1356 bytes)\nAudio pages: 11\n"
       "Errors: 1356 of 14242 audio bytes (9.52%)\n-- NOT OK --\n"},
      // Without that page: page 4 (1365 bytes) follows page 2.
      {"opus", "gap.opus", 1,
       "Ogg Opus, 44100hz, 2 channels\nPage 4 at byte 2967: page 3 is missing before it (1365 bytes)\nAudio pages: 10\n"
       "Errors: 1365 of 12886 audio bytes (10.59%)\n-- NOT OK --\n"},
      // The last page (number 12, 407 bytes at byte 15188) lost its last 100.
      {"opus", "cut-short.opus", 1,
       "Ogg Opus, 44100hz, 2 channels\nPage 12 at byte 15188: the file ends inside the page (307 bytes)\n"
       "Audio pages: 10\nErrors: 307 of 14142 audio bytes (2.17%)\n-- NOT OK --\n"},
      // FLAC in Ogg: the pages, then libFLAC's decode (tests/fixtures/oggflac/README.md):
      // the page libogg drops leaves a jump of 16,384 samples and a wrong MD5.
      {"oggflac", "in-ogg.ogg", 0,
       "Ogg FLAC, 22050hz, 1 channel\nAudio pages: 1\nOgg FLAC stream: 22050 Hz, 1 channels, 16 bits, 11025 "
       "samples; audio pages 3344 bytes.\n3 frames, 0 damaged, 0 damaged stretches; damaged samples 0 of 11025 "
       "(0.00%).\n-- Ok --\n"},
      {"oggflac", "flipped.oga", 1,
       "Ogg FLAC, 44100hz, 2 channels\nPage 6 at byte 14077: checksum does not hold (5204 bytes)\nAudio pages: 3\n"
       "Ogg FLAC stream: 44100 Hz, 2 channels, 16 bits, 44100 samples; audio pages 14032 bytes.\n"
       "Samples 16384 to 32767 missing before frame 9 (4 frames).\nThe decoded audio's MD5 differs from "
       "STREAMINFO's.\n11 frames, 4 damaged, 1 damaged stretches; damaged samples 16384 of 44100 (37.15%).\n"
       "Errors: 5204 of 14032 audio bytes (37.09%)\n-- NOT OK --\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString file = OggFixture(row.folder, row.name);
    const CommandRun run = Check({file});
    EXPECT_EQ(run.exitCode, row.exitCode);
    EXPECT_EQ(run.out, "Testing " + file.toStdString() + "...\n" + row.report);
    EXPECT_EQ(run.err, "");
  }
}

// Content that is no Ogg stream under an .opus name is reported as such.
TEST(CheckCommand, NoOggStreamUnderAnOggName) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("song.opus"));
  ASSERT_TRUE(QFile::copy(Fixture("cbr128.mp3"), file));
  const CommandRun run = Check({file});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "Testing " + file.toStdString() +
                         "...\nNo Ogg Vorbis or Opus stream (no Ogg Vorbis stream)\n-- NOT OK --\n");
}

TEST(CheckCommand, Usage) {
  CommandRun run = Check({QStringLiteral("--help")});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_THAT(run.out, HasSubstr("Usage: sorvanto check FILE..."));
  run = Check({});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_THAT(run.err, HasSubstr("Usage: sorvanto check FILE..."));
  run = Check({QStringLiteral("--bogus"), Fixture("crc.mp3")});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_THAT(run.err, HasSubstr("unknown option \"--bogus\""));
  // After "--" a name that looks like an option is a file name (here one that
  // does not exist: a file failed, not the usage).
  run = Check({QStringLiteral("--"), QStringLiteral("--help")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.err, HasSubstr("--help"));
}

} // namespace
