#include "cli/Commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QStringList>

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
