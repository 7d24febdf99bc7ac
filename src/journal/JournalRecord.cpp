/*
 * Turns a JournalRecord into one JSON line, and one line back into a JournalRecord. Render builds
 * the text by hand through JsonLine, choosing fields by the record's Kind and, for a "begin"
 * record, by its Action. Parse reads the line with QJsonDocument and rejects it, with a reason,
 * when op, run, n or a field the action needs is missing. Both sides must agree on two encodings:
 * a name goes as a string when its bytes are UTF-8 and as base64 under key + "_b64" otherwise, and
 * an identity goes as a four-number array. The FileIdentity stat helpers, the action names and the
 * UTC time text live here too.
 */
#include "journal/JournalRecord.h"

#include "platform/PathText.h"
#include "platform/TextBytes.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <array>
#include <cstdio>
#include <ctime>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// One table serves both ActionName and ActionFromName, so a new action needs a row here and a
// larger count. Its text is what the "act" field holds in every journal already written.
constexpr std::array<std::pair<JournalAction, std::string_view>, 8> kActionNames{{
    {JournalAction::Tag, "tag"},
    {JournalAction::Move, "move"},
    {JournalAction::DoubleId, "double-id"},
    {JournalAction::Deleted, "deleted"},
    {JournalAction::Trash, "trash"},
    {JournalAction::Folder, "folder"},
    {JournalAction::Script, "script"},
    {JournalAction::Mode, "mode"},
}};

// Render and Parse both go through this table, and UndoBegin is written as "undo". A Kind missing
// here is rendered as "?", which Parse rejects as an unknown op.
constexpr std::array<std::pair<JournalRecord::Op, std::string_view>, 8> kOpNames{{
    {JournalRecord::Op::Run, "run"},
    {JournalRecord::Op::Begin, "begin"},
    {JournalRecord::Op::Done, "done"},
    {JournalRecord::Op::Failed, "failed"},
    {JournalRecord::Op::UndoBegin, "undo"},
    {JournalRecord::Op::Undone, "undone"},
    {JournalRecord::Op::UndoSkipped, "undo-skipped"},
    {JournalRecord::Op::End, "end"},
}};

// A JSON object written field by field. Records are written for every file
// filed, so they are put together by hand rather than through a document.
class JsonLine {
public:
  JsonLine() {
    m_text.reserve(256);
    // The opening brace makes the size 1, which Key takes to mean no field has been written yet.
    m_text.push_back('{');
  }

  void String(std::string_view key, std::string_view value) {
    Key(key);
    Quoted(value);
  }
  void Number(std::string_view key, std::int64_t value) {
    Key(key);
    m_text += std::to_string(value);
  }
  void Unsigned(std::string_view key, std::uint64_t value) {
    Key(key);
    m_text += std::to_string(value);
  }
  void Bool(std::string_view key, bool value) {
    Key(key);
    m_text += value ? "true" : "false";
  }
  // A name: as a string when its bytes are UTF-8, else base64 under key + "_b64".
  void Path(std::string_view key, const fs::path& path) {
    const std::string& bytes = path.native();
    // Either way only one key is written. PathField looks for the plain key first and for key +
    // "_b64" after it, so a name holding the byte 0xff, which is not UTF-8, goes as "path_b64".
    if (IsValidUtf8(bytes)) {
      String(key, bytes);
      return;
    }
    const QByteArray encoded = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
    String(std::string(key) + "_b64", std::string_view(encoded.constData(), static_cast<std::size_t>(encoded.size())));
  }
  // A missing identity is written as null. For an inode of 2^63+5 the number written is
  // -9223372036854775803, and the cast on reading gives 2^63+5 again.
  void Identity(std::string_view key, const FileIdentity& id) {
    Key(key);
    if (!id.Exists()) {
      m_text += "null";
      return;
    }
    // [size, mtime, mtime_ns, ino]. The inode goes as a signed 64-bit number:
    // file systems with 64-bit file IDs (CIFS, some FUSE ones) give inodes past
    // 2^63, which a JSON reader takes as a double and rounds; read back, it is
    // cast to unsigned again.
    m_text += '[' + std::to_string(id.Size) + ',' + std::to_string(id.MtimeSec) + ',' + std::to_string(id.MtimeNsec) +
              ',' + std::to_string(static_cast<std::int64_t>(id.Inode)) + ']';
  }
  // The text is moved out, so a JsonLine can be finished only once. The newline ends the journal
  // line.
  std::string Finish() {
    m_text += "}\n";
    return std::move(m_text);
  }

private:
  void Key(std::string_view key) {
    if (m_text.size() > 1) m_text.push_back(',');
    Quoted(key);
    m_text.push_back(':');
  }
  // RFC 8259 section 7: the quotation mark, the reverse solidus and the control
  // characters are escaped; every other byte of valid UTF-8 stands for itself.
  void Quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    m_text.push_back('"');
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      switch (c) {
      case '"': m_text += "\\\""; break;
      case '\\': m_text += "\\\\"; break;
      case '\n': m_text += "\\n"; break;
      case '\r': m_text += "\\r"; break;
      case '\t': m_text += "\\t"; break;
      default:
        if (byte < 0x20) {
          m_text += "\\u00";
          m_text.push_back(kHex[byte >> 4]);
          m_text.push_back(kHex[byte & 15]);
        } else {
          m_text.push_back(c);
        }
      }
    }
    m_text.push_back('"');
  }

  std::string m_text;
};

std::string StringField(const QJsonObject& object, const char* key) {
  // A missing or non-string value gives an empty string, which Parse takes as absent wherever it
  // checks.
  return ToUtf8Bytes(object.value(QLatin1String(key)).toString());
}

// A name written by JsonLine::Path; nullopt when neither key is there or the
// base64 is not base64.
std::optional<fs::path> PathField(const QJsonObject& object, const char* key) {
  const QJsonValue plain = object.value(QLatin1String(key));
  // The plain key wins when both are present. Bad base64 makes the decode fail under
  // AbortOnBase64DecodingErrors, and then nullopt is returned.
  if (plain.isString()) return fs::path(plain.toString().toStdString());
  const QJsonValue encoded = object.value(QLatin1String(key) + QStringLiteral("_b64"));
  if (!encoded.isString()) return std::nullopt;
  const auto decoded =
      QByteArray::fromBase64Encoding(encoded.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return fs::path(std::string(decoded.decoded.constData(), static_cast<std::size_t>(decoded.decoded.size())));
}

FileIdentity IdentityField(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  FileIdentity id;
  if (value.isArray()) {
    const QJsonArray a = value.toArray();
    // An array of any other length leaves the default identity. An element that is not an integer
    // reads as -1 for the size and 0 for the others.
    if (a.size() != 4) return id;
    id.Size = a.at(0).toInteger(-1);
    id.MtimeSec = a.at(1).toInteger();
    id.MtimeNsec = a.at(2).toInteger();
    id.Inode = static_cast<std::uint64_t>(a.at(3).toInteger());
    return id;
  }
  // As older versions wrote it.
  if (!value.isObject()) return id;
  const QJsonObject o = value.toObject();
  id.Size = o.value(QStringLiteral("size")).toInteger(-1);
  id.MtimeSec = o.value(QStringLiteral("mtime")).toInteger();
  id.MtimeNsec = o.value(QStringLiteral("mtime_ns")).toInteger();
  id.Inode = static_cast<std::uint64_t>(o.value(QStringLiteral("ino")).toInteger());
  return id;
}

} // namespace

FileIdentity FileIdentity::Of(const fs::path& path) {
  struct stat st {};
  // lstat gives a symbolic link's own identity, not its target's; a failed lstat gives the default
  // identity.
  if (::lstat(path.c_str(), &st) != 0) return FileIdentity();
  return Of(st);
}

FileIdentity FileIdentity::Of(const struct stat& st) {
  FileIdentity id;
  id.Size = static_cast<std::int64_t>(st.st_size);
  id.MtimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  id.MtimeNsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  id.Inode = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

std::string_view ActionName(JournalAction action) {
  for (const auto& [value, name] : kActionNames)
    if (value == action) return name;
  return "?";
}

std::optional<JournalAction> ActionFromName(std::string_view name) {
  for (const auto& [value, text] : kActionNames)
    if (text == name) return value;
  return std::nullopt;
}

std::string JournalTimeNow() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm utc {};
  ::gmtime_r(&now.tv_sec, &utc);
  char text[64];
  // Fixed-width fields in UTC make text order follow time order. Milliseconds are nanoseconds
  // divided by 1000000, so a tv_nsec of 987654321 gives ".987".
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, now.tv_nsec / 1000000);
  return text;
}

// The QJsonObject counterpart of JsonLine::Path, with the same key rule, so PathField reads what
// either one writes.
void SetPathField(QJsonObject& object, const char* key, const fs::path& path) {
  const std::string& bytes = path.native();
  const QByteArray raw(bytes.data(), static_cast<qsizetype>(bytes.size()));
  if (IsValidUtf8(bytes)) {
    object.insert(QLatin1String(key), QString::fromUtf8(raw));
  } else {
    object.insert(QLatin1String(key) + QStringLiteral("_b64"), QString::fromLatin1(raw.toBase64()));
  }
}

std::string JournalRecord::Render() const {
  JsonLine line;
  std::string_view op = "?";
  for (const auto& [value, name] : kOpNames)
    if (value == Kind) op = name;
  line.String("op", op);
  // run is left out when empty and n when 0. Parse accepts those gaps only where they are allowed:
  // End without run, and Run or End without n.
  if (!Run.empty()) line.String("run", Run);
  if (N != 0) line.Unsigned("n", N);
  line.String("t", Time);
  switch (Kind) {
  case Op::Run:
    line.String("by", By);
    line.String("version", Version);
    break;
  case Op::Begin:
    line.String("act", ActionName(Action));
    line.Path("path", Path);
    if (!To.empty()) line.Path("to", To);
    if (Before.Exists()) line.Identity("before", Before);
    // The tag fields are written only for a tag save, and old_mode only for a mode change. Parse
    // then requires format and old for a tag save.
    if (Action == JournalAction::Tag) {
      line.String("format", Format);
      line.Unsigned("offset", Offset);
      line.String("old", OldHash);
      line.Number("old_size", OldSize);
    }
    if (Unknown) line.Bool("unknown", true);
    if (Rest) line.Bool("rest", true);
    if (!ScriptNew.empty()) line.Path("script_new", ScriptNew);
    if (!ScriptOld.empty()) line.Path("script_old", ScriptOld);
    if (Action == JournalAction::Mode) line.Unsigned("old_mode", OldMode);
    break;
  case Op::Done:
  case Op::Undone:
    // AfterAsBefore takes precedence. "after" is then the string "=", which Parse compares exactly
    // and which IdentityField reads as the default identity, since it is neither array nor object.
    if (AfterAsBefore)
      line.String("after", "=");
    else if (After.Exists())
      line.Identity("after", After);
    if (!Where.empty()) line.Path("where", Where);
    if (!TrashInfo.empty()) line.Path("trashinfo", TrashInfo);
    if (Recovered) line.Bool("recovered", true);
    break;
  case Op::Failed:
  case Op::UndoSkipped:
    line.String("error", ToUtf8Bytes(Error));
    if (Recovered) line.Bool("recovered", true);
    break;
  case Op::UndoBegin:
  case Op::End: break;
  }
  return line.Finish();
}

std::optional<JournalRecord> JournalRecord::Parse(std::string_view text, QString* why) {
  // Every rejection goes through fail, which hands the reason to why when the caller gave one.
  auto fail = [why](const QString& reason) -> std::optional<JournalRecord> {
    if (why) *why = reason;
    return std::nullopt;
  };
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
  if (error.error != QJsonParseError::NoError) return fail(QStringLiteral("not JSON: ") + error.errorString());
  if (!document.isObject()) return fail(QStringLiteral("not a JSON object"));
  const QJsonObject o = document.object();

  JournalRecord record;
  const std::string op = StringField(o, "op");
  bool known = false;
  for (const auto& [value, name] : kOpNames) {
    if (name == op) {
      record.Kind = value;
      known = true;
    }
  }
  if (!known) return fail(QStringLiteral("unknown \"op\""));
  record.Run = StringField(o, "run");
  // A missing n reads as 0. Anything above UINT32_MAX fails, so 4294967296 is rejected while
  // 4294967295 is kept.
  const qint64 n = o.value(QStringLiteral("n")).toInteger();
  if (n < 0 || n > static_cast<qint64>(UINT32_MAX)) return fail(QStringLiteral("\"n\" out of range"));
  record.N = static_cast<std::uint32_t>(n);
  record.Time = StringField(o, "t");
  // Every record except End needs a run, and every record except Run and End needs an n of 1 or
  // more.
  if (record.Kind != Op::End && record.Run.empty()) return fail(QStringLiteral("no \"run\""));
  const bool numbered = record.Kind != Op::Run && record.Kind != Op::End;
  if (numbered && record.N == 0) return fail(QStringLiteral("no \"n\""));

  switch (record.Kind) {
  case Op::Run:
    record.By = StringField(o, "by");
    record.Version = StringField(o, "version");
    break;
  case Op::Begin: {
    const auto action = ActionFromName(StringField(o, "act"));
    if (!action) return fail(QStringLiteral("unknown \"act\""));
    record.Action = *action;
    const auto path = PathField(o, "path");
    if (!path) return fail(QStringLiteral("no \"path\""));
    record.Path = *path;
    // Optional fields missing from the line are left empty or zero rather than failing it.
    record.To = PathField(o, "to").value_or(fs::path());
    record.Before = IdentityField(o, "before");
    record.Format = StringField(o, "format");
    record.Offset = static_cast<std::uint64_t>(o.value(QStringLiteral("offset")).toInteger());
    record.OldHash = StringField(o, "old");
    record.OldSize = o.value(QStringLiteral("old_size")).toInteger();
    record.Unknown = o.value(QStringLiteral("unknown")).toBool();
    record.Rest = o.value(QStringLiteral("rest")).toBool();
    record.ScriptNew = PathField(o, "script_new").value_or(fs::path()).native();
    record.ScriptOld = PathField(o, "script_old").value_or(fs::path()).native();
    record.OldMode = static_cast<std::uint32_t>(o.value(QStringLiteral("old_mode")).toInteger());
    // Move, DoubleId and Deleted need a target, which CheckCutShort looks at. A tag save without
    // its old hash or format could not be checked against the disk.
    const bool moves = record.Action == JournalAction::Move || record.Action == JournalAction::DoubleId ||
                       record.Action == JournalAction::Deleted;
    if (moves && record.To.empty()) return fail(QStringLiteral("no \"to\""));
    if (record.Action == JournalAction::Tag && (record.OldHash.empty() || record.Format.empty()))
      return fail(QStringLiteral("a tag save without its old bytes"));
    break;
  }
  case Op::Done:
  case Op::Undone:
    record.AfterAsBefore = o.value(QStringLiteral("after")) == QJsonValue(QStringLiteral("="));
    record.After = IdentityField(o, "after");
    record.Where = PathField(o, "where").value_or(fs::path());
    record.TrashInfo = PathField(o, "trashinfo").value_or(fs::path());
    record.Recovered = o.value(QStringLiteral("recovered")).toBool();
    break;
  case Op::Failed:
  case Op::UndoSkipped:
    record.Error = o.value(QStringLiteral("error")).toString();
    record.Recovered = o.value(QStringLiteral("recovered")).toBool();
    break;
  case Op::UndoBegin:
  case Op::End: break;
  }
  return record;
}
