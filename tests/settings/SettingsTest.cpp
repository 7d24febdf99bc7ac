/*
 * Tests how the settings are loaded, saved, converted and validated against an INI file in a
 * temporary home. Settings holds each value as text, plus the switches. LoadSettings reads the
 * store, fills in defaults and creates the processed folder, while ReadSettings only reads.
 * CheckedSettings::From and ReadCheckedSettings turn the texts into converted values or a refusal
 * message, ApplyOverrides lays NAME=VALUE items on top, and ValidateForOk applies the checks of
 * "Ok". The fixture pins the default locale because decimal conversion follows it.
 */
#include "settings/CheckedSettings.h"
#include "settings/Settings.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QSettings>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Each test gets a home and a settings folder of its own.
class SettingsStore : public ::testing::Test {
protected:
  void SetUp() override {
    // Fails the test early if the temporary home could not be made, since every expected path is
    // built from it.
    ASSERT_TRUE(m_home.IsValid());
    // Decimal texts convert through the default locale, so it is pinned to US English here.
    // TearDown resets it to C so that no test leaks its locale into the next.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  void TearDown() override { QLocale::setDefault(QLocale::c()); }

  // The temporary home's root as a QString; default folders and test folders are expected below
  // it.
  QString Home() const { return QString::fromStdString(m_home.Root().native()); }
  // Writes one key straight to the INI file, bypassing Settings. The QSettings object is destroyed
  // at the end of the call, which flushes the value before the test reads it.
  void Store(const QString& name, const QString& value) {
    QSettings store(SettingsFilePath(), QSettings::IniFormat);
    store.setValue(name, value);
  }

private:
  TempHome m_home;
};

TEST_F(SettingsStore, FirstRunTakesTheDefaults) {
  // A value set before LoadSettings is overwritten by the default, so loading does not keep what
  // the object already held.
  Settings s;
  s.CheckDir = QStringLiteral("garbage");
  s.LoadSettings();
  // The default folder texts end in a slash, and the processed folder is created on disk.
  EXPECT_EQ(s.CheckDir, Home() + QStringLiteral("/Music/Incoming/"));
  EXPECT_EQ(s.ProcessedDir, Home() + QStringLiteral("/Music/Processed/"));
  EXPECT_TRUE(fs::is_directory((Home() + QStringLiteral("/Music/Processed")).toStdString()));
  EXPECT_TRUE(s.DontDelete);
  EXPECT_TRUE(s.Check4Errors);
  EXPECT_FALSE(s.ForceFilenameRecogn || s.MoveRestFiles || s.IgnoreArtistBuildFromTitle || s.FixID3Data ||
               s.CreateUndoFile);
  EXPECT_EQ(s.MinFrequence, QStringLiteral("44100"));
  EXPECT_EQ(s.MinKBps, QStringLiteral("96"));
  EXPECT_EQ(s.FileNaming, QStringLiteral("%ARTIST% - %TITLE%"));
  EXPECT_EQ(s.UnknownArtist, QStringLiteral("Unknown"));
  EXPECT_EQ(s.CustUnknown, QStringLiteral("Unknown"));
  // The default error threshold 200 is a 2 per cent limit scaled by 100, the same scaling the
  // threshold table below shows.
  EXPECT_EQ(CheckedSettings::From(s, nullptr)->ErrorThreshold, 200);
}

TEST_F(SettingsStore, OnlyTheTotalsStoredStillCountsAsFirstRun) {
  // A store that holds only a running total still counts as first run, so the first-run switches
  // DontDelete and Check4Errors come on.
  Store(QStringLiteral("FilesProcessed"), QStringLiteral("3"));
  Settings s;
  s.LoadSettings();
  EXPECT_TRUE(s.DontDelete);
  EXPECT_TRUE(s.Check4Errors);
}

TEST_F(SettingsStore, ReadingCreatesNoFolder) {
  Store(QStringLiteral("ProcessedDir"), Home() + QStringLiteral("/Out"));
  Settings s;
  s.ReadSettings();
  // ReadSettings adds the trailing slash but leaves the disk alone; only the later LoadSettings
  // creates the folder.
  EXPECT_EQ(s.ProcessedDir, Home() + QStringLiteral("/Out/"));
  EXPECT_FALSE(fs::exists((Home() + QStringLiteral("/Out")).toStdString()));
  s.LoadSettings();
  EXPECT_TRUE(fs::is_directory((Home() + QStringLiteral("/Out")).toStdString()));
}

TEST_F(SettingsStore, APresentKeyTurnsMissingSwitchesOff) {
  Store(QStringLiteral("CheckDir"), Home() + QStringLiteral("/In"));
  // Once any settings key is present, switches missing from the file read as off, not as their
  // first-run defaults. Text values behave differently: an empty MinKBps still takes 96, and a
  // missing ProcessedDir takes its default.
  Store(QStringLiteral("MinKBps"), QString());
  Settings s;
  s.LoadSettings();
  EXPECT_EQ(s.CheckDir, Home() + QStringLiteral("/In/"));
  EXPECT_EQ(s.ProcessedDir, Home() + QStringLiteral("/Music/Processed/"));
  EXPECT_EQ(s.MinKBps, QStringLiteral("96")); // empty takes the default
  EXPECT_FALSE(s.DontDelete || s.Check4Errors || s.ForceFilenameRecogn || s.MoveRestFiles ||
               s.IgnoreArtistBuildFromTitle || s.FixID3Data || s.CreateUndoFile);
}

TEST_F(SettingsStore, SaveAndLoadRoundTrip) {
  Settings s;
  s.LoadSettings();
  // The round trip uses Cyrillic, an accented letter, a comma, a semicolon, an equals sign and
  // quotes, all of which the INI store must keep intact.
  s.CheckDir = Home() + QStringLiteral("/Сплин, in/");
  s.ProcessedDir = Home() + QStringLiteral("/out;=x/");
  s.FileNaming = QStringLiteral("%TRACK% - %ARTIST%, \"%TITLE%\"");
  s.UnknownArtist = QStringLiteral("Beyoncé");
  s.MaxErrorsPercentage = QStringLiteral("2.5");
  s.DontDelete = false;
  s.CreateUndoFile = true;
  ASSERT_FALSE(s.SaveSettings().has_value());
  // Switches are stored as the texts 0 and 1.
  EXPECT_EQ(ReadSettingsString(QStringLiteral("DontDelete")), QStringLiteral("0"));
  EXPECT_EQ(ReadSettingsString(QStringLiteral("CreateUndoFile")), QStringLiteral("1"));

  Settings t;
  t.LoadSettings();
  // Compares every name in Settings::Names through Value, so a setting added later is covered
  // without touching this test.
  for (const QString& name : Settings::Names()) EXPECT_EQ(t.Value(name), s.Value(name)) << name.toStdString();
  // 2.5 per cent becomes the threshold 250.
  EXPECT_EQ(CheckedSettings::From(t, nullptr)->ErrorThreshold, 250);
}

TEST_F(SettingsStore, LibraryLayoutIsEmptyUntilSetAndKeepsItsSlashes) {
  Settings s;
  s.LoadSettings();
  EXPECT_EQ(s.LibraryLayout, QString());
  EXPECT_EQ(s.Value(QStringLiteral("LibraryLayout")), QString());
  // SetValue, SaveSettings and ApplyOverrides return an optional message that is empty on success,
  // hence ASSERT_FALSE. The slashes in the layout must survive the INI store and the checked form.
  ASSERT_FALSE(s.SetValue(QStringLiteral("LibraryLayout"), QStringLiteral("%ALBUMARTIST%/%ALBUM% (%YEAR%)")));
  ASSERT_FALSE(s.SaveSettings().has_value());
  Settings t;
  t.LoadSettings();
  EXPECT_EQ(t.LibraryLayout, QStringLiteral("%ALBUMARTIST%/%ALBUM% (%YEAR%)"));
  EXPECT_EQ(CheckedSettings::From(t, nullptr)->LibraryLayout, QStringLiteral("%ALBUMARTIST%/%ALBUM% (%YEAR%)"));
  // Emptied again, it stays empty: the default keeps the incoming folders.
  ASSERT_FALSE(ApplyOverrides(t, {QStringLiteral("LibraryLayout=")}));
  ASSERT_FALSE(t.SaveSettings().has_value());
  Settings u;
  u.LoadSettings();
  EXPECT_EQ(u.LibraryLayout, QString());
}

// The album wait: ten minutes until set; a whole number from 0 to a week,
// refused otherwise with a message naming the setting.
TEST_F(SettingsStore, AlbumWaitIsTenMinutesUntilSetAndAWholeNumberOfMinutes) {
  Settings s;
  s.LoadSettings();
  // Value reports the default as text before anything is stored.
  EXPECT_EQ(s.Value(QStringLiteral("AlbumWaitMinutes")), QStringLiteral("10"));
  EXPECT_EQ(CheckedSettings::From(s, nullptr)->AlbumWaitMinutes, 10);
  const struct {
    const char* text;
    std::optional<qint32> minutes;
  } rows[] = {{"0", 0},
              {" 25 ", 25},
              {"10080", 10080},
              {"10081", std::nullopt},
              {"-1", std::nullopt},
              {"ten", std::nullopt},
              {"1.5", std::nullopt}};
  // Each text is applied as an override and then converted. Surrounding spaces are trimmed.
  // Anything but a whole number from 0 to 10080, the minutes in a week (7 * 24 * 60), is refused
  // with a non-empty message.
  for (const auto& row : rows) {
    ASSERT_FALSE(ApplyOverrides(s, {QStringLiteral("AlbumWaitMinutes=") + QLatin1String(row.text)}));
    QString refusal;
    const auto checked = CheckedSettings::From(s, &refusal);
    ASSERT_EQ(checked.has_value(), row.minutes.has_value()) << row.text;
    if (checked) {
      EXPECT_EQ(checked->AlbumWaitMinutes, *row.minutes) << row.text;
    } else {
      EXPECT_FALSE(refusal.isEmpty()) << row.text;
    }
  }
  // Set, saved and reloaded, the stored 3 comes back as 3 minutes.
  ASSERT_FALSE(s.SetValue(QStringLiteral("AlbumWaitMinutes"), QStringLiteral("3")));
  ASSERT_FALSE(s.SaveSettings().has_value());
  Settings t;
  t.LoadSettings();
  EXPECT_EQ(CheckedSettings::From(t, nullptr)->AlbumWaitMinutes, 3);
}

// Duplicates: "keep" until set; one of three words, refused otherwise with a
// message naming the setting; stored as typed, read back as its policy.
TEST_F(SettingsStore, DuplicatesIsKeepUntilSetAndOneOfThreeWords) {
  Settings s;
  s.LoadSettings();
  EXPECT_EQ(s.Value(QStringLiteral("Duplicates")), QStringLiteral("keep"));
  EXPECT_EQ(CheckedSettings::From(s, nullptr)->Duplicates, DuplicatePolicy::KeepBoth);
  const struct {
    const char* text;
    std::optional<DuplicatePolicy> policy;
  } rows[] = {{"keep", DuplicatePolicy::KeepBoth},
              {"better", DuplicatePolicy::KeepBetter},
              {" Ask ", DuplicatePolicy::Ask},
              {"both", std::nullopt},
              {"", std::nullopt}};
  for (const auto& row : rows) {
    // " Ask " is accepted as Ask, so surrounding spaces and the capital letter are both ignored.
    // The refusal quotes the trimmed text, so "" is quoted as empty.
    ASSERT_FALSE(ApplyOverrides(s, {QStringLiteral("Duplicates=") + QLatin1String(row.text)}));
    QString refusal;
    const auto checked = CheckedSettings::From(s, &refusal);
    ASSERT_EQ(checked.has_value(), row.policy.has_value()) << row.text;
    if (checked) {
      EXPECT_EQ(checked->Duplicates, *row.policy) << row.text;
    } else {
      EXPECT_EQ(
          refusal,
          QStringLiteral("Duplicates takes keep, better or ask, not \"%1\"").arg(QLatin1String(row.text).trimmed()));
    }
  }
  ASSERT_FALSE(s.SetValue(QStringLiteral("Duplicates"), QStringLiteral("better")));
  ASSERT_FALSE(s.SaveSettings().has_value());
  // The file keeps the word as typed, "better", and only the checked form turns it into a policy.
  EXPECT_EQ(ReadSettingsString(QStringLiteral("Duplicates")), QStringLiteral("better"));
  Settings t;
  t.LoadSettings();
  EXPECT_EQ(CheckedSettings::From(t, nullptr)->Duplicates, DuplicatePolicy::KeepBetter);
}

TEST_F(SettingsStore, ASavedValueLeavesTheTotalsAlone) {
  // Saving rewrites the settings keys but leaves a running total such as MBProcessed exactly as it
  // was.
  WriteSettingsString(QStringLiteral("MBProcessed"), QStringLiteral("42"));
  Settings s;
  s.LoadSettings();
  ASSERT_FALSE(s.SaveSettings().has_value());
  EXPECT_EQ(ReadSettingsString(QStringLiteral("MBProcessed")), QStringLiteral("42"));
}

TEST_F(SettingsStore, AFailedConversionWritesNothing) {
  Settings s;
  s.LoadSettings();
  s.MaxErrorsPercentage = QStringLiteral("lots");
  s.MinKBps = QStringLiteral("128");
  // Every value is converted before anything is written. The bad percentage refuses the whole
  // save, so the valid MinKBps change is not stored either and no settings file appears.
  const auto error = s.SaveSettings();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, QStringLiteral("'lots' is not a valid floating point value"));
  EXPECT_FALSE(QFile::exists(SettingsFilePath()));
}

struct ThresholdCase {
  const char* locale;
  const char* text;
  std::optional<qint32> expected;
};

TEST_F(SettingsStore, ErrorThresholdInTheUsersNumberFormat) {
  // The threshold is the percentage times 100, rounded to a whole number: 0.005 gives 1 and 0.004
  // gives 0, and values of 1000 or more are refused. The decimal separator must be the one of the
  // default locale, so "1,5" fails in en_US and "0.5" fails in de_DE. Exponent notation such as
  // 1e2 is accepted.
  const ThresholdCase cases[] = {
      {"en_US", "2", 200},   {"en_US", "2.5", 250}, {"en_US", "0.5", 50},    {"en_US", "999.9", 99990},
      {"en_US", "1000", {}}, {"en_US", "abc", {}},  {"en_US", "", {}},       {"en_US", "0.005", 1},
      {"en_US", "0.004", 0}, {"en_US", "1,5", {}},  {"de_DE", "0,5", 50},    {"de_DE", "2,5", 250},
      {"de_DE", "0.5", {}},  {"en_US", " 3 ", 300}, {"en_US", "1e2", 10000},
  };
  for (const auto& c : cases) {
    // Each case sets its own default locale; TearDown restores C afterwards.
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    QString error;
    EXPECT_EQ(ConvertErrorThreshold(QString::fromLatin1(c.text), &error), c.expected)
        << c.locale << " \"" << c.text << "\"";
    // A refused text must come with a message; an accepted one is not checked for an empty
    // message.
    if (!c.expected) {
      EXPECT_FALSE(error.isEmpty());
    }
  }
}

TEST_F(SettingsStore, WholeNumbersForTheTwoMinimums) {
  // Only an optional sign and decimal digits, with surrounding spaces, pass within the qint32
  // range, and negatives such as -1 pass here. Decimals, exponents, hex, a sign with a space after
  // it, trailing letters and 2147483648 are refused with the integer message, which quotes the
  // untrimmed text.
  const std::pair<const char*, std::optional<qint32>> cases[] = {
      {"44100", 44100},   {"96", 96},
      {" 128 ", 128},     {"+5", 5},
      {"-1", -1},         {"0", 0},
      {"abc", {}},        {"", {}},
      {"96.5", {}},       {"1e3", {}},
      {"12a", {}},        {"- 5", {}},
      {"0x10", {}},       {"2147483647", 2147483647},
      {"2147483648", {}},
  };
  for (const auto& [text, expected] : cases) {
    QString error;
    EXPECT_EQ(ConvertWholeNumber(QString::fromLatin1(text), &error), expected) << '"' << text << '"';
    if (!expected) {
      EXPECT_EQ(error, QStringLiteral("'%1' is not a valid integer value").arg(QLatin1String(text)));
    }
  }
}

// "Ok" (and `sorvanto settings`) refuse a minimum that can never convert, with
// the conversion message, and nothing is stored; a settings file that already
// holds one still loads, and the error comes when a file is judged.
TEST_F(SettingsStore, OkRefusesMinimumsThatAreNotWholeNumbers) {
  for (const char* name : {"MinFrequence", "MinKBps"}) {
    Settings s;
    s.CheckDir = Home() + QStringLiteral("/in");
    s.ProcessedDir = Home() + QStringLiteral("/out");
    // SetValue accepts any text for a minimum; only ValidateForOk refuses it, with the conversion
    // message.
    ASSERT_FALSE(s.SetValue(QLatin1String(name), QStringLiteral("abc")).has_value());
    EXPECT_EQ(ValidateForOk(s), QStringLiteral("'abc' is not a valid integer value")) << name;
  }
  // Validation writes nothing, so after both rounds no settings file exists yet.
  EXPECT_FALSE(QFile::exists(SettingsFilePath()));
  Store(QStringLiteral("MinKBps"), QStringLiteral("abc"));
  Settings loaded;
  loaded.ReadSettings();
  // A bad minimum already in the store still reads back as plain text; the refusal comes when a
  // file is judged.
  EXPECT_EQ(loaded.MinKBps, QStringLiteral("abc"));
}

TEST_F(SettingsStore, OkRefusesEqualAndNestedFolders) {
  fs::create_directories((Home() + QStringLiteral("/m/in/deeper")).toStdString());
  fs::create_directory_symlink((Home() + QStringLiteral("/m/in")).toStdString(),
                               (Home() + QStringLiteral("/m/alias")).toStdString());
  // The refused pairs show how folders are compared: "/m/Music" and "/m/music" count as the same,
  // trailing slashes are ignored, a processed folder not yet made is still caught inside incoming,
  // and symlinks and ".." segments are resolved.
  const std::pair<QString, QString> refused[] = {
      {QStringLiteral("/m/Music"), QStringLiteral("/m/music/")},
      {QStringLiteral("/m/in"), QStringLiteral("/m/in/deeper")},
      {QStringLiteral("/m/in/"), QStringLiteral("/m/in/not-yet/made")},
      {QStringLiteral("/m/in"), QStringLiteral("/m/alias/")},
      {QStringLiteral("/m/alias"), QStringLiteral("/m/in/x")},
      {QStringLiteral("/m/in"), QStringLiteral("/m/in/../in/y")},
  };
  for (const auto& [in, out] : refused) {
    Settings s;
    s.CheckDir = Home() + in;
    s.ProcessedDir = Home() + out;
    EXPECT_EQ(ValidateForOk(s), kSameDirectoriesMessage) << in.toStdString() << " " << out.toStdString();
  }
  // Incoming inside processed is accepted, and a name that merely shares a prefix, such as "inner"
  // beside "in", is not counted as nested.
  const std::pair<QString, QString> accepted[] = {
      {QStringLiteral("/m/Music"), QStringLiteral("/m/Music2")},
      {QStringLiteral("/m/in/deeper"), QStringLiteral("/m/in")}, // incoming inside processed: no loop
      {QStringLiteral("/m/in"), QStringLiteral("/m/inner")},
  };
  for (const auto& [in, out] : accepted) {
    Settings s;
    s.CheckDir = Home() + in;
    s.ProcessedDir = Home() + out;
    EXPECT_EQ(ValidateForOk(s), std::nullopt) << in.toStdString() << " " << out.toStdString();
    // ValidateForOk also appends the trailing slash to both folders of the Settings it is given.
    EXPECT_EQ(s.CheckDir, Home() + in + QStringLiteral("/"));
    EXPECT_EQ(s.ProcessedDir, Home() + out + QStringLiteral("/"));
  }
  // The message separates its lines with carriage returns.
  EXPECT_EQ(kSameDirectoriesMessage,
            QStringLiteral("Input and Output directory are the same!\rThis is not possible and will result in a "
                           "loop!\rPlease change!"));
}

// Notifications came after the rest: a settings file from before it leaves it
// on, and only a stored "0" turns it off, in the stored and the checked form.
TEST_F(SettingsStore, NotificationsStayOnUnlessStoredOff) {
  struct Row {
    const char* stored; // nullptr: not in the file
    bool on;
  };
  // Each round stores both folders and removes Notifications before storing the row's text, so no
  // round inherits another's value. An empty stored text counts as on, and so does a missing one.
  for (const Row& row : {Row{nullptr, true}, Row{"", true}, Row{"1", true}, Row{"0", false}}) {
    Store(QStringLiteral("CheckDir"), Home() + QStringLiteral("/in"));
    Store(QStringLiteral("ProcessedDir"), Home() + QStringLiteral("/out"));
    QSettings(SettingsFilePath(), QSettings::IniFormat).remove(QStringLiteral("Notifications"));
    if (row.stored) Store(QStringLiteral("Notifications"), QLatin1String(row.stored));
    Settings s;
    s.ReadSettings();
    EXPECT_EQ(s.Notifications, row.on) << (row.stored ? row.stored : "absent");
    // Value reports the switch as 1 or 0 whatever form it was stored in.
    EXPECT_EQ(s.Value(QStringLiteral("Notifications")), row.on ? QStringLiteral("1") : QStringLiteral("0"));
    EXPECT_EQ(CheckedSettings::From(s, nullptr)->Notifications, row.on);
  }
  Settings s;
  // A fresh, unloaded Settings can still set the switch off and save it as 0.
  EXPECT_FALSE(s.SetValue(QStringLiteral("Notifications"), QStringLiteral("0")).has_value());
  ASSERT_FALSE(s.SaveSettings().has_value());
  EXPECT_EQ(ReadSettingsString(QStringLiteral("Notifications")), QStringLiteral("0"));
}

TEST_F(SettingsStore, SwitchesTakeOnlyOneOrZero) {
  Settings s;
  // Only the texts 1 and 0 are taken. "yes" and an unknown name both return a message from
  // SetValue.
  EXPECT_FALSE(s.SetValue(QStringLiteral("MoveRestFiles"), QStringLiteral("1")).has_value());
  EXPECT_TRUE(s.MoveRestFiles);
  EXPECT_TRUE(s.SetValue(QStringLiteral("MoveRestFiles"), QStringLiteral("yes")).has_value());
  EXPECT_TRUE(s.SetValue(QStringLiteral("NoSuchThing"), QStringLiteral("1")).has_value());
}

// The form the watch and the analysis use: every number converted once, the
// folders as paths with their trailing "/", the limits' texts kept for the log.
TEST_F(SettingsStore, TheCheckedFormHoldsEveryValueConverted) {
  Store(QStringLiteral("CheckDir"), Home() + QStringLiteral("/in"));
  Store(QStringLiteral("ProcessedDir"), Home() + QStringLiteral("/out"));
  Store(QStringLiteral("MinFrequence"), QStringLiteral(" 32000"));
  Store(QStringLiteral("MinKBps"), QStringLiteral("+128"));
  Store(QStringLiteral("MaxErrorsPercentage"), QStringLiteral("0.125"));
  Store(QStringLiteral("MoveRestFiles"), QStringLiteral("1"));
  Store(QStringLiteral("UnknownArtist"), QStringLiteral("Nobody"));
  QString error;
  // ReadCheckedSettings reads the store, applies the given overrides, here none, and converts; on
  // failure it returns no value and fills error.
  const std::optional<CheckedSettings> c = ReadCheckedSettings({}, &error);
  ASSERT_TRUE(c) << error.toStdString();
  EXPECT_EQ(c->CheckDir, fs::path((Home() + QStringLiteral("/in/")).toStdString()));
  EXPECT_EQ(c->ProcessedDir, fs::path((Home() + QStringLiteral("/out/")).toStdString()));
  // The limit keeps the stored text as it was, with the leading space and the plus sign, next to
  // the converted number.
  EXPECT_EQ(c->MinFrequence, (QualityLimit{32000, QStringLiteral(" 32000")}));
  EXPECT_EQ(c->MinKBps, (QualityLimit{128, QStringLiteral("+128")}));
  EXPECT_EQ(c->ErrorThreshold, 13); // 12.5 hundredths, rounded away from zero
  EXPECT_TRUE(c->MoveRestFiles);
  // DontDelete is off because keys are stored, so the first-run defaults do not apply.
  EXPECT_FALSE(c->DontDelete);
  EXPECT_EQ(c->UnknownArtist, QStringLiteral("Nobody"));
  // Reading for a run makes no folder: the watch makes it, the analysis never.
  EXPECT_FALSE(fs::exists((Home() + QStringLiteral("/out")).toStdString()));
}

// A stored text that "Ok" would refuse (written by hand, or before "Ok" checked
// it) refuses the whole run at its start, with the message "Ok" gives.
TEST_F(SettingsStore, BadStoredTextsRefuseTheRunWithTheMessageOfOk) {
  const struct {
    const char* name;
    const char* value;
    QString message;
  } cases[] = {
      {"MinKBps", "abc", QStringLiteral("'abc' is not a valid integer value")},
      {"MinFrequence", "44.1", QStringLiteral("'44.1' is not a valid integer value")},
      {"MaxErrorsPercentage", "lots", QStringLiteral("'lots' is not a valid floating point value")},
      {"ProcessedDir", "/srv/in/out", kSameDirectoriesMessage},
  };
  // Each round clears the store, so only CheckDir and the one bad key are present. "/srv/in/out"
  // lies inside "/srv/in" and therefore gives the same-folders message.
  for (const auto& c : cases) {
    QSettings(SettingsFilePath(), QSettings::IniFormat).clear();
    Store(QStringLiteral("CheckDir"), QStringLiteral("/srv/in"));
    Store(QLatin1String(c.name), QLatin1String(c.value));
    QString error;
    EXPECT_FALSE(ReadCheckedSettings({}, &error)) << c.name;
    EXPECT_EQ(error, c.message) << c.name;
    // An override that mends the text lets the run start.
    const QString mended =
        QLatin1String(c.name) + QLatin1Char('=') +
        (QLatin1String(c.name) == QLatin1String("ProcessedDir") ? QStringLiteral("/srv/out") : QStringLiteral("2"));
    // Mending the bad text with an override of 2, or "/srv/out" for the folder, lets the run
    // start. This shows that overrides apply before the checks.
    EXPECT_TRUE(ReadCheckedSettings({mended}, &error)) << c.name << ": " << error.toStdString();
  }
}

// Overrides apply in order on top of the stored settings, before any check.
TEST_F(SettingsStore, OverridesApplyOnTopOfTheStoredSettings) {
  Store(QStringLiteral("CheckDir"), QStringLiteral("/srv/in"));
  Store(QStringLiteral("ProcessedDir"), QStringLiteral("/srv/out"));
  QString error;
  // A later override of the same name wins, so MinKBps ends at 80. Each item is split at its first
  // '=', so FileNaming keeps "a=b".
  const auto c = ReadCheckedSettings({QStringLiteral("ProcessedDir=/srv/other"), QStringLiteral("MinKBps=64"),
                                      QStringLiteral("MinKBps=80"), QStringLiteral("FileNaming=a=b")},
                                     &error);
  ASSERT_TRUE(c) << error.toStdString();
  EXPECT_EQ(c->ProcessedDir, fs::path("/srv/other/"));
  EXPECT_EQ(c->MinKBps.Value, 80);
  EXPECT_EQ(c->FileNaming, QStringLiteral("a=b"));
  // Reading for a run creates no folder, even for a processed folder given by override.
  EXPECT_FALSE(fs::exists("/srv/other"));
}

// The one parser of NAME=VALUE that `watch --set`, `analyse --set` and
// `settings` share: each malformed item, and where it stops.
TEST_F(SettingsStore, OverrideErrors) {
  const struct {
    QStringList items;
    QString message;
  } cases[] = {
      {{QStringLiteral("MinKBps")}, QStringLiteral("expected NAME=VALUE, got \"MinKBps\"")},
      {{QStringLiteral("=96")}, QStringLiteral("expected NAME=VALUE, got \"=96\"")},
      {{QString()}, QStringLiteral("expected NAME=VALUE, got \"\"")},
      {{QStringLiteral("Nonsense=1")}, QStringLiteral("unknown setting \"Nonsense\"")},
      {{QStringLiteral("minkbps=96")}, QStringLiteral("unknown setting \"minkbps\"")},
      {{QStringLiteral("Check4Errors=maybe")}, QStringLiteral("Check4Errors takes 1 (on) or 0 (off), not \"maybe\"")},
      {{QStringLiteral("DontDelete=")}, QStringLiteral("DontDelete takes 1 (on) or 0 (off), not \"\"")},
      {{QStringLiteral("MoveRestFiles=1"), QStringLiteral("x")}, QStringLiteral("expected NAME=VALUE, got \"x\"")},
  };
  // Names are matched with their case, and switch texts other than 1 or 0 are refused. The last
  // case applies a good item first and then stops at the malformed one. ReadCheckedSettings
  // reports the same message as ApplyOverrides for each case.
  for (const auto& c : cases) {
    Settings s;
    EXPECT_EQ(ApplyOverrides(s, c.items), std::optional<QString>(c.message)) << c.items.join(u' ').toStdString();
    QString error;
    EXPECT_FALSE(ReadCheckedSettings(c.items, &error));
    EXPECT_EQ(error, c.message);
  }
  // Values are not checked here: that is for the checks of "Ok", afterwards.
  Settings s;
  // A non-numeric MinKBps is accepted as text, and the item after it still applies.
  EXPECT_FALSE(ApplyOverrides(s, {QStringLiteral("MinKBps=abc"), QStringLiteral("MoveRestFiles=1")}));
  EXPECT_EQ(s.MinKBps, QStringLiteral("abc"));
  EXPECT_TRUE(s.MoveRestFiles);
}

} // namespace

int main(int argc, char** argv) {
  // The Qt application object is created before gtest takes its flags and lives for the whole run,
  // so every test has one to use.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
