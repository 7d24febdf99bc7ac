// Text frames: DecodeText, GetTextFrame, SetTextFrame and SetComment.
//
// Text leaves and enters this class as UTF-8. Frames are decoded completely from
// all four ID3v2 text encodings (ID3v2.4.0 structure, section 4): ISO-8859-1
// bytes are Latin-1 characters, UTF-16 surrogate pairs and UTF-8 sequences of
// up to four bytes become the characters they stand for. A text that fits
// Latin-1 is written as ISO-8859-1; anything else as UTF-16 with byte-order mark
// in an ID3v2.3 tag and as UTF-8 in an ID3v2.4 tag, never as UTF-8 bytes under
// the ISO-8859-1 label.

#include "id3v2/Id3v2Tag.h"

#include <algorithm>

namespace {

using namespace TextResult;

constexpr std::uint8_t EncodingLatin1 = 0;
constexpr std::uint8_t EncodingUtf16Bom = 1;
constexpr std::uint8_t EncodingUtf16BE = 2;
constexpr std::uint8_t EncodingUtf8 = 3;
// Not an ID3v2 encoding: UTF-16 little-endian without mark, accepted by
// DecodeText all the same.
constexpr std::uint8_t EncodingUtf16LE = 9;

void AppendUtf8(std::string& text, char32_t c) {
  if (c < 0x80) {
    text.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (c >> 6)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (c >> 12)));
    text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (c >> 18)));
    text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// One UTF-8 sequence at data[i..end). Length 0: not a valid sequence (a stray
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF). Cut: the
// sequence is valid as far as it goes but ends past `end`.
struct Utf8Step {
  char32_t Char = 0;
  std::size_t Length = 0;
  bool Cut = false;
};

Utf8Step NextUtf8(std::span<const std::uint8_t> data, std::size_t i, std::size_t end) {
  const std::uint8_t lead = data[i];
  if (lead < 0x80) return {lead, 1, false};
  std::size_t length = 0;
  char32_t c = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07u;
  } else {
    return {};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= end) return {0, 0, true};
    const std::uint8_t next = data[i + k];
    if ((next & 0xC0) != 0x80) return {};
    c = (c << 6) | (next & 0x3Fu);
  }
  const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
  if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return {};
  return {c, length, false};
}

// The characters of a UTF-8 text; a text that is not valid UTF-8 is taken as
// Latin-1 bytes, so every byte still gives a character.
std::u32string ToChars(std::string_view text) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::u32string chars;
  chars.reserve(text.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = NextUtf8(bytes, i, bytes.size());
    if (step.Length == 0) {
      chars.assign(bytes.begin(), bytes.end());
      return chars;
    }
    chars.push_back(step.Char);
    i += step.Length;
  }
  return chars;
}

bool FitsLatin1(const std::u32string& chars) {
  return std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c <= 0xFF; });
}

void AppendUtf16(std::vector<std::uint8_t>& out, char16_t unit, bool bigEndian) {
  const auto high = static_cast<std::uint8_t>(unit >> 8);
  const auto low = static_cast<std::uint8_t>(unit & 0xFF);
  out.push_back(bigEndian ? high : low);
  out.push_back(bigEndian ? low : high);
}

// The characters in the given ID3v2 encoding, without terminator. UTF-16 with
// byte-order mark is written little-endian, as most writers do.
void AppendEncoded(std::vector<std::uint8_t>& out, const std::u32string& chars, std::uint8_t encoding) {
  switch (encoding) {
  case EncodingLatin1:
    for (char32_t c : chars) out.push_back(static_cast<std::uint8_t>(c <= 0xFF ? c : '?'));
    break;
  case EncodingUtf16Bom:
  case EncodingUtf16BE: {
    const bool bigEndian = encoding == EncodingUtf16BE;
    if (encoding == EncodingUtf16Bom) {
      out.push_back(0xFF);
      out.push_back(0xFE);
    }
    for (char32_t c : chars) {
      if (c >= 0x10000) {
        const char32_t v = c - 0x10000;
        AppendUtf16(out, static_cast<char16_t>(0xD800 + (v >> 10)), bigEndian);
        AppendUtf16(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)), bigEndian);
      } else {
        AppendUtf16(out, static_cast<char16_t>(c), bigEndian);
      }
    }
    break;
  }
  default: {
    std::string utf8;
    for (char32_t c : chars) AppendUtf8(utf8, c);
    out.insert(out.end(), utf8.begin(), utf8.end());
    break;
  }
  }
}

void AppendTerminator(std::vector<std::uint8_t>& out, std::uint8_t encoding) {
  out.push_back(0x00);
  if (encoding == EncodingUtf16Bom || encoding == EncodingUtf16BE) out.push_back(0x00);
}

// ISO-8859-1 when every character fits; otherwise the Unicode encoding the tag
// version has: UTF-16 with mark in ID3v2.3 (which has no UTF-8), UTF-8 in ID3v2.4.
std::uint8_t EncodingFor(std::uint8_t requested, bool fitsLatin1, std::uint8_t version) {
  if (requested != EncodingLatin1 || fitsLatin1) return requested;
  return version == 4 ? EncodingUtf8 : EncodingUtf16Bom;
}

// A text frame ID: four characters beginning with "T", but not the user text
// frame TXXX, whose data has a description before the text.
bool IsTextFrameId(std::string_view id) { return id.size() == 4 && id[0] == 'T' && id != "TXXX"; }

std::uint32_t FindFrame(const FrameStore& frames, std::string_view id, std::uint32_t from = 1) {
  for (std::uint32_t i = from; i <= frames.Count(); ++i) {
    if (frames.ID(i) == id) return i;
  }
  return 0;
}

} // namespace

DecodedText Id3v2Tag::DecodeText(std::span<const std::uint8_t> data, std::size_t start, std::size_t limit,
                                 std::uint8_t encoding, bool allowLineBreaks) {
  DecodedText out;
  if (start >= data.size()) {
    out.Result = Empty;
    return out;
  }
  std::size_t end = data.size();
  if (limit != 0 && limit < end - start) end = start + limit;
  const auto fail = [&out](std::uint8_t result, bool keepText) {
    out.Result = result;
    if (!keepText) out.Text.clear();
    return out;
  };

  switch (encoding) {
  case EncodingLatin1:
    // The byte that ends the scan is kept, so a terminating 0x00 (or a final
    // line break) stays as the last character.
    for (std::size_t i = start; i < end; ++i) {
      const std::uint8_t b = data[i];
      AppendUtf8(out.Text, b);
      if (b >= 0x20) continue;
      const bool lineBreak = b == 0x0A || b == 0x0D;
      if (allowLineBreaks && lineBreak) continue;
      if (!allowLineBreaks && b != 0x00 && !lineBreak) return fail(Malformed, false);
      break;
    }
    return out;

  case EncodingUtf16Bom:
  case EncodingUtf16BE:
  case EncodingUtf16LE: {
    std::size_t i = start;
    bool bigEndian = encoding == EncodingUtf16BE;
    if (encoding == EncodingUtf16Bom) {
      if (end - i < 2) return fail(Malformed, false);
      if (data[i] == 0xFF && data[i + 1] == 0xFE)
        bigEndian = false;
      else if (data[i] == 0xFE && data[i + 1] == 0xFF)
        bigEndian = true;
      else
        return fail(Malformed, false);
      i += 2;
    }
    const auto unitAt = [&](std::size_t p) {
      return static_cast<char16_t>(bigEndian ? (data[p] << 8) | data[p + 1] : (data[p + 1] << 8) | data[p]);
    };
    // A final single byte is ignored.
    while (end - i >= 2) {
      const char16_t unit = unitAt(i);
      i += 2;
      if (unit == 0x0000) break;
      if (unit < 0x20) return fail(Malformed, false);
      if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(Unrepresentable, true); // a low surrogate without its high one
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (end - i < 2) return fail(Malformed, true); // the pair is cut off
        const char16_t low = unitAt(i);
        if (low < 0xDC00 || low > 0xDFFF) return fail(Unrepresentable, true);
        i += 2;
        AppendUtf8(out.Text, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{low} - 0xDC00));
        continue;
      }
      AppendUtf8(out.Text, unit);
    }
    return out;
  }

  case EncodingUtf8:
    for (std::size_t i = start; i < end;) {
      const Utf8Step step = NextUtf8(data, i, end);
      if (step.Cut) return fail(Malformed, true);
      if (step.Length == 0) return fail(Unrepresentable, true);
      AppendUtf8(out.Text, step.Char);
      i += step.Length;
      if (step.Char < 0x20) {
        if (step.Char != 0) return fail(Malformed, false);
        break;
      }
    }
    return out;

  default: return fail(BadEncoding, false);
  }
}

DecodedText Id3v2Tag::GetTextFrame(std::string_view id) {
  DecodedText out;
  if (!IsTextFrameId(id)) {
    out.Result = BadId;
    return out;
  }
  const std::uint32_t frame = FindFrame(m_frames, id);
  if (frame == 0) {
    out.Result = NoFrame;
    return out;
  }
  if (m_frames.UnsynchronisationWanted(frame)) m_frames.DeunsyncFrame(frame);
  if (m_frames.EncryptionWanted(frame)) {
    out.Result = Encrypted;
    return out;
  }
  if (m_frames.CompressionWanted(frame)) m_frames.DecompressFrame(frame);
  // Data that is still compressed or unsynchronised (a damaged zlib stream, say)
  // is not text; decoding it would hand junk on as a title.
  if (m_frames.DataCompressed(frame) || m_frames.DataEncrypted(frame) || m_frames.DataUnsynchronised(frame)) {
    out.Result = Malformed;
    return out;
  }
  const std::vector<std::uint8_t>& data = m_frames.Data(frame);
  if (data.size() <= 1) {
    out.Result = Empty;
    return out;
  }
  return DecodeText(data, 1, 0, data[0], false);
}

std::uint8_t Id3v2Tag::SetTextFrame(std::string_view id, std::string_view text) {
  if (!IsTextFrameId(id)) return BadId;
  std::uint32_t frame = FindFrame(m_frames, id);
  if (frame != 0 && text.empty()) {
    m_frames.DeleteFrame(frame);
    return Deleted;
  }
  if (frame == 0) {
    if (text.empty()) return Ok;
    frame = m_frames.AddFrame(id);
    if (frame == 0) return BadId; // an ID with characters outside A-Z 0-9 after the "T"
  }

  const std::u32string chars = ToChars(text);
  const std::uint8_t encoding = EncodingFor(EncodingLatin1, FitsLatin1(chars), m_version);
  std::vector<std::uint8_t> data;
  data.reserve(text.size() * 2 + 3);
  data.push_back(encoding);
  AppendEncoded(data, chars, encoding);

  // The new data is plain; the wanted flags stay, so a save applies them again.
  // The group identifier is no state of the data and stays with the frame.
  m_frames.SetStoredFlags(frame, 2, static_cast<std::uint8_t>(m_frames.StoredFlags(frame, 2) & FrameFlag::Grouping));
  m_frames.SetDataLength(frame, 0);
  m_frames.Data(frame) = std::move(data);
  m_frames.SetWantedFlags(frame, 2, m_frames.WantedFlags(frame, 2)); // marks the frame changed
  return Ok;
}

std::uint8_t Id3v2Tag::SetComment(const Id3v2Comment& comment, std::string_view description,
                                  std::string_view language) {
  const auto languageOk = [&comment] {
    return comment.Language.size() == 3 && std::all_of(comment.Language.begin(), comment.Language.end(),
                                                       [](char c) { return static_cast<unsigned char>(c) >= 0x20; });
  };
  const auto writeComment = [this, &comment](std::uint32_t frame) {
    std::u32string descriptionChars = ToChars(comment.Description);
    if (!descriptionChars.empty() && descriptionChars.back() == 0)
      descriptionChars.pop_back(); // the terminator is written below
    const std::u32string textChars = ToChars(comment.Text);
    const std::uint8_t encoding =
        EncodingFor(comment.Encoding, FitsLatin1(descriptionChars) && FitsLatin1(textChars), m_version);
    std::vector<std::uint8_t> data;
    data.push_back(encoding);
    data.insert(data.end(), comment.Language.begin(), comment.Language.end());
    AppendEncoded(data, descriptionChars, encoding);
    AppendTerminator(data, encoding);
    AppendEncoded(data, textChars, encoding);
    m_frames.SetStoredFlags(frame, 2, static_cast<std::uint8_t>(m_frames.StoredFlags(frame, 2) & FrameFlag::Grouping));
    m_frames.SetDataLength(frame, 0);
    m_frames.Data(frame) = std::move(data);
    m_frames.SetWantedFlags(frame, 2, m_frames.WantedFlags(frame, 2));
  };

  for (std::uint32_t frame = FindFrame(m_frames, "COMM"); frame != 0; frame = FindFrame(m_frames, "COMM", frame + 1)) {
    if (m_frames.UnsynchronisationWanted(frame)) m_frames.DeunsyncFrame(frame);
    if (m_frames.EncryptionWanted(frame)) return Encrypted;
    if (m_frames.CompressionWanted(frame)) m_frames.DecompressFrame(frame);
    const std::vector<std::uint8_t>& data = m_frames.Data(frame);
    // Encoding byte, three language bytes and at least a terminator.
    if (data.size() < 5 || m_frames.DataCompressed(frame) || m_frames.DataUnsynchronised(frame)) return Empty;
    DecodedText frameDescription = DecodeText(data, 4, 0, data[0], false);
    if (!frameDescription.Text.empty() && frameDescription.Text.back() == '\0') frameDescription.Text.pop_back();
    if (frameDescription.Result != Ok) return frameDescription.Result;
    const std::string_view frameLanguage(reinterpret_cast<const char*>(data.data()) + 1, 3);
    // A language to match that is not three characters long matches them all.
    if (frameDescription.Text != description || (language.size() == 3 && frameLanguage != language)) continue;

    if (comment.Encoding > 3) return BadCommentEncoding;
    if (!languageOk()) return BadLanguage;
    if (comment.Text.empty()) {
      m_frames.DeleteFrame(frame);
      return Deleted;
    }
    writeComment(frame);
    return Ok;
  }

  if (comment.Text.empty()) return Ok;
  if (comment.Encoding > 3) return BadCommentEncoding;
  if (!languageOk()) return BadLanguage;
  const std::uint32_t frame = m_frames.AddFrame("COMM");
  if (frame == 0) return Empty;
  writeComment(frame);
  return Ok;
}
